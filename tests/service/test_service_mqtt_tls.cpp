// The MQTT side over TLS against a real mosquitto broker whose TLS listener has a certificate
// made for the test by a throwaway CA (openssl): with that CA the service connects and
// publishes; with another CA, which did not sign the broker's certificate, or with a
// certificate made for another host, it refuses the broker and publishes nothing. A peer
// watches on the broker's plain listener.

#include "ChildProcess.h"
#include "Mosquitto.h"
#include "MqttBridge.h"
#include "MqttNames.h"
#include "NamedRow.h"
#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace tkv::service;
using namespace tkv::service::mqtt;
using tkv::test::ChildProcess;
using tkv::test::MqttPeer;

constexpr const char *ServicePassword = "service-secret";
constexpr const char *PeerPassword = "peer-secret";
constexpr int Deadline = 20'000;

// openssl on PATH, as the certificates are made with it.
bool haveOpenssl()
{
    ChildProcess p;
    return p.start({"openssl", "version"}, "/dev/null") && p.wait() == 0;
}

// Runs openssl with args in folder; the reason when it failed.
std::string openssl(const tkv::test::ScratchDir &dir, std::vector<std::string> args)
{
    args.insert(args.begin(), "openssl");
    ChildProcess p;
    if (!p.start(args, dir.file("openssl.err")))
        return "openssl did not start";
    if (p.wait() != 0)
        return "openssl " + args[1] + ": " + p.errorOutput();
    return {};
}

// A CA (name.pem, name.key) of its own, valid for two days.
std::string makeCa(const tkv::test::ScratchDir &dir, const std::string &name)
{
    return openssl(dir,
                   {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", dir.file(name + ".key"), "-out", dir.file(name + ".pem"),
                    "-days", "2", "-subj", "/CN=tkv40 test " + name});
}

// The broker's certificate (server.pem, server.key) for host (an alternative name such as
// IP:127.0.0.1), signed by the CA ca.
std::string makeServerCertificate(const tkv::test::ScratchDir &dir, const std::string &ca,
                                  const std::string &host)
{
    std::ofstream(dir.file("server.ext"))
        << "subjectAltName = " << host << "\nbasicConstraints = CA:FALSE\n";
    if (std::string why
        = openssl(dir,
                  {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                   "-keyout", dir.file("server.key"), "-out", dir.file("server.csr"), "-subj",
                   "/CN=" + host.substr(host.find(':') + 1)});
        !why.empty())
        return why;
    return openssl(dir,
                   {"x509", "-req", "-in", dir.file("server.csr"), "-CA", dir.file(ca + ".pem"),
                    "-CAkey", dir.file(ca + ".key"), "-CAcreateserial", "-out",
                    dir.file("server.pem"), "-days", "2", "-extfile", dir.file("server.ext")});
}

