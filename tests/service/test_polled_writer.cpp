// The MQTT side's writes over a port's polling, in virtual time over a scripted transport: a
// write goes between two polls, is read back and answered once; what the writer refuses at once
// never reaches the line; a write that fails says why; a port stopped or taken out answers its
// waiting writes, and a port whose line is taken or that is stopping answers "busy".

#include "NamedRow.h"
#include "PolledWriter.h"
#include "VirtualClock.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace tkv::service;
using tkv::catalogue::tkv40;
using tkv::service::mqtt::WriteOutcome;
using tkv::service::mqtt::WriteRequest;

// Modules of registers that the transport keeps; a write is read back as the module keeps it
// (clamped where it clamps), and every request is logged.
class ScriptedTransport final : public ModuleTransport
{
public:
    explicit ScriptedTransport(tkv::VirtualClock &clock)
        : m_clock(clock)
    { }

    ReadResult read(int station, const tkv::catalogue::Register &r) override
    {
        log.push_back("read " + std::to_string(station) + ' ' + r.key);
        m_clock.advance(20);
        ReadResult result;
        result.verdict = tkv::rtu::Verdict::Ok;
        result.roundTripMicros = 20'000;
        result.word = registers[{station, r.address}];
        return result;
    }

    WriteResult write(int station, const tkv::catalogue::Register &r, std::uint16_t word) override
    {
        log.push_back("write " + std::to_string(station) + ' ' + r.key);
        m_clock.advance(40);
        if (!writeVerdict)
            return {tkv::rtu::Verdict::Timeout, std::nullopt};
        if (*writeVerdict != tkv::rtu::Verdict::Ok)
            return {*writeVerdict, std::nullopt};
        std::uint16_t &kept = registers[{station, r.address}];
        kept = keeps ? *keeps : word;
        if (r.isCommand) // a restarting module has nothing to read back
            return {tkv::rtu::Verdict::Ok, std::nullopt};
        return {tkv::rtu::Verdict::Ok, kept};
    }

    std::size_t writes() const
    {
        return std::size_t(std::count_if(
            log.begin(), log.end(), [](const std::string &l) { return l.rfind("write", 0) == 0; }));
    }

    std::map<std::pair<int, std::uint16_t>, std::uint16_t> registers;
    std::vector<std::string> log;
    std::optional<tkv::rtu::Verdict> writeVerdict = tkv::rtu::Verdict::Ok; // none: no reply
    std::optional<std::uint16_t> keeps; // what the module keeps instead of the word written

private:
    tkv::VirtualClock &m_clock;
};

// Every answer given, by the order of the writes.
struct Answers
{
    std::vector<std::optional<WriteOutcome>> outcomes;

    std::function<void(const WriteOutcome &)> next()
    {
        outcomes.emplace_back();
        const std::size_t at = outcomes.size() - 1;
        return [this, at](const WriteOutcome &o) {
            EXPECT_FALSE(outcomes[at]) << "answered twice: write " << at;
            outcomes[at] = o;
        };
    }
};

const tkv::catalogue::Register *key(const char *k)
{
    return tkv40().byKey(k);
}

class Writes : public testing::Test
{
protected:
    void start(bool allowLineChanges = false)
    {
        PortPlan plan;
        plan.port = "bus1";
        plan.stations = {1, 2};
        plan.intervalMs = 1000;
        plan.keys = {key("temperature"), key("offset")};
        poller = std::make_unique<PortPoller>(plan, transport, clock, PollEvents {},
                                              [] { return std::int64_t(0); });
        writer.setPorts({{"bus1", allowLineChanges}});
    }
    void runUntil(std::uint64_t untilMs)
    {
        while (clock.elapsed() < untilMs) {
            const std::int64_t wait = poller->runOnce();
            if (wait > 0)
                clock.advance(
                    std::min<std::uint64_t>(std::uint64_t(wait), untilMs - clock.elapsed()));
        }
    }
    void write(const char *k, std::int32_t raw, int station = 1, const char *port = "bus1")
    {
        writer.write({port, station, key(k), raw}, answers.next());
    }

    tkv::VirtualClock clock;
    ScriptedTransport transport {clock};
    Answers answers; // outlives the poller, whose waiting writes are answered as it goes
    std::unique_ptr<PortPoller> poller;
    PolledWriter writer {[this](const QString &port, PortPoller::OutsideRequest r) {
        return port == "bus1" && poller && poller->submit(std::move(r));
    }};
};

