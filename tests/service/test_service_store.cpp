// The service's store: samples counted into each module's state, up and down heard in order,
// snapshots consistent while polling threads feed it.

#include "ServiceStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace tkv::service;

// Builds a record for the temperature key. The value and the 24'000 µs round trip are filled in
// for the verdict "ok" alone: a value passed with another verdict is dropped, so callers may pass
// one for every row.
Sample sample(const QString &port, int station, const char *verdict,
              std::optional<double> value = std::nullopt, qint64 timeMs = 1000)
{
    Sample s;
    s.timeMs = timeMs;
    s.port = port;
    s.station = station;
    s.key = QStringLiteral("temperature");
    s.verdict = QString::fromLatin1(verdict);
    if (s.verdict == QLatin1String("ok")) {
        s.value = value;
        s.roundTripMicros = 24'000;
    }
    return s;
}

PortState port(const char *name, const char *path)
{
    PortState p;
    p.name = QString::fromLatin1(name);
    p.path = QString::fromLatin1(path);
    p.line = QStringLiteral("9600 8N1");
    return p;
}

// Seven records, each in one counter: the two "ok" ones go to roundTrips, "timeout" and "echo" to
// timeouts, "crc" to crcErrors, "wrong-station" and "exception" to badReplies. 2 + 2 + 1 + 2 gives
// the 7 requests. The module stays up through the failures, as record alone does not take it down.
TEST(ServiceStore, CountsEachOutcomeAndKeepsTheLastValidReading)
{
    ServiceStore store("plant", "1.0", 5);
    store.setPort(port("bus1", "/dev/ttyUSB0"));
    store.addModule("bus1", 3);
    Sample first = sample("bus1", 3, "ok", 21.5, 1000);
    first.moduleId = 0x8001;
    store.record(first);
    store.record(sample("bus1", 3, "timeout", {}, 2000));
    store.record(sample("bus1", 3, "echo", {}, 3000));
    store.record(sample("bus1", 3, "crc", {}, 4000));
    store.record(sample("bus1", 3, "wrong-station", {}, 5000));
    store.record(sample("bus1", 3, "exception", {}, 6000));
    // A sensor fault is still a valid reply: the verdict is "ok" without a value. It counts as a
    // round trip and moves lastReadingMs to 7000. Under a key of its own it leaves the temperature
    // entry at 21.5 from time 1000.
    Sample fault = sample("bus1", 3, "ok", {}, 7000);
    fault.key = "offset";
    fault.sensorFault = true;
    store.record(fault);

    const ModuleState m = *store.module("bus1", 3);
    EXPECT_EQ(m.path, "/dev/ttyUSB0");
    EXPECT_EQ(m.id, 0x8001);
    EXPECT_TRUE(m.up);
    EXPECT_EQ(m.requests, 7u);
    EXPECT_EQ(m.timeouts, 2u);
    EXPECT_EQ(m.crcErrors, 1u);
    EXPECT_EQ(m.badReplies, 2u);
    EXPECT_EQ(m.roundTrips.count(), 2u);
    EXPECT_EQ(m.lastReadingMs, 7000);
    ASSERT_EQ(m.lastValues.count("temperature"), 1u);
    EXPECT_EQ(m.lastValues.at("temperature").value, 21.5);
    EXPECT_EQ(m.lastValues.at("temperature").timeMs, 1000);
    EXPECT_TRUE(m.lastValues.at("offset").sensorFault);
    EXPECT_FALSE(m.lastValues.at("offset").value);
}

// The change to up is heard before the sample that caused it. Station 2 was not added beforehand;
// its first "ok" brings it up, the second "ok" and the second setModuleUp(false) report no change,
// and the "timeout" is heard as a sample without reviving the module.
TEST(ServiceStore, ListenersHearUpAndDownOnceEachAndEverySample)
{
    ServiceStore store("plant", "1.0", 5);
    store.setPort(port("bus1", "/dev/ttyUSB0"));
    std::vector<std::string> heard;
    // The list has no lock and is read straight after the last record, so the callbacks have to
    // run on the calling thread, before record and setModuleUp return.
    store.subscribe({[&](const Sample &s) { heard.push_back("sample " + s.verdict.toStdString()); },
                     [&](const QString &p, int station, bool up) {
                         heard.push_back(p.toStdString() + ' ' + std::to_string(station)
                                         + (up ? " up" : " down"));
                     }});
    store.record(sample("bus1", 2, "ok", 20.0));
    store.record(sample("bus1", 2, "ok", 20.1));
    store.setModuleUp("bus1", 2, false);
    store.setModuleUp("bus1", 2, false);
    store.record(sample("bus1", 2, "timeout"));
    store.record(sample("bus1", 2, "ok", 20.2));
    EXPECT_EQ(heard,
              (std::vector<std::string> {"bus1 2 up", "sample ok", "sample ok", "bus1 2 down",
                                         "sample timeout", "bus1 2 up", "sample ok"}));
    EXPECT_TRUE(store.module("bus1", 2)->up);
}

