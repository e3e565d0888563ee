// A service's HTTP side over a fake bus, for the dashboard's test in a browser and for looking
// at the dashboard: three ports (one silent, with the doctor's words), modules answering with
// temperatures on slow curves, one with a faulty sensor, one down; a day of history in memory.
// A new reading of each answering module every --interval-ms, recorded in the history too.
//
//     fake_web_server [--port N] [--interval-ms MS] [--no-history]
//
// Prints "http://127.0.0.1:PORT/" as its first line once it serves; SIGTERM or SIGINT stop it.

#include "ServiceFixtures.h"
#include "WebService.h"

#include <QDateTime>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

using namespace tkv;
using namespace tkv::service;

namespace {

struct Module
{
    const char *port;
    int station;
    quint16 id;
    double base; // °C
    double swing; // °C over the curve's period
    double periodMinutes;
};

const Module answering[] = {
    {"bus1", 1, 4660, 21.4, 0.9, 95},  {"bus1", 2, 4661, 23.1, 0.6, 140},
    {"bus1", 3, 4662, 19.6, 1.2, 70},  {"bus1", 4, 4663, 24.8, 0.5, 180},
    {"bus2", 11, 813, 17.2, 1.6, 240},
};

double celsius(const Module &m, qint64 timeMs)
{
    const double minutes = double(timeMs) / 60'000.0;
    const double wave = std::sin(2 * M_PI * minutes / m.periodMinutes)
        + 0.3 * std::sin(2 * M_PI * minutes / (m.periodMinutes / 4.7));
    // Tenths, as the module reads.
    return std::round((m.base + m.swing * wave) * 10) / 10;
}

PortState port(const char *name, const char *path, const char *line)
{
    PortState p;
    p.name = QString::fromLatin1(name);
    p.path = QString::fromLatin1(path);
    p.line = QString::fromLatin1(line);
    return p;
}

void fillBus(ServiceStore &store, test::FakeHistory *history, qint64 nowMs)
{
    store.setPort(port("bus1", "/dev/ttyUSB0", "9600 8N1"));
    store.setPort(port("bus2", "tcp://192.0.2.10:4001", "19200 8E1"));
    store.setPort(port("line3", "rfc2217://gateway.local:2217", "9600 8N1"));
    for (const Module &m : answering)
        store.addModule(QString::fromLatin1(m.port), m.station);
    store.addModule(QStringLiteral("bus2"), 12);
    store.addModule(QStringLiteral("line3"), 5);
    store.setPortInterval(QStringLiteral("bus1"), 1.0, false);
    store.setPortInterval(QStringLiteral("bus2"), 1.0, false);

    if (history) {
        for (qint64 t = nowMs - 86'400'000; t < nowMs; t += 10'000) {
            for (const Module &m : answering)
                history->add(test::reading(QString::fromLatin1(m.port), m.station, celsius(m, t), t,
                                           0, m.id));
        }
    }
    store.record(test::reading(QStringLiteral("bus2"), 12, std::nullopt, nowMs - 500, 31'000, 812));
    for (int i = 0; i < 3; ++i)
        store.record(test::timeout(QStringLiteral("line3"), 5, nowMs - 3000 + i * 1000));
    store.setPortSilent(QStringLiteral("line3"),
                        QStringLiteral("silence: no module answers on rfc2217://gateway.local:2217 "
                                       "at 9600 8N1"),
                        QStringLiteral("check that A and B are not swapped and that the module "
                                       "has power; a module set to parity or two stop bits is "
                                       "silent to 8N1"));
}

// The next readings of the answering modules, with round trips about a 9600 baud line's.
void poll(ServiceStore &store, qint64 nowMs, int round)
{
    for (const Module &m : answering) {
        const qint64 roundTrip = 21'000 + (m.station * 1700 + round * 900) % 6000;
        store.record(test::reading(QString::fromLatin1(m.port), m.station, celsius(m, nowMs), nowMs,
                                   roundTrip, m.id));
        store.setModuleInterval(QString::fromLatin1(m.port), m.station, 1.0);
    }
    // The faulty sensor still answers, and now and then a reply of bus2 is lost.
    store.record(test::reading(QStringLiteral("bus2"), 12, std::nullopt, nowMs, 30'500, 812));
    if (round % 7 == 3)
        store.record(test::timeout(QStringLiteral("bus2"), 11, nowMs));
}

int usage()
{
    std::fprintf(stderr, "usage: fake_web_server [--port N] [--interval-ms MS] [--no-history]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    int port = 0;
    int intervalMs = 1000;
    bool keepHistory = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--port" && i + 1 < argc)
            port = std::atoi(argv[++i]);
        else if (a == "--interval-ms" && i + 1 < argc)
            intervalMs = std::max(10, std::atoi(argv[++i]));
        else if (a == "--no-history")
            keepHistory = false;
        else
            return usage();
    }

    // The signals are taken by sigtimedwait below, which also paces the readings.
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGTERM);
    sigaddset(&stopping, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);

    const qint64 startMs = QDateTime::currentMSecsSinceEpoch();
    ServiceStore store(QStringLiteral("fake bus"), QStringLiteral("1.0"), startMs - 3 * 3'600'000);
    test::FakeHistory history;
    fillBus(store, keepHistory ? &history : nullptr, startMs);
    ServiceStore::Subscription recording = 0;
    if (keepHistory)
        recording = store.subscribe({[&history](const Sample &s) { history.add(s); }, nullptr});

    http::ServerOptions options;
    options.port = std::uint16_t(port);
    options.log = [](const std::string &line) { std::fprintf(stderr, "http: %s\n", line.c_str()); };
    web::WebService service(store, keepHistory ? &history : nullptr, options);
    std::string error;
    if (!service.start(&error)) {
        std::fprintf(stderr, "fake_web_server: %s\n", error.c_str());
        return 1;
    }
    std::printf("http://127.0.0.1:%u/\n", unsigned(service.port()));
    std::fflush(stdout);

    const timespec pace {intervalMs / 1000, long(intervalMs % 1000) * 1'000'000};
    for (int round = 0;; ++round) {
        poll(store, QDateTime::currentMSecsSinceEpoch(), round);
        if (sigtimedwait(&stopping, nullptr, &pace) > 0)
            break;
    }
    service.stop();
    if (recording)
        store.unsubscribe(recording);
    return 0;
}