class LogLines
{
public:
    void add(const QString &line)
    {
        const std::lock_guard lock(m_lock);
        m_lines.push_back(line.toStdString());
        m_changed.notify_all();
    }
    // Until count lines hold part.
    bool waitFor(const std::string &part, long count = 1)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(Deadline), [&] {
            return std::count_if(m_lines.begin(), m_lines.end(),
                                 [&](const std::string &l) { return l.find(part) != l.npos; })
                >= count;
        });
    }
    std::string text() const
    {
        const std::lock_guard lock(m_lock);
        std::string all;
        for (const std::string &l : m_lines)
            all += l + '\n';
        return all;
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

class NoWrites final : public ModuleWriter
{
public:
    void write(const WriteRequest &, std::function<void(const WriteOutcome &)> done) override
    {
        done({std::nullopt, QStringLiteral("no writes here")});
    }
};

// How the broker's certificate is made, and the CA the service is given.
struct Certificates : tkv::test::NamedRow
{
    const char *signer; // the CA that signs the broker's certificate
    const char *host; // the name the broker's certificate is for
    const char *given; // the CA the service checks it against
    const char *refusal; // why the service refuses the broker; null where it does not
};

class MqttTls : public ::testing::TestWithParam<Certificates>
{
protected:
    const Certificates &certificates() const { return GetParam(); }

    void SetUp() override
    {
        if (!haveOpenssl())
            GTEST_SKIP() << "openssl is not installed: no certificates to test TLS with";
        ASSERT_TRUE(m_dir.valid());
        ASSERT_EQ(makeCa(m_dir, "plant-ca"), "");
        ASSERT_EQ(makeCa(m_dir, "other-ca"), "");
        ASSERT_EQ(makeServerCertificate(m_dir, certificates().signer, certificates().host), "");
        m_broker.setTls({m_dir.file("server.pem"), m_dir.file("server.key")});
        ASSERT_TRUE(
            m_broker.start(m_dir.path(), {{"tkv40d", ServicePassword}, {"peer", PeerPassword}}))
            << m_broker.log();
        const std::string password = m_dir.file("service.password");
        std::ofstream(password) << ServicePassword << '\n';
        ::chmod(password.c_str(), 0600);

        PortState p;
        p.name = "bus1";
        p.path = "/dev/ttybus1";
        m_store.setPort(p);
        m_store.addModule("bus1", 1);
        Sample s;
        s.timeMs = 1'767'323'045'000;
        s.port = "bus1";
        s.station = 1;
        s.moduleId = 0x1001;
        s.key = "temperature";
        s.value = 21.5;
        s.verdict = "ok";
        m_store.record(s);
        ASSERT_TRUE(m_peer.connect(m_broker.port(), "peer", PeerPassword, {"tkv40/#"}));
    }

    void startBridge()
    {
        const std::string ca = certificates().given;
        MqttSettings s;
        s.host = "127.0.0.1";
        s.port = m_broker.tlsPort();
        s.username = "tkv40d";
        s.passwordFile = QString::fromStdString(m_dir.file("service.password"));
        s.caFile = QString::fromStdString(m_dir.file(ca + ".pem"));
        s.serviceName = "plant";
        s.version = "1.0";
        s.reconnectFirstMs = 100;
        s.reconnectLongestMs = 400;
        s.log = [this](const QString &line) { m_log.add(line); };
        m_bridge = std::make_unique<MqttBridge>(m_store, m_writer, tkv::catalogue::tkv40(), s);
        ASSERT_EQ(m_bridge->start({{"bus1", {"temperature"}, false}}), "");
    }

    tkv::test::ScratchDir m_dir {"tkv40-mqtt-tls"};
    tkv::test::MosquittoBroker m_broker;
    ServiceStore m_store {"plant", "1.0", 0};
    NoWrites m_writer;
    LogLines m_log;
    MqttPeer m_peer;
    std::unique_ptr<MqttBridge> m_bridge;
};

using MqttTlsTrusted = MqttTls;

TEST_P(MqttTlsTrusted, ConnectsToABrokerWhoseCertificateTheCaSigned)
{
    startBridge();
    ASSERT_TRUE(m_log.waitFor("connected to 127.0.0.1")) << m_log.text() << m_broker.log();
    EXPECT_TRUE(m_peer.waitFor([](const MqttPeer::Message &m) {
        return m.topic == "tkv40/service/plant/availability" && m.payload == "online";
    }));
    const std::string state = moduleTopics("plant_bus1_1").state.toStdString();
    const auto published
        = m_peer.waitFor([&](const MqttPeer::Message &m) { return m.topic == state; });
    ASSERT_TRUE(published);
    EXPECT_NE(published->payload.find("\"temperature\":21.5"), std::string::npos)
        << published->payload;
    EXPECT_TRUE(m_bridge->status().connected);
}

INSTANTIATE_TEST_SUITE_P(Tls, MqttTlsTrusted,
                         testing::Values(Certificates {
                             {"trusted"}, "plant-ca", "IP:127.0.0.1", "plant-ca", nullptr}),
                         testing::PrintToStringParamName());

using MqttTlsRefused = MqttTls;

TEST_P(MqttTlsRefused, NeverConnectsAndPublishesNothing)
{
    startBridge();
    // Refused at the handshake, again at the next tries, and the reason said: never connected
    // in between.
    ASSERT_TRUE(m_log.waitFor("cannot reach 127.0.0.1", 2)) << m_log.text();
    EXPECT_TRUE(m_log.waitFor(std::string(": ") + certificates().refusal + "; next try in"))
        << m_log.text();
    EXPECT_EQ(m_log.text().find("connected to"), std::string::npos) << m_log.text();
    EXPECT_FALSE(m_bridge->status().connected);
    EXPECT_EQ(m_bridge->status().connects, 0u);
    m_bridge->stop();
    // Nothing reached the broker from the service: no availability, no state.
    for (const MqttPeer::Message &m : m_peer.messages())
        ADD_FAILURE() << "published " << m.topic << ": " << m.payload;
}

INSTANTIATE_TEST_SUITE_P(Tls, MqttTlsRefused,
                         testing::Values(Certificates {{"signed_by_another_ca"},
                                                       "other-ca",
                                                       "IP:127.0.0.1",
                                                       "plant-ca",
                                                       "TLS: certificate verify failed"},
                                         Certificates {{"made_for_another_host"},
                                                       "plant-ca",
                                                       "DNS:broker.example.org",
                                                       "plant-ca",
                                                       "host name verification failed"}),
                         testing::PrintToStringParamName());

} // namespace
