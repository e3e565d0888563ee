// The line's timing against values worked out by hand, the default line against the catalogue's
// factory values, and the names and register values of parity and stop bits.

#include "LineSettings.h"
#include "NamedRow.h"
#include "RtuFrame.h"

#include <gtest/gtest.h>

namespace {

using tkv::rtu::LineSettings;
using tkv::rtu::Parity;
using tkv::rtu::StopBits;

struct TimingRow : tkv::test::NamedRow
{
    LineSettings line;
    double bits;
    double characterMicros;
    double silenceMicros;
    // A read of one register: 8 request and 7 reply characters with the silence between them.
    int readExchangeMs;
    int defaultTimeoutMs;
};

class LineTiming : public testing::TestWithParam<TimingRow>
{
};

TEST_P(LineTiming, MatchesTheWorkedValues)
{
    const TimingRow &row = GetParam();
    const ByteArray read = tkv::rtu::readHoldingRequest(1, 0, 1);
    EXPECT_DOUBLE_EQ(row.line.bitsPerCharacter(), row.bits);
    EXPECT_NEAR(row.line.characterMicros(), row.characterMicros, 0.001);
    EXPECT_NEAR(row.line.frameSilenceMicros(), row.silenceMicros, 0.001);
    EXPECT_EQ(tkv::rtu::replyWaitMs(read, row.line, 0), row.readExchangeMs);
    EXPECT_EQ(tkv::rtu::defaultTimeoutMs(read, row.line), row.defaultTimeoutMs);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, LineTiming,
    testing::Values(
        // 10 bits at 1200 baud: 8333.333 us a character, 3.5 of them 29166.667 us;
        // 15 characters 125 ms, with the silence 154.2 ms: 155 ms, and 100 ms of margin.
        TimingRow {
            "At1200", {1200, Parity::None, StopBits::One}, 10, 8333.333, 29166.667, 155, 255},
        // 1041.667 us a character, 3645.833 us of silence: 15625 + 3646 us, 20 ms.
        TimingRow {"At9600", {9600, Parity::None, StopBits::One}, 10, 1041.667, 3645.833, 20, 120},
        // The last rate that waits 3.5 characters: 1822.917 us, more than 1.75 ms anyway.
        TimingRow {"At19200", {19200, Parity::None, StopBits::One}, 10, 520.833, 1822.917, 10, 110},
        // 11 bits (even parity) at 38400: 286.458 us a character; 3.5 of them would be
        // 1002.6 us, but above 19200 baud the silence is 1.75 ms: 4296.9 + 1750 us, 7 ms.
        TimingRow {"At38400Even", {38400, Parity::Even, StopBits::One}, 11, 286.458, 1750, 7, 107},
        // 86.806 us a character; 1302.1 + 1750 us, 4 ms (3.5 characters would make it 2 ms).
        TimingRow {"At115200", {115200, Parity::None, StopBits::One}, 10, 86.806, 1750, 4, 104},
        // 12 bits at 300 baud: 40 ms a character, 140 ms of silence; 600 + 140 ms.
        TimingRow {
            "At300EvenTwoStop", {300, Parity::Even, StopBits::Two}, 12, 40000, 140000, 740, 840},
        // 7 data bits, odd parity, 1.5 stop bits: 10.5 bits, 1093.75 us a character at 9600.
        TimingRow {"SevenOddOneAndAHalf",
                   {9600, Parity::Odd, StopBits::OneAndHalf, 7},
                   10.5,
                   1093.75,
                   3828.125,
                   21,
                   121}),
    [](const testing::TestParamInfo<TimingRow> &row) { return std::string(row.param.name); });

TEST(LineSettings, TheDefaultIsANewModulesLineFromTheCatalogue)
{
    const auto &c = tkv::catalogue::tkv40();
    namespace reg = tkv::catalogue::reg;
    const auto factory = tkv::rtu::lineOfRegisters(c.byAddress(reg::Baud)->factoryValue,
                                                   c.byAddress(reg::StopBits)->factoryValue,
                                                   c.byAddress(reg::Parity)->factoryValue);
    ASSERT_TRUE(factory);
    EXPECT_EQ(LineSettings {}, *factory);
    EXPECT_EQ(tkv::rtu::formatName(LineSettings {}), "8N1");
    EXPECT_EQ(LineSettings {}.baud, 9600);
}

TEST(LineSettings, NamesAndRegisterValuesAreTheCataloguesListEntries)
{
    const auto &c = tkv::catalogue::tkv40();
    for (const tkv::catalogue::ListEntry &e : c.byAddress(tkv::catalogue::reg::Parity)->entries) {
        const auto parity = tkv::rtu::parityNamed(e.name);
        ASSERT_TRUE(parity) << e.name;
        EXPECT_EQ(tkv::rtu::parityRegister(*parity), e.value) << e.name;
        EXPECT_STREQ(tkv::rtu::parityName(*parity), e.name);
    }
    for (const tkv::catalogue::ListEntry &e : c.byAddress(tkv::catalogue::reg::StopBits)->entries) {
        const auto stopBits = tkv::rtu::stopBitsNamed(e.name);
        ASSERT_TRUE(stopBits) << e.name;
        EXPECT_EQ(tkv::rtu::stopBitsRegister(*stopBits), e.value) << e.name;
    }
    for (const char *name : {"EVEN", "Even", "mark", "", "1.0", "3"}) {
        EXPECT_FALSE(tkv::rtu::parityNamed(name)) << name;
        EXPECT_FALSE(tkv::rtu::stopBitsNamed(name)) << name;
    }
    // Odd is 1 and even 2 in the module's register, the other way round from their order in
    // Modbus's own texts; a line read back from registers keeps them apart.
    EXPECT_EQ(tkv::rtu::lineOfRegisters(8, 1, 1)->parity, Parity::Odd);
    EXPECT_EQ(tkv::rtu::lineOfRegisters(8, 1, 1)->baud, 43000);
    EXPECT_EQ(tkv::rtu::lineOfRegisters(8, 1, 1)->stopBits, StopBits::OneAndHalf);
    EXPECT_FALSE(tkv::rtu::lineOfRegisters(12, 0, 0)) << "no 13th rate";
    EXPECT_FALSE(tkv::rtu::lineOfRegisters(5, 3, 0));
    EXPECT_FALSE(tkv::rtu::lineOfRegisters(5, 0, -1));
    EXPECT_EQ(tkv::rtu::formatName({9600, Parity::Odd, StopBits::OneAndHalf}), "8O1.5");
    EXPECT_EQ(tkv::rtu::formatName({9600, Parity::Even, StopBits::Two, 7}), "7E2");
}

} // namespace
