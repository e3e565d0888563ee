// A port's polling in virtual time over a scripted transport: intervals kept, the module's own
// update time, a slow line said once and shared fairly, down after three time-outs and tried
// every 10 s until it answers, outside requests between polls.

#include "PortPoller.h"
#include "VirtualClock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <map>
#include <thread>

namespace {

using namespace tkv::service;
namespace reg = tkv::catalogue::reg;

// Modules that answer after a round trip of virtual time, or stay silent for a time-out; every
// request is logged with the time it started.
class ScriptedTransport final : public ModuleTransport
{
public:
    struct Module
    {
        bool answers = true;
        std::uint16_t updateTime = 1;
        std::uint16_t id = 0;
        std::uint16_t temperatureWord = 253;
    };
    struct Request
    {
        std::uint64_t atMs;
        int station;
        std::string key; // "outside" for an outside request
    };

    explicit ScriptedTransport(tkv::VirtualClock &clock)
        : m_clock(clock)
    { }

    ReadResult read(int station, const tkv::catalogue::Register &r) override
    {
        log.push_back({m_clock.elapsed(), station, r.key});
        Module &m = modules[station];
        if (!m.answers) {
            m_clock.advance(timeoutMs);
            return {};
        }
        m_clock.advance(roundTripMs);
        ReadResult result;
        result.verdict = tkv::rtu::Verdict::Ok;
        result.roundTripMicros = roundTripMs * 1000;
        result.word = r.address == reg::Id  ? m.id ? m.id : std::uint16_t(0x8000 + station)
             : r.address == reg::UpdateTime ? m.updateTime
            : r.address == reg::Temperature ? m.temperatureWord
                                            : std::uint16_t(0);
        return result;
    }

    // The start times of the reads of key at station.
    std::vector<std::uint64_t> times(int station, const std::string &key) const
    {
        std::vector<std::uint64_t> t;
        for (const Request &r : log)
            if (r.station == station && r.key == key)
                t.push_back(r.atMs);
        return t;
    }

    std::map<int, Module> modules;
    std::vector<Request> log;
    std::uint64_t roundTripMs = 20;
    std::uint64_t timeoutMs = 300;

private:
    tkv::VirtualClock &m_clock;
};

std::vector<std::int64_t> gaps(const std::vector<std::uint64_t> &t)
{
    std::vector<std::int64_t> g;
    for (std::size_t i = 1; i < t.size(); ++i)
        g.push_back(std::int64_t(t[i] - t[i - 1]));
    return g;
}

// The polls from the second on (the first also reads the ID) start whole intervals after the
// second, each at most jitterMs off: the time a poll may wait for another module's.
void expectSchedule(const std::vector<std::uint64_t> &starts, std::int64_t intervalMs,
                    std::int64_t jitterMs)
{
    ASSERT_GE(starts.size(), 3u);
    for (std::size_t k = 1; k < starts.size(); ++k) {
        const std::int64_t off
            = std::int64_t(starts[k] - starts[1]) - std::int64_t(k - 1) * intervalMs;
        EXPECT_LE(std::abs(off), jitterMs) << "poll " << k << " at " << starts[k];
    }
}

// What the scheduler said, beside the samples.
struct Heard
{
    std::vector<Sample> samples;
    std::vector<std::pair<int, bool>> availability;
    std::map<int, std::vector<std::int64_t>> intervals;
    std::vector<std::pair<std::int64_t, std::int64_t>> slowLine;
    std::optional<std::pair<std::int64_t, bool>> lastPort;

    PollEvents events()
    {
        return {[this](const Sample &s) { samples.push_back(s); },
                [this](int station, bool up) { availability.emplace_back(station, up); },
                [this](int station, std::int64_t ms) { intervals[station].push_back(ms); },
                [this](std::int64_t ms, bool slow) {
                    lastPort = {ms, slow};
                },
                [this](std::int64_t achieved, std::int64_t wanted) {
                    slowLine.emplace_back(achieved, wanted);
                }};
    }
};

PortPlan plan(std::vector<int> stations, std::optional<std::int64_t> intervalMs,
              std::vector<const char *> keys = {"temperature"})
{
    PortPlan p;
    p.port = "bus1";
    p.stations = std::move(stations);
    p.intervalMs = intervalMs;
    for (const char *k : keys)
        p.keys.push_back(tkv::catalogue::tkv40().byKey(k));
    return p;
}

class Polling : public testing::Test
{
protected:
    void start(PortPlan p)
    {
        poller
            = std::make_unique<PortPoller>(std::move(p), transport, clock, heard.events(), [this] {
                  return 1'700'000'000'000 + std::int64_t(clock.elapsed());
              });
    }
    // Runs the poller's loop in virtual time until the clock reaches untilMs.
    void runUntil(std::uint64_t untilMs)
    {
        while (clock.elapsed() < untilMs) {
            const std::int64_t wait = poller->runOnce();
            if (wait > 0)
                clock.advance(
                    std::min<std::uint64_t>(std::uint64_t(wait), untilMs - clock.elapsed()));
        }
    }

