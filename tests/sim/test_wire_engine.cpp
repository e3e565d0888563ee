// The virtual module's timing on the wire, on a clock the test moves.

#include "Frames.h"
#include "NamedRow.h"
#include "WireEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

using namespace tkv::sim;

namespace {

using tkv::test::withCrc;

struct Piece
{
    Micros at;
    ByteArray bytes;
};

class Engine : public testing::Test
{
protected:
    void start(const ModuleSettings &settings = {}, EngineOptions options = {})
    {
        options.wander = false;
        model = std::make_unique<ModuleModel>(settings, 7);
        model->setTemperature(250);
        WireEngine::Hooks hooks;
        hooks.write = [this](const ByteArray &bytes) { pieces.push_back({now, bytes}); };
        hooks.lineChanged = [this](const RunningLine &line) { lineChanges.push_back(line); };
        hooks.settingsChanged = [this](const ModuleSettings &) { ++saves; };
        hooks.log = [this](const char *direction, const ByteArray &, const std::string &note) {
            log.push_back(std::string(direction) + ' ' + note);
        };
        engine = std::make_unique<WireEngine>(*model, options, hooks, now);
    }

    // Moves the clock to t, running every deadline on the way exactly when it falls due.
    void runUntil(Micros t)
    {
        for (Micros due = engine->nextDeadline(); due <= t; due = engine->nextDeadline()) {
            now = std::max(now, due);
            engine->advance(now);
        }
        now = t;
        engine->advance(now);
    }

    void send(const ByteArray &bytes, ObservedLine observed = {9600, false, std::nullopt})
    {
        engine->received(now, bytes.data(), bytes.size(), observed);
    }

    ByteArray allBytes() const
    {
        ByteArray all;
        for (const Piece &p : pieces)
            all.insert(all.end(), p.bytes.begin(), p.bytes.end());
        return all;
    }

