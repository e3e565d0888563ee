// The virtual module's Modbus logic, its memory file and its command line, without time or I/O.

#include "Frames.h"
#include "ModuleModel.h"
#include "NamedRow.h"
#include "Options.h"
#include "ScratchDir.h"
#include "StateFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace tkv::sim;

namespace {

using tkv::test::withCrc;

// The line as the PC side shows it: rate, two stop bits or not, and parity. An empty parity means
// unknown, and the ParityUnknown row of LineCheck shows that this does not count as a mismatch. It
// fits the default module line (baud index 5, stop bits 0), so frames sent with it pass the line
// check until a restart changes the line.
const ObservedLine PcAt9600 {9600, false, std::nullopt};

// Builds the model most tests start from. The settings given here are in force on the line from
// the start, whereas a line setting written through a register waits for restart().
ModuleModel makeModel(const ModuleSettings &settings = {})
{
    // The fixed seed makes the random ID and the drawn temperatures the same in every run, so a
    // failure can be repeated.
    ModuleModel model(settings, 42);
    // Temperatures are whole tenths of a degree: 250 is 25.0, which a read returns as the bytes 0
    // and 250.
    model.setTemperature(250);
    return model;
}

// One request and the answer it must get. Both are written without CRC so that the rows stay
// readable; the test adds it to both sides with withCrc.
struct ExchangeRow : tkv::test::NamedRow
{
    ByteArray request; // without CRC
    std::optional<ByteArray> reply; // without CRC; empty: no reply
};

// The rows rest on the register map ending at 0x25. Four registers from 0x22 reach exactly 0x25
// and are answered, with zeros for the unmapped ones; four from 0x23 would reach 0x26 and get
// exception 2. An exception reply carries the function code with 0x80 added, so 3 becomes 0x83 and
// 6 becomes 0x86, followed by 1 for the function, 2 for the address or 3 for the value.
class ModelExchange : public testing::TestWithParam<ExchangeRow>
{
};

TEST_P(ModelExchange, RepliesAsAModuleWould)
{
    // A fresh model for each row, so a row that writes a register cannot change what a later row
    // reads.
    ModuleModel model = makeModel();
    const ExchangeRow &row = GetParam();
    const auto outcome = model.handleFrame(withCrc(row.request), PcAt9600);
    if (!row.reply) {
        // The reply is dereferenced only when the expectation fails, which is when there is one,
        // because GoogleTest does not evaluate the streamed message otherwise.
        EXPECT_FALSE(outcome.reply) << GetHEXString(*outcome.reply);
        return;
    }
    // An assertion and not an expectation: the next line dereferences the reply, so the test has
    // to end here when there is none.
    ASSERT_TRUE(outcome.reply);
    // Compared as hex text so that a failure prints both frames as readable bytes.
    EXPECT_EQ(GetHEXString(*outcome.reply), GetHEXString(withCrc(*row.reply)));
}

// Defaults: station 1, update 1 s, baud index 5, offset 0, LED 0, flash mode 1, auto-send 0,
// interval 5 s, protocol 0, stop bits 0, parity 0; temperature 25.0 degrees.
INSTANTIATE_TEST_SUITE_P(
    Requests, ModelExchange,
    testing::Values(
        ExchangeRow {"ReadTemperature", {1, 3, 0, 0, 0, 1}, ByteArray {1, 3, 2, 0, 250}},
        ExchangeRow {"ReadStationAddress", {1, 3, 0, 1, 0, 1}, ByteArray {1, 3, 2, 0, 1}},
        ExchangeRow {"ReadUpdateTime", {1, 3, 0, 2, 0, 1}, ByteArray {1, 3, 2, 0, 1}},
        ExchangeRow {"ReadBaudIndex", {1, 3, 0, 3, 0, 1}, ByteArray {1, 3, 2, 0, 5}},
        ExchangeRow {"ReadOffset", {1, 3, 0, 4, 0, 1}, ByteArray {1, 3, 2, 0, 0}},
        ExchangeRow {"ReadLed", {1, 3, 0, 6, 0, 1}, ByteArray {1, 3, 2, 0, 0}},
        ExchangeRow {"ReadFlashMode", {1, 3, 0, 7, 0, 1}, ByteArray {1, 3, 2, 0, 1}},
        ExchangeRow {"ReadAutoSend", {1, 3, 0, 0x0E, 0, 1}, ByteArray {1, 3, 2, 0, 0}},
        ExchangeRow {"ReadInterval", {1, 3, 0, 0x0F, 0, 1}, ByteArray {1, 3, 2, 0, 5}},
        ExchangeRow {"ReadProtocol", {1, 3, 0, 0x10, 0, 1}, ByteArray {1, 3, 2, 0, 0}},
        ExchangeRow {"ReadStopBits", {1, 3, 0, 0x22, 0, 1}, ByteArray {1, 3, 2, 0, 0}},
        ExchangeRow {"ReadParity", {1, 3, 0, 0x23, 0, 1}, ByteArray {1, 3, 2, 0, 0}},
        ExchangeRow {"ProbeBroadcastFiveFromZero",
                     {0, 3, 0, 0, 0, 5},
                     ByteArray {0, 3, 10, 0, 250, 0, 1, 0, 1, 0, 5, 0, 0}},
        ExchangeRow {"BlockReadAcrossGapReadsZero",
                     {1, 3, 0, 4, 0, 4},
                     ByteArray {1, 3, 8, 0, 0, 0, 0, 0, 0, 0, 1}},
        ExchangeRow {"BlockReadToLastRegister",
                     {1, 3, 0, 0x22, 0, 4},
                     ByteArray {1, 3, 8, 0, 0, 0, 0, 0, 0, 0, 0}},
        ExchangeRow {"BlockReadPastLastRegister", {1, 3, 0, 0x23, 0, 4}, ByteArray {1, 0x83, 2}},
        ExchangeRow {"ReadUnmappedSingle", {1, 3, 0, 5, 0, 1}, ByteArray {1, 0x83, 2}},
        ExchangeRow {"ReadUnmappedStart", {1, 3, 0, 0x24, 0, 2}, ByteArray {1, 0x83, 2}},
        ExchangeRow {"ReadBeyondMap", {1, 3, 0x01, 0x00, 0, 1}, ByteArray {1, 0x83, 2}},
        ExchangeRow {"ReadZeroQuantity", {1, 3, 0, 0, 0, 0}, ByteArray {1, 0x83, 3}},
        ExchangeRow {"Read126Registers", {1, 3, 0, 0, 0, 126}, ByteArray {1, 0x83, 3}},
        ExchangeRow {"WriteEchoesRequest", {1, 6, 0, 6, 0, 1}, ByteArray {1, 6, 0, 6, 0, 1}},
        ExchangeRow {"WriteTemperatureRefused", {1, 6, 0, 0, 0, 1}, ByteArray {1, 0x86, 2}},
        ExchangeRow {"WriteRandomIdRefused", {1, 6, 0, 0x21, 0, 1}, ByteArray {1, 0x86, 2}},
        ExchangeRow {"WriteUnmapped", {1, 6, 0, 8, 0, 1}, ByteArray {1, 0x86, 2}},
        ExchangeRow {"WriteLedTwo", {1, 6, 0, 6, 0, 2}, ByteArray {1, 0x86, 3}},
        ExchangeRow {"WriteBaudIndexTwelve", {1, 6, 0, 3, 0, 12}, ByteArray {1, 0x86, 3}},
        ExchangeRow {"WriteOffsetMinus129", {1, 6, 0, 4, 0xFF, 0x7F}, ByteArray {1, 0x86, 3}},
        ExchangeRow {"WriteOffset128", {1, 6, 0, 4, 0, 0x80}, ByteArray {1, 0x86, 3}},
        ExchangeRow {
            "WriteOffsetMinus128", {1, 6, 0, 4, 0xFF, 0x80}, ByteArray {1, 6, 0, 4, 0xFF, 0x80}},
        ExchangeRow {"WriteAddressZero", {1, 6, 0, 1, 0, 0}, ByteArray {1, 0x86, 3}},
        ExchangeRow {"WriteAddress248", {1, 6, 0, 1, 0, 248}, ByteArray {1, 0x86, 3}},
        ExchangeRow {"WriteUpdateTimeZero", {1, 6, 0, 2, 0, 0}, ByteArray {1, 0x86, 3}},
        ExchangeRow {"WriteUpdateTime300", {1, 6, 0, 2, 1, 0x2C}, ByteArray {1, 6, 0, 2, 1, 0x2C}},
        ExchangeRow {"WriteStopBitsThree", {1, 6, 0, 0x22, 0, 3}, ByteArray {1, 0x86, 3}},
        ExchangeRow {"WriteParityThree", {1, 6, 0, 0x23, 0, 3}, ByteArray {1, 0x86, 3}},
        ExchangeRow {"WriteFlashModeThree", {1, 6, 0, 7, 0, 3}, ByteArray {1, 0x86, 3}},
        ExchangeRow {"WriteProtocolTwo", {1, 6, 0, 0x10, 0, 2}, ByteArray {1, 0x86, 3}},
        ExchangeRow {"RestartWrongWord", {1, 6, 0, 0x25, 0x12, 0x34}, ByteArray {1, 0x86, 3}},
        ExchangeRow {
            "RestartGuardWord", {1, 6, 0, 0x25, 0x5A, 0xA5}, ByteArray {1, 6, 0, 0x25, 0x5A, 0xA5}},
        ExchangeRow {"FunctionFour", {1, 4, 0, 0, 0, 1}, ByteArray {1, 0x84, 1}},
        ExchangeRow {"FunctionSixteen", {1, 0x10, 0, 1, 0, 1, 2, 0, 5}, ByteArray {1, 0x90, 1}},
        ExchangeRow {"BroadcastWrite", {0, 6, 0, 6, 0, 1}, ByteArray {0, 6, 0, 6, 0, 1}},
        ExchangeRow {"OtherStation", {2, 3, 0, 0, 0, 1}, std::nullopt},
        ExchangeRow {"ReadTooShort", {1, 3, 0, 0, 0}, std::nullopt},
        ExchangeRow {"ReadTooLong", {1, 3, 0, 0, 0, 1, 0}, std::nullopt},
        ExchangeRow {"TwoBytes", {1}, std::nullopt}),
    [](const testing::TestParamInfo<ExchangeRow> &row) { return std::string(row.param.name); });

TEST(ModelFrames, LiteralFramesOfTheConsole)
{
    // Whole frames as the console sends them, CRC included, so a CRC byte order fault shows.
    ModuleModel model = makeModel();
    // The CRC bytes are written out and not made by withCrc. If the helper and the model shared a
    // mistake, the rows of ModelExchange would still agree with each other, but this frame would
    // not.
    const ByteArray ledOn {0x01, 0x06, 0x00, 0x06, 0x00, 0x01, 0xA8, 0x0B};
    const auto echo = model.handleFrame(ledOn, PcAt9600);
    ASSERT_TRUE(echo.reply);
    // A good write of one register is answered with the same bytes, CRC included.
    EXPECT_EQ(*echo.reply, ledOn);

    const ByteArray probe {0x00, 0x03, 0x00, 0x00, 0x00, 0x05, 0x84, 0x18};
    const auto reply = model.handleFrame(probe, PcAt9600);
    ASSERT_TRUE(reply.reply);
    // Station, function and byte count make 3 bytes, five registers make 10 and the CRC makes 2:
    // 15 together.
    EXPECT_EQ(reply.reply->size(), 15u);
    EXPECT_TRUE(CheckCRC(*reply.reply, 15));
}

TEST(ModelFrames, GarbageGetsNoReply)
{
    ModuleModel model = makeModel();
    // A good request of 8 bytes, the base for the damaged ones. The loop over its prefixes below
    // therefore tries the lengths 0 to 7 and leaves out the whole frame, which would be answered.
    ByteArray read = withCrc({1, 3, 0, 0, 0, 1});
    ByteArray badCrc = read;
    // One flipped bit in the last byte is enough: the data is untouched, so the CRC is the one
    // thing that can be wrong.
    badCrc.back() ^= 0x01;
    EXPECT_FALSE(model.handleFrame(badCrc, PcAt9600).reply);
    // The reason is checked as well as the silence, since a frame for another station or on the
    // wrong line would be silent too.
    EXPECT_EQ(model.handleFrame(badCrc, PcAt9600).ignored, ModuleModel::Ignored::BadCrc);
    EXPECT_FALSE(model.handleFrame({}, PcAt9600).reply);
    EXPECT_FALSE(model.handleFrame({0xFF, 0xFF, 0xFF}, PcAt9600).reply);
    // Truncated: every prefix of a good request is silent.
    for (std::size_t n = 0; n < read.size(); ++n)
        EXPECT_FALSE(
            model.handleFrame(ByteArray(read.begin(), read.begin() + long(n)), PcAt9600).reply)
            << n;
    // Oversized, even with a valid CRC over all of it.
    ByteArray huge(300, 0x01);
    // Now 302 bytes, more than the 256 a Modbus RTU frame may have. With the CRC right, the length
    // is left as the reason for ignoring it, which the next line checks.
    huge = withCrc(huge);
    EXPECT_EQ(model.handleFrame(huge, PcAt9600).ignored, ModuleModel::Ignored::BadLength);
    // Pseudo-random garbage never yields anything but a well-formed reply.
    std::mt19937 rng(3);
    // The generator has a fixed seed, so the same 2000 frames are tried in each run and a failing
    // one comes back.
    for (int i = 0; i < 2000; ++i) {
        // Lengths from 0 to 19, so the empty frame and frames too short to hold a CRC are among
        // them.
        ByteArray junk(rng() % 20);
        for (auto &b : junk)
            b = static_cast<std::uint8_t>(rng());
        // Every second frame gets a good CRC. Without it nearly all the junk would end at the CRC
        // check and the code behind it would hardly be tried.
        if (i % 2)
            junk = withCrc(junk);
        const auto outcome = model.handleFrame(junk, PcAt9600);
        if (outcome.reply) {
            EXPECT_TRUE(CheckCRC(*outcome.reply, std::int16_t(outcome.reply->size())));
            // The shortest reply is an exception: station, function, exception code and two CRC
            // bytes, 5 in all. A good read of one register has 7 and a write echo 8.
            EXPECT_GE(outcome.reply->size(), 5u);
        }
    }
}

// Runs all the writes on one model, so each row also has to leave the registers written before it
// usable. The checks after the loop depend on the LED and offset values the rows have left behind.
TEST(ModelWrites, WriteThenReadBack)
{
    ModuleModel model = makeModel();
    // A register and the raw 16-bit value written to it, as it stands in the frame.
    struct Row
    {
        std::uint16_t reg;
        std::uint16_t value;
    };
    // Each value differs from the register's default, because settingsChanged is expected for
    // every row and a write of the value already there does not set it. The offset 0xFF80 is -128
    // as a signed number. The station changes to 7 in the memory, yet the requests go on using
    // station 1, since the running line keeps its address until a restart.
    const Row rows[]
        = {{0x0002, 10}, {0x0004, 0xFF80}, {0x0006, 1}, {0x0007, 2},  {0x000E, 1}, {0x000F, 30},
           {0x0010, 1},  {0x0022, 2},      {0x0023, 1}, {0x0003, 11}, {0x0001, 7}};
    for (const Row &row : rows) {
        // Registers and values travel high byte first. The high byte of the register is a plain 0
        // as the rows stay below 0x0100; the value is split, so 0xFF80 is sent as 0xFF and 0x80.
        const auto write
            = model.handleFrame(withCrc({1, 6, 0, std::uint8_t(row.reg),
                                         std::uint8_t(row.value >> 8), std::uint8_t(row.value)}),
                                PcAt9600);
        ASSERT_TRUE(write.reply) << row.reg;
        EXPECT_TRUE(write.settingsChanged) << row.reg;
        // Reads the memory directly and not with a second frame, so the check does not depend on
        // the line or the station.
        EXPECT_EQ(model.readRegister(row.reg), row.value) << row.reg;
    }
    // Writing the same value again changes nothing worth saving.
    EXPECT_FALSE(model.handleFrame(withCrc({1, 6, 0, 6, 0, 1}), PcAt9600).settingsChanged);
    // The offset shows in the temperature: 25.0 - 12.8 = 12.2 degrees.
    EXPECT_EQ(model.temperatureRegister(), 122);
    // The offset of -12.8 degrees is still set here, so this also shows that a sensor fault gives
    // the fixed value 0xF800 without the offset added to it.
    model.setSensorFault(true);
    EXPECT_EQ(model.readRegister(0x0000), 0xF800);
}

// The model holds the settings twice: the stored ones, which registers read and write, and the
// line it is running on, which decides what it hears. restart() brings the second up to the first.
// The test writes address, rate, stop bits and parity, then looks at both before and after the
// restart.
TEST(ModelRestart, LineSettingsChangeOnlyAtRestart)
{
    ModuleModel model = makeModel();
    // Asserted, because a refused write would leave the old value and the checks after the restart
    // would then fail for a misleading reason.
    ASSERT_TRUE(model.handleFrame(withCrc({1, 6, 0, 1, 0, 9}), PcAt9600).reply);
    // Baud index 6 is 19200, as the check after the restart shows.
    ASSERT_TRUE(model.handleFrame(withCrc({1, 6, 0, 3, 0, 6}), PcAt9600).reply);
    ASSERT_TRUE(model.handleFrame(withCrc({1, 6, 0, 0x22, 0, 2}), PcAt9600).reply);
    ASSERT_TRUE(model.handleFrame(withCrc({1, 6, 0, 0x23, 0, 2}), PcAt9600).reply);
    // Still station 1 at 9600 8N1: the memory holds the new values, the line the old ones.
    EXPECT_EQ(model.line().address, 1);
    EXPECT_EQ(model.line().baud(), 9600);
    // The register already gives the new address 9 while line() still gives 1.
    EXPECT_EQ(model.readRegister(0x0001), 9);
    // The two requests differ in the station alone: 1 is still answered and 9 is not yet.
    EXPECT_TRUE(model.handleFrame(withCrc({1, 3, 0, 0, 0, 1}), PcAt9600).reply);
    EXPECT_FALSE(model.handleFrame(withCrc({9, 3, 0, 0, 0, 1}), PcAt9600).reply);

    // Register 0x25 takes the word 0x5AA5 and nothing else; the RestartWrongWord row shows another
    // word refused. The frame is answered and sets the restart flag, but changes nothing in the
    // line.
    const auto restart = model.handleFrame(withCrc({1, 6, 0, 0x25, 0x5A, 0xA5}), PcAt9600);
    EXPECT_TRUE(restart.restart);
    EXPECT_EQ(model.line().address, 1) << "the restart itself is the caller's to run";
    // The caller decides when this runs, which lets it send the reply on the old line first.
    model.restart();
    EXPECT_EQ(model.line().address, 9);
    EXPECT_EQ(model.line().baud(), 19200);
    EXPECT_EQ(model.line().stopBits, 2);
    EXPECT_EQ(model.line().parity, 2);

    // The old line now reaches nothing; the new one with two stop bits does.
    const ObservedLine at19200Two {19200, true, std::nullopt};
    // The station is right here and the rate is not, so the reason must be the line and not the
    // address.
    EXPECT_EQ(model.handleFrame(withCrc({9, 3, 0, 0, 0, 1}), PcAt9600).ignored,
              ModuleModel::Ignored::WrongLine);
    EXPECT_TRUE(model.handleFrame(withCrc({9, 3, 0, 0, 0, 1}), at19200Two).reply);
    // The old station 1 is gone even on the new line settings.
    EXPECT_FALSE(model.handleFrame(withCrc({1, 3, 0, 0, 0, 1}), at19200Two).reply);
    // Station 0 is the broadcast address, answered whatever address the module has.
    EXPECT_TRUE(model.handleFrame(withCrc({0, 3, 0, 0, 0, 1}), at19200Two).reply);
}

// One pairing of a module's line with what the PC side shows, and whether the module can
// understand it.
struct LineRow : tkv::test::NamedRow
{
    // Address, baud index, stop bits and parity, in this order, as the numbers the registers hold.
    RunningLine module;
    // The rate is in baud and not an index. The flag can tell two stop bits from one but cannot
    // express one and a half.
    ObservedLine pc;
    bool matches;
};

class LineCheck : public testing::TestWithParam<LineRow>
{
};

// Calls the line check on its own, without a frame, so a failure here points at the comparison and
// not at the frame handling.
TEST_P(LineCheck, JudgesThePcSide)
{
    EXPECT_EQ(lineMatches(GetParam().module, GetParam().pc), GetParam().matches);
}

// Stop bits 1 on the module stands for one and a half, which is expected to match a PC with two.
// Parity is compared where the PC's is known: 1 against 2 is a mismatch, while an unknown parity
// passes against 2. Index 8 is 43000 baud, a rate without a termios speed code.
INSTANTIATE_TEST_SUITE_P(
    Lines, LineCheck,
    testing::Values(LineRow {"Same9600", {1, 5, 0, 0}, {9600, false, std::nullopt}, true},
                    LineRow {"Pc4800", {1, 5, 0, 0}, {4800, false, std::nullopt}, false},
                    LineRow {"PcTwoStop", {1, 5, 0, 0}, {9600, true, std::nullopt}, false},
                    LineRow {"ModuleOneAndHalf", {1, 5, 1, 0}, {9600, true, 0}, true},
                    LineRow {"Odd43000", {1, 8, 0, 1}, {43000, false, 1}, true},
                    LineRow {"ParityKnownWrong", {1, 5, 0, 1}, {9600, false, 2}, false},
                    LineRow {"ParityUnknown", {1, 5, 0, 2}, {9600, false, std::nullopt}, true}),
    [](const testing::TestParamInfo<LineRow> &row) { return std::string(row.param.name); });

// Follows the length of a character and the silence that ends a frame. The gap is 3.5 characters
// up to 19200 baud and a fixed 1.75 ms above, as Modbus RTU lays down.
TEST(LineTiming, CharacterTimeAndFrameGap)
{
    RunningLine line;
    line.baudIndex = 0; // 300
    // One start bit, eight data bits and one stop bit.
    EXPECT_DOUBLE_EQ(line.settings().bitsPerCharacter(), 10.0);
    // 10 bits at 300 baud take 10 / 300 s, which is 33333.3 microseconds.
    EXPECT_NEAR(line.settings().characterMicros(), 33333.3, 0.1);
    // 3.5 characters of 33333.3 microseconds are 116666.7, given as a whole number of
    // microseconds.
    EXPECT_EQ(line.frameGapMicros(), 116667);
    line.parity = 2;
    // A parity bit makes it 11 bits, and the second stop bit set next makes it 12.
    EXPECT_DOUBLE_EQ(line.settings().bitsPerCharacter(), 11.0);
    line.stopBits = 2;
    EXPECT_DOUBLE_EQ(line.settings().bitsPerCharacter(), 12.0);
    // Back to ten bits per character. With the parity and the second stop bit left on, 12 bits at
    // 19200 baud would give a gap of 2187.5 microseconds and not the 1823 expected below.
    line = RunningLine {};
    line.baudIndex = 6; // 19200: still 3.5 characters
    // 10 bits at 19200 baud are 520.8 microseconds, and 3.5 times that is 1822.9.
    EXPECT_EQ(line.frameGapMicros(), 1823);
    line.baudIndex = 7; // 38400: the fixed 1.75 ms
    // 3.5 characters would be about 911 microseconds here, so the fixed value has taken over.
    EXPECT_EQ(line.frameGapMicros(), 1750);
}

// The ID has to be repeatable for a given seed and still depend on it.
TEST(ModelRandomId, FixedBySeed)
{
    const ModuleModel a({}, 1234);
    const ModuleModel b({}, 1234);
    EXPECT_EQ(a.randomId(), b.randomId());
    // Some seed among a few gives another ID: the ID does depend on the seed.
    bool differs = false;
    // Tries the seeds 1 to 5. One that differs is enough, since two seeds may happen to draw the
    // same ID; the loop keeps the first difference it finds and builds no further models after it.
    for (std::uint32_t s = 1; s < 6; ++s)
        differs = differs || ModuleModel({}, s).randomId() != a.randomId();
    EXPECT_TRUE(differs);
}

// The module can send its temperature unasked, as a Modbus frame with protocol 0 and as a line of
// text with protocol 1. The test asks the model for the frame directly; when it is sent is not the
// model's part here.
TEST(ModelAutoSend, BothProtocols)
{
    ModuleSettings settings;
    settings.address = 3;
    // The address is given at construction, so the running line is station 3 at once and no
    // restart is needed.
    ModuleModel model = makeModel(settings);
    model.setTemperature(253);
    // With protocol 0 the frame looks just like the reply to a read of the temperature register:
    // station, function 3, two data bytes and the value.
    EXPECT_EQ(GetHEXString(model.autoSendFrame()), GetHEXString(withCrc({3, 3, 2, 0, 253})));
    // The protocol counts from the next frame on, unlike the line settings, which wait for a
    // restart.
    ASSERT_TRUE(model.handleFrame(withCrc({3, 6, 0, 0x10, 0, 1}), PcAt9600).reply);
    // Asks the model anew on each call, so every check below sees the temperature or fault set
    // just before it.
    const auto text = [&] {
        // Kept in a variable because both iterators have to come from the same array; two calls to
        // autoSendFrame() would give two.
        const ByteArray f = model.autoSendFrame();
        return std::string(f.begin(), f.end());
    };
    EXPECT_EQ(text(), "T=+25.3\r\n");
    model.setTemperature(-5);
    // The case where the whole degrees are zero: -5 / 10 is 0 in integer arithmetic and has no
    // sign, so the minus must be written separately.
    EXPECT_EQ(text(), "T=-0.5\r\n");
    model.setSensorFault(true);
    // A fault replaces the number, so no earlier temperature is sent while the sensor is out.
    EXPECT_EQ(text(), "T=ERR\r\n");
}

TEST(ModelWander, StaysNearItsCentre)
{
    ModuleModel model = makeModel();
    bool moved = false;
    for (int i = 0; i < 1000; ++i) {
        model.wander(250);
        EXPECT_GE(model.temperature(), 245);
        EXPECT_LE(model.temperature(), 255);
        // Remembers whether the reading ever left the centre. Without this a wander() that did
        // nothing would pass the two bounds.
        moved = moved || model.temperature() != 250;
    }
    EXPECT_TRUE(moved);
}

// scatter() draws around a given centre and must not start from the last reading. With centre 253
// and spread 20 the limits are 233 and 273, both included.
TEST(ModelScatter, DrawsWithinTheSpreadAroundTheCentreAndNeverBuildsUp)
{
    ModuleModel model = makeModel();
    // Starts beyond the range on the far side, so the first draw replaces both this and the
    // highest value.
    int lowest = 1000;
    int highest = -1000;
    for (int i = 0; i < 2000; ++i) {
        model.scatter(253, 20);
        // The type is named because std::min takes one type for both arguments, and temperature()
        // need not return int.
        lowest = std::min<int>(lowest, model.temperature());
        highest = std::max<int>(highest, model.temperature());
    }
    // Both ends are drawn, nothing beyond them: noise around 25.3, not a walk away from it.
    EXPECT_EQ(lowest, 233);
    // There are 41 possible values and 2000 draws, so both ends are expected to turn up; the fixed
    // seed keeps the outcome from changing between runs.
    EXPECT_EQ(highest, 273);
    // A spread of 0 gives the centre itself each time, even straight after wide draws.
    for (int i = 0; i < 50; ++i) {
        model.scatter(253, 0);
        EXPECT_EQ(model.temperature(), 253);
    }
}

// The same seed has to give the same series of readings and another seed a different one, which
// makes a run of the simulator repeatable.
TEST(ModelScatter, FollowsTheSeed)
{
    const auto draws = [](std::uint32_t seed) {
        // A new model on each call, so both series for seed 3 start from the same state of the
        // generator.
        ModuleModel model(ModuleSettings(), seed);
        std::vector<std::int16_t> seen;
        for (int i = 0; i < 20; ++i) {
            model.scatter(250, 30);
            seen.push_back(model.temperature());
        }
        return seen;
    };
    EXPECT_EQ(draws(3), draws(3));
    // The whole series of 20 is compared, since single draws of two seeds may well be equal.
    EXPECT_NE(draws(3), draws(4));
}

// With writes not kept, the module answers as usual but its memory stays as it was. The test
// covers the reply, the two flags, the stored settings and a restart.
TEST(ModelNoKeep, AnswersWritesAndKeepsNone)
{
    ModuleModel model = makeModel();
    model.setKeepsWrites(false);
    // A copy taken before the writes, to compare with afterwards.
    const ModuleSettings before = model.stored();
    // Station 7, offset 0xFFFD, which is -3 tenths as a signed number, and baud index 6. All are
    // in range, so nothing but the switch can keep them out of the memory.
    for (const ByteArray &write : {withCrc({1, 6, 0, 1, 0, 7}), withCrc({1, 6, 0, 4, 0xFF, 0xFD}),
                                   withCrc({1, 6, 0, 3, 0, 6})}) {
        const auto outcome = model.handleFrame(write, PcAt9600);
        ASSERT_TRUE(outcome.reply);
        EXPECT_EQ(*outcome.reply, write) << "the echo, as for a kept write";
        // The two flags tell the caller apart what happened: a value was dropped, and there is
        // nothing to save.
        EXPECT_TRUE(outcome.notKept);
        EXPECT_FALSE(outcome.settingsChanged);
    }
    EXPECT_EQ(model.stored(), before);
    EXPECT_EQ(model.readRegister(0x0004), 0);
    // A value out of range is refused as ever, and the restart runs on the memory as it was.
    EXPECT_EQ(GetHEXString(*model.handleFrame(withCrc({1, 6, 0, 1, 0, 248}), PcAt9600).reply),
              GetHEXString(withCrc({1, 0x86, 3})));
    // The restart word is no setting, so it works as before.
    EXPECT_TRUE(model.handleFrame(withCrc({1, 6, 0, 0x25, 0x5A, 0xA5}), PcAt9600).restart);
    model.restart();
    // Station and rate come from the unchanged memory; a write that had slipped through would show
    // here as station 7 or 19200 baud.
    EXPECT_EQ(model.line().address, 1);
    EXPECT_EQ(model.line().baud(), 9600);
}

// --- the memory file

TEST(StateFile, RoundTrip)
{
    // Each value set here differs from its default. A setting lost in writing or reading would
    // come back as the default and be noticed.
    ModuleSettings s;
    s.address = 17;
    s.updateTime = 300;
    s.baudIndex = 11;
    s.offset = -128;
    s.led = 1;
    s.ledFlashMode = 2;
    s.autoSend = 1;
    s.autoSendInterval = 60;
    s.protocol = 1;
    s.stopBits = 1;
    s.parity = 2;
    // First the text alone and then the same settings through a file, so a failure tells the
    // format apart from the file handling.
    const StateLoad back = parseState(formatState(s));
    ASSERT_TRUE(back.error.empty()) << back.error;
    ASSERT_TRUE(back.settings);
    EXPECT_EQ(*back.settings, s);

    const tkv::test::ScratchDir dir("tkv40-sim-test");
    ASSERT_TRUE(dir.valid());
    const std::string path = dir.file("state");
    // No settings and no error together mean that there is no file yet, whereas a damaged one
    // gives an error. A caller needs the difference to start with defaults in the first case and
    // refuse the second.
    EXPECT_FALSE(loadState(path).settings) << "a missing file is no error";
    EXPECT_TRUE(loadState(path).error.empty());
    std::string error;
    ASSERT_TRUE(saveState(path, s, error)) << error;
    const StateLoad loaded = loadState(path);
    ASSERT_TRUE(loaded.settings) << loaded.error;
    EXPECT_EQ(*loaded.settings, s);
    // access() gives 0 for a path that exists, so any other value shows that the name is free.
    EXPECT_NE(::access((path + ".tmp").c_str(), F_OK), 0) << "no temporary file left behind";
}

TEST(StateFile, MissingKeysKeepDefaults)
{
    // The text also shows what the reader accepts beyond its own output: a comment line, an empty
    // line and spaces around the equals sign.
    const StateLoad load = parseState("# hand-made\n\naddress = 9\n");
    ASSERT_TRUE(load.settings) << load.error;
    ModuleSettings expected;
    expected.address = 9;
    EXPECT_EQ(*load.settings, expected);
}

// A memory file's text that must be refused.
struct DamagedRow : tkv::test::NamedRow
{
    const char *text;
};

class DamagedState : public testing::TestWithParam<DamagedRow>
{
};

// A damaged file gives no settings at all, not the ones read before the fault, together with a
// message that fits on one line.
TEST_P(DamagedState, IsAnErrorWithOneLine)
{
    const StateLoad load = parseState(GetParam().text);
    EXPECT_FALSE(load.settings);
    EXPECT_FALSE(load.error.empty());
    EXPECT_EQ(load.error.find('\n'), std::string::npos);
}

// The numbers lie just or far outside what a setting takes: index 12 is one past the highest, 11,
// offset 200 is above 127, and 99999999999 does not fit into 32 bits. A key given twice is refused
// even though both values are good.
INSTANTIATE_TEST_SUITE_P(Texts, DamagedState,
                         testing::Values(DamagedRow {"NoEquals", "address 9\n"},
                                         DamagedRow {"UnknownKey", "colour=3\n"},
                                         DamagedRow {"RepeatedKey", "led=1\nled=0\n"},
                                         DamagedRow {"NotANumber", "baud-index=fast\n"},
                                         DamagedRow {"Empty value", "led=\n"},
                                         DamagedRow {"OutOfRange", "baud-index=12\n"},
                                         DamagedRow {"OffsetOutOfRange", "offset=200\n"},
                                         DamagedRow {"NegativeUnsigned", "address=-1\n"},
                                         DamagedRow {"HugeNumber", "address=99999999999\n"},
                                         DamagedRow {"ControlCharacter", "led=1\x01\n"}),
                         [](const testing::TestParamInfo<DamagedRow> &row) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so the row \"Empty value\" is listed as Empty_value.
                             std::string name = row.param.name;
                             for (auto &c : name)
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

TEST(StateFile, EmbeddedNulIsDamage)
{
    // The length is given because the text has a zero byte inside: built from the pointer alone,
    // the string would end after the 6 characters of the good line. The 9 covers those and the
    // three bytes after them.
    const StateLoad load = parseState(std::string("led=1\n\0\x01\x02", 9));
    EXPECT_FALSE(load.settings);
    EXPECT_FALSE(load.error.empty());
}

// A link planted where a fixed temporary name would be must not redirect the save: the state
// lands in the file itself and the link's target stays as it was.
TEST(StateFile, SaveFollowsNoLinkPlantedBesideTheFile)
{
    const tkv::test::ScratchDir dir("tkv40-sim-test");
    ASSERT_TRUE(dir.valid());
    const std::string path = dir.file("state");
    const std::string victim = dir.file("victim");
    const std::string missingVictim = dir.file("created-through-the-link");
    // The stream is a temporary, closed at the end of the statement, so the text is in the file
    // before the save.
    std::ofstream(victim) << "precious\n";
    // The planted link has the state file's name with .tmp added and points at a file with known
    // contents.
    ASSERT_EQ(::symlink(victim.c_str(), (path + ".tmp").c_str()), 0);
    ModuleSettings s;
    s.address = 42;
    std::string error;
    ASSERT_TRUE(saveState(path, s, error)) << error;

    std::ifstream victimIn(victim);
    // The extra parentheses keep this from being read as the declaration of a function. The empty
    // braces are the end iterator.
    std::string victimText((std::istreambuf_iterator<char>(victimIn)), {});
    EXPECT_EQ(victimText, "precious\n");
    struct stat st
    {
    };
    // lstat() looks at the entry itself, so a link left in the file's place would be seen as one;
    // stat() would follow it and report a regular file.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the state file is a file, not a link";
    const StateLoad loaded = loadState(path);
    ASSERT_TRUE(loaded.settings) << loaded.error;
    EXPECT_EQ(loaded.settings->address, 42);

    // A dangling link is not followed to create its target either.
    ASSERT_EQ(::unlink((path + ".tmp").c_str()), 0);
    // The same name again, now pointing at a file that does not exist, which an open that creates
    // files would bring into being through the link.
    ASSERT_EQ(::symlink(missingVictim.c_str(), (path + ".tmp").c_str()), 0);
    ASSERT_TRUE(saveState(path, s, error)) << error;
    EXPECT_NE(::access(missingVictim.c_str(), F_OK), 0);
    // Only the state file, the victim and the planted link are in the folder: no temporary
    // file is left behind.
    int entries = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    // The iterator leaves out the entries for the folder itself and its parent, so exactly three
    // names remain.
    EXPECT_EQ(entries, 3);
}

// The memory file holds a few hundred bytes: 64 KiB is the most that is read.
TEST(StateFile, SizeBound)
{
    const tkv::test::ScratchDir dir("tkv40-sim-test");
    ASSERT_TRUE(dir.valid());
    const std::string atBound = dir.file("at-bound");
    const std::string pastBound = dir.file("past-bound");
    const std::string body = "address=9\n";
    // The file is to be exactly 65536 bytes: 65525 of padding, one line break and the 10 bytes of
    // the address line. The padding is all '#', which makes it a comment.
    const std::string padding(64 * 1024 - body.size() - 1, '#');
    std::ofstream(atBound) << padding << '\n' << body;
    // One more '#' makes 65537 bytes. The text is otherwise as good as the first, so its size
    // alone can be the reason for refusing it.
    std::ofstream(pastBound) << padding << "#\n" << body;
    const StateLoad at = loadState(atBound);
    ASSERT_TRUE(at.settings) << at.error;
    // The address stands at the very end, so this shows that the file was read to its last line.
    EXPECT_EQ(at.settings->address, 9);
    const StateLoad past = loadState(pastBound);
    EXPECT_FALSE(past.settings);
    EXPECT_NE(past.error.find("64 KiB"), std::string::npos) << past.error;
}

// --- the command line

TEST(SimOptions, GoodLines)
{
    // One command line with the forms mixed: values as the next word and after an equals sign,
    // flags, and a repeated option whose faults add up. The temperature shows that a value may
    // start with a minus and is not taken for another option.
    const ParsedOptions p = parseOptions({"--link",
                                          "/tmp/x",
                                          "--address",
                                          "7",
                                          "--baud",
                                          "43000",
                                          "--stop-bits",
                                          "2",
                                          "--parity=odd",
                                          "--seed",
                                          "9",
                                          "--turnaround",
                                          "12",
                                          "--temperature",
                                          "-3.5",
                                          "--fault",
                                          "drop=0.25",
                                          "--fault",
                                          "delay=40",
                                          "--fault",
                                          "echo",
                                          "--log",
                                          "--sensor-fault"});
    ASSERT_TRUE(p.error.empty()) << p.error;
    const Options &o = p.options;
    EXPECT_EQ(o.link, "/tmp/x");
    EXPECT_EQ(o.address, 7);
    // The rate is given in baud and kept as the index the module's register uses: 43000 is 8.
    EXPECT_EQ(o.baudIndex, 8);
    EXPECT_EQ(o.stopBits, 2);
    EXPECT_EQ(o.parity, 1);
    EXPECT_EQ(o.seed, 9u);
    // Given in milliseconds and kept in microseconds, as is the delay fault below: 12 becomes
    // 12000 and 40 becomes 40000.
    EXPECT_EQ(o.turnaround, 12'000);
    // Kept in tenths of a degree, so -3.5 becomes -35.
    EXPECT_EQ(o.temperature, -35);
    EXPECT_DOUBLE_EQ(o.faults.dropFraction, 0.25);
    EXPECT_EQ(o.faults.extraDelay, 40'000);
    EXPECT_TRUE(o.faults.echoRequest);
    EXPECT_TRUE(o.log);
    EXPECT_TRUE(o.sensorFault);
}

// The parameter is a whole command line. The cases have no names of their own and are listed by
// number.
class BadOption : public testing::TestWithParam<std::vector<std::string>>
{
};

// Any refusal must come with a message of one line, even when the word it names has line breaks in
// it.
TEST_P(BadOption, IsRefusedWithOneLine)
{
    const ParsedOptions p = parseOptions(GetParam());
    EXPECT_FALSE(p.error.empty());
    EXPECT_EQ(p.error.find('\n'), std::string::npos);
}

// The rows cover unknown options, missing values, values for flags that take none, numbers outside
// their range and text that is no plain decimal number. \"--s\" is refused because it fits several
// names, such as --seed and --state, and --link and --device exclude each other.
INSTANTIATE_TEST_SUITE_P(
    Lines, BadOption,
    testing::Values(
        std::vector<std::string> {"--bogus"}, std::vector<std::string> {"--baud", "1234"},
        std::vector<std::string> {"--baud"}, std::vector<std::string> {"--address", "0"},
        std::vector<std::string> {"--address", "248"}, std::vector<std::string> {"--address", "1x"},
        std::vector<std::string> {"--stop-bits", "3"},
        std::vector<std::string> {"--parity", "mark"}, std::vector<std::string> {"--seed", "-1"},
        std::vector<std::string> {"--turnaround", "-5"},
        std::vector<std::string> {"--temperature", "warm"},
        std::vector<std::string> {"--fault", "melt"},
        std::vector<std::string> {"--fault", "drop=2"},
        std::vector<std::string> {"--fault", "delay"}, std::vector<std::string> {"--log=yes"},
        std::vector<std::string> {"--fault", "nokeep=1"},
        std::vector<std::string> {"--wander", "-0.5"},
        std::vector<std::string> {"--wander", "100.1"},
        std::vector<std::string> {"--wander", "much"}, std::vector<std::string> {"--wander"},
        std::vector<std::string> {"--link", "/a", "--device", "/b"},
        // Too large for any integer type: refused, not wrapped around.
        std::vector<std::string> {"--baud", "9601111111111111110"},
        std::vector<std::string> {"--seed", "99999999999999999999999"},
        std::vector<std::string> {"--temperature", "1.5.0"},
        std::vector<std::string> {"--temperature", "1..5"},
        std::vector<std::string> {"--temperature", "2e1"},
        std::vector<std::string> {"--temperature", "inf"},
        std::vector<std::string> {"--temperature", "-"},
        std::vector<std::string> {"--temperature", "."},
        std::vector<std::string> {"--temperature", "+5"},
        std::vector<std::string> {"--fault", "drop=0.5.1"},
        std::vector<std::string> {"--version=1"}, std::vector<std::string> {"--link"},
        std::vector<std::string> {"--link="}, std::vector<std::string> {"stray"},
        // Too large for a double: refused, not taken for a value too near zero.
        std::vector<std::string> {"--temperature", "1" + std::string(400, '0')},
        std::vector<std::string> {"--temperature", "-9" + std::string(400, '9') + ".5"},
        std::vector<std::string> {"--fault", "drop=-1" + std::string(400, '0')},
        std::vector<std::string> {"--fault", "crc=2" + std::string(400, '0')},
        // Words with line breaks are named in the message without breaking its line.
        std::vector<std::string> {"u\nu"}, std::vector<std::string> {"--address", "1\n2"},
        std::vector<std::string> {"--bogus\r\n"}, std::vector<std::string> {"--fault", "x\ny"},
        std::vector<std::string> {"--log", "stray"},
        // A prefix of more than one option.
        std::vector<std::string> {"--s", "1"}, std::vector<std::string> {"-x"}));

// A temperature as typed and the tenths it must become.
struct TemperatureRow : tkv::test::NamedRow
{
    const char *text;
    std::int16_t tenths;
};

class TemperatureText : public testing::TestWithParam<TemperatureRow>
{
};

// The number is rounded to the nearest tenth and not cut off: 21.26 is 212.6 tenths and becomes
// 213.
TEST_P(TemperatureText, ReadsAsTheNearestTenth)
{
    const ParsedOptions p = parseOptions({"--temperature", GetParam().text});
    ASSERT_TRUE(p.error.empty()) << p.error;
    EXPECT_EQ(p.options.temperature, GetParam().tenths);
}

// More than 400 digits, yet the value is practically 0. Both strings stand at namespace scope
// because the rows keep pointers into them and not copies.
const std::string LongFraction = "0." + std::string(400, '0') + "25";
// So close to 1 that the nearest tenth is 1.0, or 10 tenths.
const std::string LongNearOne = "0.9" + std::string(400, '9');

// The lower limit tried, -3000 degrees, is -30000 tenths and still fits the 16-bit field, whose
// lowest value is -32768.
INSTANTIATE_TEST_SUITE_P(Values, TemperatureText,
                         testing::Values(TemperatureRow {{"Whole"}, "25", 250},
                                         TemperatureRow {{"Negative"}, "-3.5", -35},
                                         TemperatureRow {{"TrailingPoint"}, "3.", 30},
                                         TemperatureRow {{"LeadingPoint"}, ".5", 5},
                                         TemperatureRow {{"HundredthsRound"}, "21.26", 213},
                                         TemperatureRow {{"LongFraction"}, LongFraction.c_str(), 0},
                                         TemperatureRow {{"LongNines"}, LongNearOne.c_str(), 10},
                                         TemperatureRow {{"Limit"}, "-3000", -30000}),
                         [](const auto &row) { return std::string(row.param.name); });

// The wander is optional: leaving it out gives no value, while a given 0 is a value. A plain
// number could not tell the two apart.
TEST(SimOptions, WanderInTenthsAndTheNoKeepFault)
{
    const ParsedOptions p = parseOptions({"--wander", "2.5", "--fault", "nokeep"});
    ASSERT_TRUE(p.error.empty()) << p.error;
    EXPECT_EQ(p.options.wander, 25);
    EXPECT_TRUE(p.options.faults.noKeep);
    EXPECT_FALSE(parseOptions({}).options.wander);
    EXPECT_FALSE(parseOptions({}).options.faults.noKeep);
    EXPECT_EQ(parseOptions({"--wander=0"}).options.wander, 0);
}

TEST(SimOptions, HelpAndVersionAreFlags)
{
    EXPECT_TRUE(parseOptions({"--help"}).options.help);
    EXPECT_TRUE(parseOptions({"-h"}).options.help);
    const ParsedOptions version = parseOptions({"--version"});
    // Asking for the version is no error, and it does not turn on the help either.
    EXPECT_TRUE(version.error.empty());
    EXPECT_TRUE(version.options.version);
    EXPECT_FALSE(version.options.help);
}

// A name may be shortened as long as it fits one option: \"--addr\" is enough for --address. The
// lone \"--\" at the end closes the options and is not itself a stray word.
TEST(SimOptions, ValueAfterEqualsOrAsNextWordAndUniquePrefixes)
{
    const ParsedOptions p = parseOptions({"--addr=12", "--baud", "300", "--link=/tmp/y", "--"});
    ASSERT_TRUE(p.error.empty()) << p.error;
    EXPECT_EQ(p.options.address, 12);
    EXPECT_EQ(p.options.baudIndex, 0);
    EXPECT_EQ(p.options.link, "/tmp/y");
}

TEST(SimOptions, HelpNamesEveryOption)
{
    const std::string help = usageText();
    // The names come from the parser's own list, so an option added there without a line in the
    // help fails here. The space after the name keeps it from being found as the start of a longer
    // one.
    for (const std::string &name : longOptionNames())
        EXPECT_NE(help.find("--" + name + " "), std::string::npos) << name;
    EXPECT_NE(help.find("-h, --help"), std::string::npos);
}

TEST(SimOptions, EachParseStartsAfresh)
{
    // getopt keeps its place between calls; a second parse must not start where the first
    // stopped, nor keep the first one's values.
    ASSERT_FALSE(parseOptions({"--address", "1", "--bogus"}).error.empty());
    // The first call stopped at its third word with address 1 already read, so either kind of
    // leftover would show in this second one.
    const ParsedOptions p = parseOptions({"--address", "9"});
    ASSERT_TRUE(p.error.empty()) << p.error;
    EXPECT_EQ(p.options.address, 9);
    EXPECT_FALSE(p.options.log);
}

} // namespace