TEST_F(Writes, AWriteGoesBetweenPollsAndIsAnsweredWithItsReadBack)
{
    start();
    runUntil(1'010); // inside the second round of polls
    write("offset", -3);
    EXPECT_FALSE(answers.outcomes[0]); // queued, not run on the caller's thread
    const std::size_t at = transport.log.size();
    runUntil(3'000);
    ASSERT_TRUE(answers.outcomes[0]);
    EXPECT_EQ(answers.outcomes[0]->failure, "");
    EXPECT_EQ(answers.outcomes[0]->readBack, -3);
    // Next on the line, in the middle of a round of polls, which went on after it.
    ASSERT_GT(transport.log.size(), at + 1);
    EXPECT_EQ(transport.log[at - 1], "read 1 temperature");
    EXPECT_EQ(transport.log[at], "write 1 offset");
    EXPECT_EQ(transport.log[at + 1], "read 1 offset");
    EXPECT_EQ(transport.writes(), 1u);
    const std::uint16_t offset = key("offset")->address;
    EXPECT_EQ(transport.registers[std::make_pair(1, offset)], std::uint16_t(-3));
    EXPECT_EQ(transport.registers[std::make_pair(2, offset)], 0);

    // A module that keeps another value answers with what it keeps.
    transport.keeps = std::uint16_t(-2);
    write("offset", -3, 2);
    runUntil(4'000);
    ASSERT_TRUE(answers.outcomes[1]);
    EXPECT_EQ(answers.outcomes[1]->failure, "");
    EXPECT_EQ(answers.outcomes[1]->readBack, -2);
}

struct Refusal : tkv::test::NamedRow
{
    const char *port;
    int station;
    const char *key;
    std::int32_t raw;
    bool allowLineChanges;
    const char *reason;
};

class WriterRefuses
    : public Writes
    , public testing::WithParamInterface<Refusal>
{
};

TEST_P(WriterRefuses, AtOnceWithTheReasonAndNothingOnTheLine)
{
    const Refusal &r = GetParam();
    start(r.allowLineChanges);
    write(r.key, r.raw, r.station, r.port);
    ASSERT_TRUE(answers.outcomes[0]); // before the port's thread ran anything
    EXPECT_EQ(answers.outcomes[0]->failure.toStdString(), r.reason);
    EXPECT_FALSE(answers.outcomes[0]->readBack);
    runUntil(2'000);
    EXPECT_EQ(transport.writes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WriterRefuses,
    testing::Values(
        Refusal {{"another_port"}, "bus2", 1, "offset", 1, false, "bus2 is not polled"},
        Refusal {
            {"read_only"}, "bus1", 1, "temperature", 1, false, "temperature cannot be written"},
        Refusal {{"beyond_range"}, "bus1", 1, "offset", 200, false, "offset does not take 200"},
        Refusal {{"line_key"},
                 "bus1",
                 1,
                 "station",
                 9,
                 false,
                 "station is refused unless the port allows line changes "
                 "(allow_line_changes = true)"},
        Refusal {{"restart"},
                 "bus1",
                 1,
                 "restart",
                 tkv::catalogue::RestartGuardWord,
                 false,
                 "restart is refused unless the port allows line changes "
                 "(allow_line_changes = true)"},
        Refusal {{"beyond_range_though_allowed"},
                 "bus1",
                 1,
                 "station",
                 0,
                 true,
                 "station does not take 0"}),
    testing::PrintToStringParamName());

TEST_F(Writes, LineKeysAndTheRestartGoWhereThePortAllowsThem)
{
    start(true);
    write("station", 9);
    write("restart", tkv::catalogue::RestartGuardWord, 2);
    runUntil(2'000);
    ASSERT_TRUE(answers.outcomes[0]);
    EXPECT_EQ(answers.outcomes[0]->failure, "");
    EXPECT_EQ(answers.outcomes[0]->readBack, 9);
    ASSERT_TRUE(answers.outcomes[1]);
    EXPECT_EQ(answers.outcomes[1]->failure, "");
    EXPECT_EQ(transport.writes(), 2u);
}

TEST_F(Writes, AFailedWriteSaysWhy)
{
    start();
    transport.writeVerdict.reset();
    write("offset", 5);
    runUntil(1'000);
    transport.writeVerdict = tkv::rtu::Verdict::Exception;
    write("offset", 5);
    runUntil(2'000);
    transport.writeVerdict = tkv::rtu::Verdict::BadCrc;
    write("offset", 5);
    runUntil(3'000);
    ASSERT_EQ(answers.outcomes.size(), 3u);
    const char *reasons[] = {"no reply", "the module refused it", "a bad reply ("};
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(answers.outcomes[i]) << i;
        EXPECT_EQ(answers.outcomes[i]->failure.left(int(std::strlen(reasons[i]))), reasons[i]);
        EXPECT_FALSE(answers.outcomes[i]->readBack);
    }
    EXPECT_EQ(transport.writes(), 3u);
}

TEST_F(Writes, APortStoppedOrTakenOutAnswersItsWaitingWrites)
{
    start();
    write("offset", 1);
    write("offset", 2, 2);
    writer.setPorts({}); // a reload without the port: its poller goes
    poller.reset();
    ASSERT_EQ(answers.outcomes.size(), 2u);
    for (const auto &o : answers.outcomes) {
        ASSERT_TRUE(o);
        EXPECT_EQ(o->failure, "the port stopped before the write");
    }
    write("offset", 3);
    ASSERT_TRUE(answers.outcomes[2]);
    EXPECT_EQ(answers.outcomes[2]->failure, "bus1 is not polled");
    EXPECT_EQ(transport.writes(), 0u);
}

TEST_F(Writes, APortWhoseLineIsTakenIsBusy)
{
    start();
    for (std::size_t i = 0; i < PortPoller::MaxOutsideWaiting; ++i)
        ASSERT_TRUE(poller->submit([](ModuleTransport &) {}));
    write("offset", 1);
    ASSERT_TRUE(answers.outcomes[0]);
    EXPECT_EQ(answers.outcomes[0]->failure.left(17), "the port is busy ");
    poller->requestStop();
    write("offset", 1);
    ASSERT_TRUE(answers.outcomes[1]);
    EXPECT_EQ(answers.outcomes[1]->failure.left(17), "the port is busy ");
}

} // namespace