// Ports come in the order of their setPort calls, not by name: west stays before east. Within a
// port the modules go by station, so 7, 1, 3 come out as 1, 3, 7. The indexes used below rest on
// that order.
TEST(ServiceStore, SnapshotOrdersPortsAsSetAndModulesByStation)
{
    ServiceStore store("plant", "1.0", 1'700'000'000'000);
    store.setPort(port("west", "/dev/ttyUSB1"));
    store.setPort(port("east", "tcp://10.0.0.5:4001"));
    for (int station : {7, 1, 3})
        store.addModule("west", station);
    store.addModule("east", 2);
    store.setPortInterval("west", 1.25, true);
    store.setPortSilent("east", "No module answered.", "Check the wiring.");
    store.setModuleInterval("west", 3, 1.5);
    store.setHistoryFigures(42, 12.5);

    const ServiceSnapshot s = store.snapshot();
    EXPECT_EQ(s.serviceName, "plant");
    EXPECT_EQ(s.startTimeMs, 1'700'000'000'000);
    ASSERT_EQ(s.ports.size(), 2u);
    EXPECT_EQ(s.ports[0].name, "west");
    EXPECT_EQ(s.ports[0].achievedIntervalSeconds, 1.25);
    EXPECT_TRUE(s.ports[0].slow);
    EXPECT_EQ(s.ports[1].silentFix, "Check the wiring.");
    std::vector<std::pair<QString, int>> order;
    for (const ModuleState &m : s.modules)
        order.emplace_back(m.port, m.station);
    EXPECT_EQ(order,
              (std::vector<std::pair<QString, int>> {
                  {"west", 1}, {"west", 3}, {"west", 7}, {"east", 2}}));
    // Index 1 is west's station 3, the one given its own interval. Index 3 is east's station 2,
    // whose path comes from its port, as addModule was given none.
    EXPECT_EQ(s.modules[1].pollIntervalSeconds, 1.5);
    EXPECT_EQ(s.modules[3].path, "tcp://10.0.0.5:4001");
    EXPECT_EQ(s.historyDroppedSamples, 42u);

    // Removing a port takes its modules along: of the four, only east's is left.
    store.removePort("west");
    const ServiceSnapshot after = store.snapshot();
    ASSERT_EQ(after.modules.size(), 1u);
    EXPECT_EQ(after.modules[0].port, "east");
}

// Polling threads of four ports feed the store while another thread takes snapshots: every
// snapshot's counts add up, and a listener hears every sample until it unsubscribes.
TEST(ServiceStore, SnapshotsStayConsistentWhilePortsFeedIt)
{
    ServiceStore store("plant", "1.0", 5);
    constexpr int Ports = 4, PerPort = 5000;
    // Atomic because the callback runs for samples of four feeding threads at once.
    std::atomic<int> heard {0};
    const auto subscription = store.subscribe({[&](const Sample &) { ++heard; }, {}});
    std::atomic<bool> feeding {true};
    std::vector<std::thread> feeders;
    for (int p = 0; p < Ports; ++p) {
        // The port number is captured by value, as the loop changes p while the threads start. The
        // store is captured by reference and outlives them, since they are joined below.
        feeders.emplace_back([&store, p] {
            const QString name = QString("bus%1").arg(p);
            static const char *verdicts[] = {"ok", "timeout", "crc", "bad-length"};
            // Stations cycle by 3 and verdicts by 4, so within 12 steps each station has had each
            // verdict and every counter in the sum below grows.
            for (int i = 0; i < PerPort; ++i)
                store.record(sample(name, 1 + i % 3, verdicts[i % 4], 20.0));
        });
    }
    std::thread reader([&] {
        while (feeding) {
            for (const ModuleState &m : store.snapshot().modules) {
                // Holds only if a snapshot never shows a request counted without its outcome.
                // "bad-length" lands in badReplies. A failed ASSERT here returns from the lambda
                // and so ends the reader, not the test.
                ASSERT_EQ(m.requests,
                          m.roundTrips.count() + m.timeouts + m.crcErrors + m.badReplies);
            }
        }
    });
    // The feeders are joined before the flag is cleared, so the reader keeps taking snapshots as
    // long as anything is being recorded.
    for (std::thread &t : feeders)
        t.join();
    feeding = false;
    reader.join();
    EXPECT_EQ(heard.load(), Ports * PerPort);

    // The extra record shows that unsubscribing silences the listener but not the store: heard
    // stays at 20000 while the requests of all modules add up to 20001.
    store.unsubscribe(subscription);
    store.record(sample("bus0", 1, "ok", 20.0));
    EXPECT_EQ(heard.load(), Ports * PerPort);
    quint64 requests = 0;
    for (const ModuleState &m : store.snapshot().modules)
        requests += m.requests;
    EXPECT_EQ(requests, quint64(Ports * PerPort + 1));
}

} // namespace
