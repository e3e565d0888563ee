#include "Codec.h"

#include <gtest/gtest.h>

namespace {

ByteArray hex(const std::string &text)
{
    bool ok = false;
    ByteArray bytes = GetByteArrForHexString(text, " ", &ok);
    EXPECT_TRUE(ok) << text;
    return bytes;
}

struct CrcCase
{
    const char *name;
    ByteArray data;
    std::uint8_t crcL;
    std::uint8_t crcH;
};

// Where the expected values come from:
// - "123456789": the published check value of CRC-16/MODBUS, 0x4B37 (Greg Cook's catalogue of
//   parametrised CRC algorithms).
// - the Modbus frames: computed with pymodbus 3.0 (Debian's python3-pymodbus,
//   pymodbus.utilities.computeCRC), an implementation written outside this project; they agree
//   with the frames of the module's documentation (01 03 00 00 00 01 84 0A, 01 06 00 06 00 01
//   A8 0B, 00 03 00 00 00 05 84 18).
// - no bytes: the initial value 0xFFFF untouched.
const CrcCase crcCases[] = {
    { "CheckValue123456789", { '1', '2', '3', '4', '5', '6', '7', '8', '9' }, 0x37, 0x4B },
    { "ReadTemperatureStation1", { 0x01, 0x03, 0x00, 0x00, 0x00, 0x01 }, 0x84, 0x0A },
    { "BroadcastProbeFiveRegisters", { 0x00, 0x03, 0x00, 0x00, 0x00, 0x05 }, 0x84, 0x18 },
    { "WriteLedOnStation1", { 0x01, 0x06, 0x00, 0x06, 0x00, 0x01 }, 0xA8, 0x0B },
    { "WriteInterval300Station1", { 0x01, 0x06, 0x00, 0x0F, 0x01, 0x2C }, 0xB9, 0x84 },
    { "ReadTemperatureStation2C", { 0x2C, 0x03, 0x00, 0x00, 0x00, 0x01 }, 0x82, 0x77 },
    { "ReplyMinusHalfDegree", { 0x01, 0x03, 0x02, 0xFF, 0xFB }, 0xB8, 0x37 },
    { "Reply25Degrees", { 0x01, 0x03, 0x02, 0x00, 0xFA }, 0x38, 0x07 },
    { "NoBytes", {}, 0xFF, 0xFF },
};

TEST(GetCRC, MatchesIndependentVectors)
{
    for (const CrcCase &c : crcCases) {
        std::uint8_t lo = 0;
        std::uint8_t hi = 0;
        GetCRC(c.data, static_cast<std::int16_t>(c.data.size()), lo, hi);
        EXPECT_EQ(lo, c.crcL) << c.name;
        EXPECT_EQ(hi, c.crcH) << c.name;
    }
}

TEST(GetCRC, CoversOnlyTheFirstNumsBytesAndMayWriteIntoTheFrame)
{
    // The request is built in place: the CRC of the first 6 bytes lands in elements 6 and 7.
    ByteArray frame = { 0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x55, 0x66 };
    GetCRC(frame, 6, frame[6], frame[7]);
    EXPECT_EQ(frame, hex("01 03 00 00 00 01 84 0A"));

    std::uint8_t lo = 0;
    std::uint8_t hi = 0;
    GetCRC(frame, 0, lo, hi);
    EXPECT_EQ(lo, 0xFF);
    EXPECT_EQ(hi, 0xFF);
    GetCRC(frame, -5, lo, hi);
    EXPECT_EQ(lo, 0xFF);
    EXPECT_EQ(hi, 0xFF);
    // Beyond the array: the whole array, never past its end.
    std::uint8_t lo2 = 0;
    std::uint8_t hi2 = 0;
    GetCRC(frame, 1000, lo, hi);
    GetCRC(frame, 8, lo2, hi2);
    EXPECT_EQ(lo, lo2);
    EXPECT_EQ(hi, hi2);
}

TEST(CheckCRC, AcceptsOnlyFramesEndingInTheirCrc)
{
    const ByteArray good = hex("01 03 00 00 00 01 84 0A");
    const ByteArray swapped = hex("01 03 00 00 00 01 0A 84");
    std::uint8_t lo = 0;
    std::uint8_t hi = 0;
    GetCRC({ 0x01 }, 1, lo, hi);
    const ByteArray threeBytes = { 0x01, lo, hi };

    struct Case
    {
        const char *name;
        ByteArray data;
        int nums;
        bool expected;
    } cases[] = {
        { "GoodFrame", good, 8, true },
        { "SwappedCrcBytes", swapped, 8, false },
        { "TwoBytes", good, 2, false },
        { "NoBytes", {}, 0, false },
        { "ThreeBytesCrcOfFirstByte", threeBytes, 3, true },
        { "NumsBeyondTheArray", good, 9, false },
        { "DamagedLastByte", hex("01 03 02 00 FA 38 06"), 7, false },
        { "ExceptionReply", hex("01 83 02 C0 F1"), 5, true },
    };
    for (const Case &c : cases)
        EXPECT_EQ(CheckCRC(c.data, static_cast<std::int16_t>(c.nums)), c.expected) << c.name;
}

TEST(GetHEXString, TwoUpperCaseDigitsSingleSpaces)
{
    EXPECT_EQ(GetHEXString({ 0x01, 0x0A, 0xFF }), "01 0A FF");
    EXPECT_EQ(GetHEXString({ 0x00 }), "00");
    EXPECT_EQ(GetHEXString({}), "");
    EXPECT_EQ(GetHEXString(hex("00 03 00 00 00 05 84 18")), "00 03 00 00 00 05 84 18");
}

TEST(GetByteArrForHexString, ReadsEveryPart)
{
    struct Case
    {
        const char *name;
        std::string text;
        std::string delimiter;
        ByteArray expected;
        bool ok;
    } cases[] = {
        { "ProbeText", "00 03 00 00 00 05", " ", { 0, 3, 0, 0, 0, 5 }, true },
        { "SpacesAtBothEnds", "   00 03 00 00 00 05  ", " ", { 0, 3, 0, 0, 0, 5 }, true },
        { "OnePart", "7F", " ", { 0x7F }, true },
        { "OneDigitAndLowerCase", "a ff 0", " ", { 0x0A, 0xFF, 0x00 }, true },
        { "LongDelimiter", "01--02--03", "--", { 1, 2, 3 }, true },
        { "DelimiterIsCaseSensitive", "01x02X03", "x", { 1, 0 }, false },
        { "TwoDelimitersInARow", "01  02", " ", { 1, 0, 2 }, false },
        { "EmptyText", "", " ", { 0 }, false },
        { "OnlySpaces", "    ", " ", { 0 }, false },
        { "NotAHexDigit", "01 G2 03", " ", { 1, 0, 3 }, false },
        { "ByteAboveFF", "01 100", " ", { 1, 0 }, false },
        { "SignIsNoDigit", "-1", " ", { 0 }, false },
        { "TabsAreNotTrimmed", "\t01", " ", { 0 }, false },
    };
    for (const Case &c : cases) {
        bool ok = !c.ok;
        EXPECT_EQ(GetByteArrForHexString(c.text, c.delimiter, &ok), c.expected) << c.name;
        EXPECT_EQ(ok, c.ok) << c.name;
    }
    // The flag is optional.
    EXPECT_EQ(GetByteArrForHexString("01 02", " "), ByteArray({ 1, 2 }));
}

TEST(InitArrLong, ReadsEveryPart)
{
    struct Case
    {
        const char *name;
        std::string text;
        std::vector<std::int32_t> expected;
        bool ok;
    } cases[] = {
        { "ScanRates",
          "300,600,1200,2400,4800,9600,19200,38400,56000,57600,115200",
          { 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600, 115200 },
          true },
        { "Negative", "-5,0,7", { -5, 0, 7 }, true },
        { "Limits", "2147483647,-2147483648", { 2147483647, -2147483647 - 1 }, true },
        { "TooLarge", "2147483648,1", { 0, 1 }, false },
        { "TooSmall", "-2147483649", { 0 }, false },
        { "ManyDigits", "99999999999999999999999", { 0 }, false },
        { "EmptyText", "", { 0 }, false },
        { "TwoCommasInARow", "1,,2", { 1, 0, 2 }, false },
        { "PartsAreNotTrimmed", "1, 2", { 1, 0 }, false },
        { "LoneMinus", "-", { 0 }, false },
        { "NotADigit", "12a", { 0 }, false },
    };
    for (const Case &c : cases) {
        bool ok = !c.ok;
        EXPECT_EQ(initArr_Long(c.text, &ok), c.expected) << c.name;
        EXPECT_EQ(ok, c.ok) << c.name;
    }
}

} // namespace
