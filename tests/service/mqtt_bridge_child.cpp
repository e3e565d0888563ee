// A service that dies: the MQTT side of a service named "child" with one module, connected to
// 127.0.0.1:PORT as tkv40d with the password in PASSWORD_FILE, running until it is killed. The
// broker tests kill it to see the broker's last will.

#include "MqttBridge.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

class NoWriter : public tkv::service::mqtt::ModuleWriter
{
public:
    void write(const tkv::service::mqtt::WriteRequest &,
               std::function<void(const tkv::service::mqtt::WriteOutcome &)> done) override
    {
        done({std::nullopt, QStringLiteral("no writes here")});
    }
};

} // namespace

int main(int argc, char **argv)
{
    using namespace tkv::service;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PORT PASSWORD_FILE\n", argv[0]);
        return 2;
    }
    ServiceStore store("child", "1.0", 0);
    PortState p;
    p.name = "bus";
    store.setPort(p);
    store.addModule("bus", 1);
    NoWriter writer;
    mqtt::MqttSettings s;
    s.host = "127.0.0.1";
    s.port = std::stoi(argv[1]);
    s.username = "tkv40d";
    s.passwordFile = QString::fromLocal8Bit(argv[2]);
    s.serviceName = "child";
    s.log = [](const QString &line) { std::fprintf(stderr, "%s\n", qPrintable(line)); };
    mqtt::MqttBridge bridge(store, writer, tkv::catalogue::tkv40(), s);
    const QString error = bridge.start({{"bus", {"temperature"}, false}});
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    for (;;)
        ::pause();
}