    tkv::VirtualClock clock;
    ScriptedTransport transport {clock};
    Heard heard;
    std::unique_ptr<PortPoller> poller;
};

TEST_F(Polling, KeepsTheConfiguredIntervalAndReadsTheIdOnce)
{
    start(plan({1, 2}, 1000, {"temperature", "offset"}));
    runUntil(10'000);
    for (int station : {1, 2}) {
        SCOPED_TRACE(station);
        EXPECT_EQ(transport.times(station, "id").size(), 1u);
        EXPECT_TRUE(transport.times(station, "update_time").empty()); // the interval is given
        EXPECT_EQ(transport.times(station, "offset").size(), 10u);
        // Station 2 waits for station 1's poll of two reads.
        expectSchedule(transport.times(station, "offset"), 1000, 40);
        ASSERT_EQ(heard.intervals[station].size(), 9u);
        for (std::int64_t ms : heard.intervals[station])
            EXPECT_NEAR(ms, 1000, 40);
    }
    EXPECT_TRUE(heard.slowLine.empty());
    ASSERT_TRUE(heard.lastPort);
    EXPECT_EQ(*heard.lastPort, std::make_pair(std::int64_t(1000), false));
    // One request at a time: each starts once the one before has ended.
    for (std::size_t i = 1; i < transport.log.size(); ++i)
        EXPECT_GE(transport.log[i].atMs, transport.log[i - 1].atMs + transport.roundTripMs);
}

TEST_F(Polling, SamplesCarryTheValueTheIdAndTheVerdict)
{
    transport.modules[4].id = 0x1234;
    transport.modules[4].temperatureWord = std::uint16_t(-123);
    start(plan({4}, 1000));
    runUntil(1500);
    transport.modules[4].temperatureWord = std::uint16_t(tkv::catalogue::SensorFault);
    runUntil(2500);
    transport.modules[4].answers = false;
    runUntil(3500);
    ASSERT_EQ(heard.samples.size(), 5u);
    const Sample &id = heard.samples[0];
    EXPECT_EQ(id.key, "id");
    EXPECT_EQ(id.value, double(0x1234));
    const Sample &t = heard.samples[1];
    EXPECT_EQ(t.port, "bus1");
    EXPECT_EQ(t.station, 4);
    EXPECT_EQ(t.key, "temperature");
    EXPECT_EQ(t.moduleId, 0x1234);
    EXPECT_EQ(t.value, -12.3);
    EXPECT_EQ(t.verdict, "ok");
    EXPECT_EQ(t.roundTripMicros, 20'000);
    EXPECT_EQ(t.timeMs, 1'700'000'000'000 + 40); // after the ID's read and its own
    EXPECT_TRUE(heard.samples[3].sensorFault);
    EXPECT_FALSE(heard.samples[3].value);
    EXPECT_EQ(heard.samples[4].verdict, "timeout");
    EXPECT_FALSE(heard.samples[4].roundTripMicros);
}

TEST_F(Polling, WithoutAnIntervalEachModuleKeepsItsOwnUpdateTime)
{
    transport.modules[1].updateTime = 2;
    transport.modules[2].updateTime = 3;
    start(plan({1, 2}, std::nullopt));
    runUntil(20'000);
    EXPECT_EQ(transport.times(1, "update_time").size(), 1u);
    EXPECT_EQ(poller->scheduler().intervalOf(1), 2000);
    EXPECT_EQ(poller->scheduler().intervalOf(2), 3000);
    EXPECT_EQ(transport.times(1, "temperature").size(), 10u);
    EXPECT_EQ(transport.times(2, "temperature").size(), 7u);
    expectSchedule(transport.times(1, "temperature"), 2000, 20);
    expectSchedule(transport.times(2, "temperature"), 3000, 20);
}

// Four modules of 50 ms round trips each at 100 ms: the line polls as fast as it can, each
// module in turn, and says so once.
TEST_F(Polling, ASlowLineIsSaidOnceAndSharedFairly)
{
    transport.roundTripMs = 50;
    start(plan({1, 2, 3, 4}, 100));
    runUntil(20'000);
    ASSERT_EQ(heard.slowLine.size(), 1u);
    EXPECT_EQ(heard.slowLine[0].second, 100);
    EXPECT_GE(heard.slowLine[0].first, 200);
    ASSERT_TRUE(heard.lastPort);
    EXPECT_EQ(*heard.lastPort, std::make_pair(std::int64_t(200), true));
    EXPECT_TRUE(poller->scheduler().slow());
    std::vector<std::size_t> polls;
    for (int station : {1, 2, 3, 4}) {
        polls.push_back(transport.times(station, "temperature").size());
        // After the first round, whose ID reads make it longer, every poll 4 reads apart.
        const std::vector<std::int64_t> g = gaps(transport.times(station, "temperature"));
        for (std::size_t i = 1; i < g.size(); ++i)
            EXPECT_EQ(g[i], 200) << station;
    }
    const auto [fewest, most] = std::minmax_element(polls.begin(), polls.end());
    EXPECT_LE(*most - *fewest, 1u);
    EXPECT_GE(*fewest, 95u);
}

TEST_F(Polling, AModuleThatStopsAnsweringIsDownAfterThreeTimeOutsAndTriedEveryTenSeconds)
{
    start(plan({1, 2}, 1000));
    runUntil(5'000);
    transport.modules[2].answers = false;
    const std::size_t before = transport.times(2, "temperature").size();
    runUntil(60'000);
    // The three time-outs: its polls at 5, 6 and 7 s; then one read every 10 s.
    const std::vector<std::uint64_t> tries = transport.times(2, "temperature");
    ASSERT_GE(tries.size(), before + 3 + 5);
    const std::vector<std::int64_t> g = gaps({tries.begin() + before, tries.end()});
    EXPECT_EQ(std::vector<std::int64_t>(g.begin(), g.begin() + 2),
              (std::vector<std::int64_t> {1000, 1000}));
    for (std::size_t i = 2; i < g.size(); ++i)
        EXPECT_EQ(g[i], 10'000) << i;
    EXPECT_EQ(heard.availability, (std::vector<std::pair<int, bool>> {{2, false}}));
    EXPECT_FALSE(poller->scheduler().isUp(2));
    // The module that answers keeps its interval all the while, waiting at most for one
    // time-out of the other.
    expectSchedule(transport.times(1, "temperature"), 1000, 300);

    // It answers again: up at the next try, its ID read again, then at its interval.
    transport.modules[2].answers = true;
    const std::uint64_t back = clock.elapsed();
    runUntil(back + 20'000);
    ASSERT_EQ(heard.availability.size(), 2u);
    EXPECT_EQ(heard.availability[1], std::make_pair(2, true));
    EXPECT_TRUE(poller->scheduler().isUp(2));
    EXPECT_EQ(transport.times(2, "id").size(), 2u);
    const std::vector<std::uint64_t> after = transport.times(2, "temperature");
    for (std::int64_t gap : gaps({after.end() - 5, after.end()}))
        EXPECT_NEAR(gap, 1000, 20);
}

TEST_F(Polling, AnOutsideRequestGoesBetweenTwoPollsAndAFloodDoesNotStopThem)
{
    transport.roundTripMs = 50;
    start(plan({1, 2, 3, 4}, 100)); // a line always busy
    runUntil(1'000);
    const auto outside = [this](ModuleTransport &) {
        transport.log.push_back({clock.elapsed(), 0, "outside"});
        clock.advance(30);
    };
    ASSERT_TRUE(poller->submit(outside));
    const std::size_t at = transport.log.size();
    runUntil(1'200);
    ASSERT_GT(transport.log.size(), at + 1);
    EXPECT_EQ(transport.log[at].key, "outside"); // right after the read that was on the line

    // A flood: every other request is a poll, and beyond the bound they are refused.
    std::size_t taken = 0;
    while (poller->submit(outside))
        ++taken;
    EXPECT_EQ(taken, PortPoller::MaxOutsideWaiting);
    const std::size_t from = transport.log.size();
    runUntil(clock.elapsed() + 20'000);
    std::size_t outsides = 0;
    for (std::size_t i = from; i < transport.log.size(); ++i) {
        if (transport.log[i].key != "outside")
            continue;
        ++outsides;
        ASSERT_LT(i + 1, transport.log.size());
        EXPECT_NE(transport.log[i + 1].key, "outside") << i;
    }
    EXPECT_EQ(outsides, taken);
}

// On a real thread: the poller waits for its next poll and wakes for a request submitted, and
// its loop ends when asked.
TEST(PortPollerThread, WakesForAnOutsideRequestAndStopsWhenAsked)
{
    tkv::VirtualClock clock; // never advanced: nothing is due after the first poll
    ScriptedTransport transport(clock);
    PortPoller poller(plan({1}, 60'000), transport, clock, {}, [] { return std::int64_t(0); });
    std::thread port([&poller] {
        while (!poller.stopRequested()) {
            const std::int64_t waitMs = poller.runOnce();
            if (waitMs > 0)
                poller.waitForWork(waitMs);
        }
    });
    std::promise<void> ran;
    ASSERT_TRUE(poller.submit([&ran](ModuleTransport &) { ran.set_value(); }));
    EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    poller.requestStop();
    port.join();
    EXPECT_FALSE(poller.submit([](ModuleTransport &) {}));
}

} // namespace