    Micros now = 1'000'000;
    std::unique_ptr<ModuleModel> model;
    std::unique_ptr<WireEngine> engine;
    std::vector<Piece> pieces;
    std::vector<RunningLine> lineChanges;
    int saves = 0;
    // "RX answered", "TX " and so on: the direction and note of every logged frame.
    std::vector<std::string> log;
};

const ByteArray ReadTemperature = withCrc({1, 3, 0, 0, 0, 1});

TEST_F(Engine, FrameEndsAfterTheSilenceThenTurnaround)
{
    start();
    // Two halves 1 ms apart, inside 9600 baud's 3.65 ms gap: one frame.
    send(ByteArray(ReadTemperature.begin(), ReadTemperature.begin() + 4));
    runUntil(now + 1000);
    send(ByteArray(ReadTemperature.begin() + 4, ReadTemperature.end()));
    const Micros lastByte = now;
    runUntil(now + 3000);
    EXPECT_TRUE(pieces.empty()) << "nothing before the silence has passed";
    runUntil(now + 100'000);
    ASSERT_FALSE(pieces.empty());
    EXPECT_EQ(GetHEXString(allBytes()), GetHEXString(withCrc({1, 3, 2, 0, 250})));
    // The 8 bytes take 8333 us on the wire from the first one (1 ms before the last arrived),
    // then silence 3646 us, turnaround 5000 us, then the first character's 1042 us.
    EXPECT_EQ(pieces.front().at, lastByte - 1000 + 8333 + 3646 + 5000 + 1042);
}

// A pseudo-terminal hands over the whole request in one piece; the module still takes it only
// after its wire time and the silence, as on a real line, so the round trip is the wire floor.
TEST_F(Engine, ARequestInOnePieceEndsAfterItsWireTimeAndTheSilence)
{
    start();
    const Micros firstByte = now;
    send(ReadTemperature);
    EXPECT_EQ(engine->nextDeadline(), firstByte + 8333 + 3646);
    runUntil(firstByte + 8333 + 3646 + 5000);
    EXPECT_TRUE(pieces.empty()) << "the reply starts after the turnaround";
    runUntil(firstByte + 100'000);
    ASSERT_FALSE(pieces.empty());
    // Request 8333 us, silence 3646 us, turnaround 5000 us, reply 7 characters 7292 us: 24.3 ms.
    EXPECT_EQ(pieces.back().at, firstByte + 8333 + 3646 + 5000 + 7292);
}

// Bytes slower than the wire: the silence counts from the last one.
TEST_F(Engine, ASlowRequestEndsTheSilenceAfterItsLastByte)
{
    start();
    for (std::uint8_t b : ReadTemperature) {
        send({b});
        runUntil(now + 3000);
    }
    const Micros lastByte = now - 3000;
    EXPECT_EQ(engine->nextDeadline(), lastByte + 3646);
    runUntil(now + 100'000);
    ASSERT_FALSE(pieces.empty());
    EXPECT_EQ(pieces.front().at, lastByte + 3646 + 5000 + 1042);
}

TEST_F(Engine, APauseLongerThanTheGapSplitsTheFrame)
{
    start();
    send(ByteArray(ReadTemperature.begin(), ReadTemperature.begin() + 4));
    runUntil(now + 10'000);
    send(ByteArray(ReadTemperature.begin() + 4, ReadTemperature.end()));
    runUntil(now + 100'000);
    EXPECT_TRUE(pieces.empty());
}

TEST_F(Engine, RepliesLeavePacedAt300Baud)
{
    ModuleSettings settings;
    settings.baudIndex = 0;
    start(settings);
    send(ReadTemperature, {300, false, std::nullopt});
    runUntil(now + 2'000'000);
    ASSERT_EQ(allBytes().size(), 7u);
    // One character is 33.3 ms at 300 baud: every byte goes on its own, 6 characters from the
    // first to the last.
    ASSERT_EQ(pieces.size(), 7u);
    EXPECT_GE(pieces.back().at - pieces.front().at, 200'000);
    EXPECT_LE(pieces.back().at - pieces.front().at, 200'010);
    for (std::size_t i = 1; i < pieces.size(); ++i)
        EXPECT_NEAR(double(pieces[i].at - pieces[i - 1].at), 33'333, 2);
}

TEST_F(Engine, LateWakeUpNeverSqueezesTheWire)
{
    ModuleSettings settings;
    settings.baudIndex = 0;
    start(settings);
    send(ReadTemperature, {300, false, std::nullopt});
    // The caller oversleeps: the first byte leaves late, and the rest keep their spacing.
    now += 400'000;
    engine->advance(now);
    runUntil(now + 2'000'000);
    ASSERT_EQ(pieces.size(), 7u);
    EXPECT_GE(pieces.back().at - pieces.front().at, 200'000);
}

TEST_F(Engine, HighRatesGoInFewPieces)
{
    ModuleSettings settings;
    settings.baudIndex = 11; // 115200
    start(settings);
    send(withCrc({0, 3, 0, 0, 0, 5}), {115200, false, std::nullopt});
    // A caller that wakes every millisecond gets several characters at each wake-up.
    for (int i = 0; i < 20; ++i) {
        now += 1000;
        engine->advance(now);
    }
    EXPECT_EQ(allBytes().size(), 15u);
    EXPECT_LT(pieces.size(), 5u);
    EXPECT_GT(pieces.size(), 1u);
}

// A half-duplex module does not hear the line while it transmits. A PC that floods it with
// reads whose replies take far longer than the reads (38 registers: 81 bytes, 84 ms at 9600)
// for 10 s builds no backlog: what arrives during a reply is dropped and logged, and a PC that
// then asks again every 300 ms is answered within 2 s.
TEST_F(Engine, AFloodOfReadsBuildsNoBacklog)
{
    start();
    const ByteArray longRead = withCrc({1, 3, 0, 0, 0, 38});
    // Each read is 8333 us on the wire; 12.5 ms apart leaves more than the 3646 us silence
    // between them, so every one is a frame of its own.
    constexpr Micros Spacing = 12'500;
    const Micros floodEnd = now + 10'000'000;
    int sent = 0;
    while (now < floodEnd) {
        send(longRead);
        ++sent;
        runUntil(now + Spacing);
    }
    const auto count
        = [&](const std::string &entry) { return std::count(log.begin(), log.end(), entry); };
    const auto answered = count("RX answered");
    EXPECT_LT(answered, sent / 5) << "most reads arrive while the module replies";
    EXPECT_GT(count("RX ignored: arrived while replying"), 0);

    pieces.clear();
    const ByteArray temperatureReply = withCrc({1, 3, 2, 0, 250});
    Micros answeredAt = NoDeadline;
    for (Micros retry = floodEnd; retry < floodEnd + 2'000'000 && answeredAt == NoDeadline;
         retry += 300'000) {
        runUntil(retry);
        send(ReadTemperature);
        runUntil(retry + 300'000);
        const ByteArray all = allBytes();
        if (std::search(all.begin(), all.end(), temperatureReply.begin(), temperatureReply.end())
            != all.end())
            answeredAt = retry;
    }
    EXPECT_NE(answeredAt, NoDeadline) << "a fresh read is answered within 2 s of the flood";
}

// A flood faster than the line, of any kind and length: of what the line has not carried, the
// PC's transmit buffer holds LineBufferBytes and the rest never reaches the module, counted in
// the flood's log line; so a master that asks every 0.5 s after the flood is answered within
// 6.5 s at 9600 (4096 characters of backlog are 4.3 s of wire).
struct FloodRow : tkv::test::NamedRow
{
    bool random; // random bytes as a pseudo-terminal hands them over, else temperature reads
    Micros length;
};

class EngineFlood
    : public Engine
    , public testing::WithParamInterface<FloodRow>
{
protected:
    // The count in the flood frame's "N bytes dropped" note; 0 when no frame has one.
    std::uint64_t droppedInLog() const
    {
        for (const std::string &entry : log) {
            const std::size_t at = entry.find("; ");
            if (entry.rfind("RX ", 0) == 0 && at != std::string::npos
                && entry.find(" bytes dropped: more than 4096 waited for the line")
                    != std::string::npos)
                return std::stoull(entry.substr(at + 2));
        }
        return 0;
    }
};

TEST_P(EngineFlood, LeavesNoMoreBacklogThanAPortsBuffer)
{
    const FloodRow &row = GetParam();
    start();
    std::mt19937 dice(3);
    ByteArray block(64 * 1024);
    for (std::uint8_t &b : block)
        b = static_cast<std::uint8_t>(dice());
    // 512 random bytes every millisecond, or a read every 6 ms (its 8 characters take 8.3 ms).
    const Micros spacing = row.random ? 1000 : 6000;
    const Micros first = now;
    const Micros floodEnd = now + row.length;
    Micros last = now;
    std::uint64_t sent = 0;
    for (std::size_t offset = 0; now < floodEnd; offset = (offset + 7 * 512 + 1) % 60'000) {
        const ByteArray piece = row.random ? ByteArray(block.begin() + std::ptrdiff_t(offset),
                                                       block.begin() + std::ptrdiff_t(offset + 512))
                                           : ReadTemperature;
        send(piece);
        sent += piece.size();
        last = now;
        runUntil(now + spacing);
    }
    EXPECT_TRUE(pieces.empty()) << "no frame ends while the flood lasts";

    const ByteArray temperatureReply = withCrc({1, 3, 2, 0, 250});
    Micros answeredAt = NoDeadline;
    for (Micros retry = floodEnd; retry < floodEnd + 6'500'000 && answeredAt == NoDeadline;
         retry += 500'000) {
        runUntil(retry);
        send(ReadTemperature);
        runUntil(retry + 500'000);
        const ByteArray all = allBytes();
        if (std::search(all.begin(), all.end(), temperatureReply.begin(), temperatureReply.end())
            != all.end())
            answeredAt = pieces.back().at;
    }
    ASSERT_NE(answeredAt, NoDeadline) << "no answer within 6.5 s of the flood";
    EXPECT_LE(answeredAt - floodEnd, 6'500'000);

    // Up to the flood's last piece the line carried one character per 1041.7 us; beyond that
    // and the full buffer, every byte was dropped, and so may be the first retry, sent while
    // the buffer is still full.
    const double carried = double(last - first) / 1041.67;
    const double expected = std::max(0.0, double(sent) - carried - double(LineBufferBytes));
    const double dropped = double(droppedInLog());
    EXPECT_GE(dropped, expected - 1.0) << sent << " bytes sent";
    EXPECT_LE(dropped, expected + double(ReadTemperature.size()) + 1.0) << sent << " bytes sent";
}

INSTANTIATE_TEST_SUITE_P(Floods, EngineFlood,
                         testing::Values(FloodRow {"Random2s", true, 2'000'000},
                                         FloodRow {"Random10s", true, 10'000'000},
                                         FloodRow {"Random30s", true, 30'000'000},
                                         FloodRow {"Reads2s", false, 2'000'000},
                                         FloodRow {"Reads10s", false, 10'000'000},
                                         FloodRow {"Reads30s", false, 30'000'000}),
                         [](const testing::TestParamInfo<FloodRow> &row) {
                             return std::string(row.param.name);
                         });

// Replies that cannot leave yet (held back by a long delay) wait up to LineBufferBytes; the
// replies beyond are dropped, each with a log line.
TEST_F(Engine, RepliesWaitingToBeSentAreBounded)
{
    EngineOptions options;
    options.faults.extraDelay = 5'000'000;
    start({}, options);
    const ByteArray longRead = withCrc({1, 3, 0, 0, 0, 38}); // its reply is 81 bytes
    // 15 ms apart, more than the read's 8.3 ms and the 3.6 ms silence: a frame each.
    int sent = 0;
    for (const Micros end = now + 4'000'000; now < end; runUntil(now + 15'000)) {
        send(longRead);
        ++sent;
    }
    runUntil(now + 20'000'000);
    const int queued = int(LineBufferBytes / 81);
    EXPECT_EQ(allBytes().size(), std::size_t(queued) * 81);
    EXPECT_EQ(std::count(log.begin(), log.end(), "RX answered"), sent);
    EXPECT_EQ(std::count(log.begin(), log.end(), "TX dropped: 4096 bytes wait to be sent already"),
              sent - queued);
}

TEST_F(Engine, RestartEchoesThenStaysSilentThenUsesTheNewLine)
{
    start();
    send(withCrc({1, 6, 0, 3, 0, 6})); // 19200 after the restart
    runUntil(now + 50'000);
    send(withCrc({1, 6, 0, 1, 0, 4})); // station 4
    runUntil(now + 50'000);
    pieces.clear();
    const ByteArray restart = withCrc({1, 6, 0, 0x25, 0x5A, 0xA5});
    send(restart);
    runUntil(now + 30'000);
    EXPECT_EQ(allBytes(), restart) << "the restart is answered first";
    EXPECT_TRUE(engine->restarting());
    const Micros echoEnd = pieces.back().at;
    pieces.clear();

    // Deaf and mute while restarting, on either line.
    runUntil(echoEnd + 200'000);
    send(withCrc({1, 3, 0, 0, 0, 1}));
    send(withCrc({4, 3, 0, 0, 0, 1}), {19200, false, std::nullopt});
    runUntil(echoEnd + 499'000);
    EXPECT_TRUE(pieces.empty());
    EXPECT_TRUE(lineChanges.empty());
    runUntil(echoEnd + 500'000);
    EXPECT_FALSE(engine->restarting());
    ASSERT_EQ(lineChanges.size(), 1u);
    EXPECT_EQ(lineChanges[0].baud(), 19200);
    EXPECT_EQ(lineChanges[0].address, 4);

    send(withCrc({4, 3, 0, 0, 0, 1}));
    runUntil(now + 50'000);
    EXPECT_TRUE(pieces.empty()) << "the PC still at 9600 gets no answer";
    send(withCrc({4, 3, 0, 0, 0, 1}), {19200, false, std::nullopt});
    runUntil(now + 50'000);
    EXPECT_EQ(allBytes(), withCrc({4, 3, 2, 0, 250}));
}

// A restart whose answer is never sent starts its silence at the frame's end. Seen only after
// that silence is over, the restart is done at once: nothing is left due, and a request that
// arrives then is heard on the module's new line.
TEST_F(Engine, UnsentRestartSeenLateIsOverAtOnce)
{
    EngineOptions silent;
    silent.faults.silent = true;
    start({}, silent);
    send(withCrc({1, 6, 0, 0x25, 0x5A, 0xA5}));
    now += 600'000;
    engine->advance(now);
    EXPECT_GT(engine->nextDeadline(), now);
    EXPECT_FALSE(engine->restarting());
    EXPECT_EQ(lineChanges.size(), 1u);

    // The same restart, its frame end first seen when the next request arrives.
    send(withCrc({1, 6, 0, 0x25, 0x5A, 0xA5}));
    now += 600'000;
    send(ReadTemperature);
    EXPECT_EQ(lineChanges.size(), 2u);
    EXPECT_FALSE(engine->restarting()) << "the read came after the restart's silence";
    EXPECT_GT(engine->nextDeadline(), now);
    // 8 characters and the gap at 9600 baud: about 12 ms.
    EXPECT_LE(engine->nextDeadline(), now + 20'000) << "the read is kept, and its frame ends";
}

TEST_F(Engine, OversizedInputIsDroppedAndTheNextFrameAnswered)
{
    start();
    ByteArray junk(600, 0x55);
    send(junk);
    // Past the junk's time on the wire (600 characters at 9600 baud: 625 ms).
    runUntil(now + 700'000);
    EXPECT_TRUE(pieces.empty());
    send(ReadTemperature);
    runUntil(now + 50'000);
    EXPECT_EQ(allBytes(), withCrc({1, 3, 2, 0, 250}));
}

TEST_F(Engine, WritesAskForASave)
{
    start();
    send(withCrc({1, 6, 0, 6, 0, 1}));
    runUntil(now + 50'000);
    send(ReadTemperature);
    runUntil(now + 50'000);
    EXPECT_EQ(saves, 1);
}

TEST_F(Engine, NoiseIsDrawnAtEachUpdateTimeAlone)
{
    ModuleSettings settings;
    settings.updateTime = 3;
    EngineOptions options;
    options.noise = 20;
    options.temperatureCentre = 250;
    start(settings, options);
    const Micros begin = now;
    std::int16_t last = model->temperature();
    int changes = 0;
    // Looked at every 100 ms for a minute: the value moves only at the 3 s update times, and
    // stays within 2.0 degrees of the centre.
    for (Micros t = begin + 100'000; t <= begin + 60'000'000; t += 100'000) {
        runUntil(t);
        const std::int16_t value = model->temperature();
        EXPECT_GE(value, 230);
        EXPECT_LE(value, 270);
        if (value != last) {
            EXPECT_EQ((t - begin) % 3'000'000, 0) << "changed at " << (t - begin) << " us";
            ++changes;
        }
        last = value;
    }
    EXPECT_GT(changes, 10);
}

TEST_F(Engine, NoKeepIsNotedAndAsksForNoSave)
{
    start();
    model->setKeepsWrites(false);
    const ByteArray ledOn = withCrc({1, 6, 0, 6, 0, 1});
    send(ledOn);
    runUntil(now + 50'000);
    EXPECT_EQ(allBytes(), ledOn);
    EXPECT_EQ(saves, 0);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "RX answered, not kept");
}

struct FaultRow : tkv::test::NamedRow
{
    FaultOptions faults;
};

class EngineFault
    : public Engine
    , public testing::WithParamInterface<FaultRow>
{
};

TEST_P(EngineFault, ShapesTheReply)
{
    EngineOptions options;
    options.faults = GetParam().faults;
    start({}, options);
    // The request's 8 characters at 9600 baud take 8333 us from its first byte.
    const Micros requestEnd = now + 8333;
    send(ReadTemperature);
    runUntil(now + 200'000);
    const FaultOptions &f = GetParam().faults;
    const ByteArray reply = withCrc({1, 3, 2, 0, 250});
    if (f.silent || f.dropFraction >= 1) {
        EXPECT_TRUE(pieces.empty());
        return;
    }
    ByteArray expected;
    if (f.echoRequest) {
        expected = ReadTemperature;
        ASSERT_FALSE(pieces.empty());
        EXPECT_EQ(pieces.front().bytes, ReadTemperature);
        EXPECT_EQ(pieces.front().at, requestEnd + 3646) << "the echo comes at once";
    }
    expected.insert(expected.end(), reply.begin(), reply.end());
    if (f.corruptFraction >= 1)
        expected.back() ^= 0xFF;
    EXPECT_EQ(GetHEXString(allBytes()), GetHEXString(expected));
    const Piece &firstReplyPiece = pieces[f.echoRequest ? 1 : 0];
    EXPECT_EQ(firstReplyPiece.at, requestEnd + 3646 + 5000 + f.extraDelay + 1042);
}

FaultOptions fault(void (*set)(FaultOptions &))
{
    FaultOptions f;
    set(f);
    return f;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, EngineFault,
    testing::Values(FaultRow {"None", {}},
                    FaultRow {"Silent", fault([](FaultOptions &f) { f.silent = true; })},
                    FaultRow {"DropAll", fault([](FaultOptions &f) { f.dropFraction = 1; })},
                    FaultRow {"CorruptCrc", fault([](FaultOptions &f) { f.corruptFraction = 1; })},
                    FaultRow {"Delay40ms", fault([](FaultOptions &f) { f.extraDelay = 40'000; })},
                    FaultRow {"EchoRequest", fault([](FaultOptions &f) { f.echoRequest = true; })}),
    [](const testing::TestParamInfo<FaultRow> &row) { return std::string(row.param.name); });

TEST_F(Engine, DropsAboutTheGivenShare)
{
    EngineOptions options;
    options.faults.dropFraction = 0.5;
    start({}, options);
    int answered = 0;
    for (int i = 0; i < 200; ++i) {
        pieces.clear();
        send(ReadTemperature);
        runUntil(now + 30'000);
        answered += allBytes().empty() ? 0 : 1;
    }
    EXPECT_GT(answered, 60);
    EXPECT_LT(answered, 140);
}

TEST_F(Engine, AutomaticSendingEveryInterval)
{
    start();
    send(withCrc({1, 6, 0, 0x0F, 0, 2})); // every 2 s
    runUntil(now + 50'000);
    send(withCrc({1, 6, 0, 0x0E, 0, 1})); // on
    runUntil(now + 50'000);
    pieces.clear();
    const Micros on = now - 50'000 + 3646;
    runUntil(on + 1'900'000);
    EXPECT_TRUE(pieces.empty());
    runUntil(on + 2'100'000);
    EXPECT_EQ(allBytes(), withCrc({1, 3, 2, 0, 250}));
    pieces.clear();
    runUntil(on + 4'100'000);
    EXPECT_EQ(allBytes(), withCrc({1, 3, 2, 0, 250}));

    pieces.clear();
    send(withCrc({1, 6, 0, 0x10, 0, 1})); // protocol 2
    runUntil(now + 50'000);
    pieces.clear();
    runUntil(now + 2'000'000);
    const ByteArray text = allBytes();
    EXPECT_EQ(std::string(text.begin(), text.end()), "T=+25.0\r\n");

    pieces.clear();
    send(withCrc({1, 6, 0, 0x0E, 0, 0})); // off
    runUntil(now + 50'000);
    pieces.clear();
    runUntil(now + 5'000'000);
    EXPECT_TRUE(pieces.empty());
}

} // namespace
