/*
 * Checks the codec's CRC, frame and text functions against fixed tables of named cases. The tests
 * build or parse data with one function and compare the whole result, and the case name is printed
 * with a mismatch. Several tests feed one function's result to another: text becomes bytes through
 * hex(), bytes get a CRC, and the finished frame goes back to text or into CheckCRC. The malformed
 * inputs have an expected result too, so the tables also record what the functions return when
 * they refuse something.
 */
#include "Codec.h"

#include <cfenv>
#include <cmath>

#include <gtest/gtest.h>

namespace {

// Uses the parser under test to make byte arrays from readable text. A parse that fails is
// reported with its text, but the bytes are still returned and the calling test goes on, so one
// bad literal can cause a second mismatch further down.
ByteArray hex(const std::string &text)
{
    bool ok = false;
    ByteArray bytes = GetByteArrForHexString(text, " ", &ok);
    EXPECT_TRUE(ok) << text;
    return bytes;
}

// The CRC is kept as two bytes in the order in which they follow the data: 0x4B37 becomes crcL
// 0x37 and crcH 0x4B.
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
// - the Modbus frames: built by pymodbus 3.0 (Debian's python3-pymodbus), an implementation
//   written outside this project, with `/usr/bin/python3 tests/codec/independent_frames.py`;
//   they agree with the frames of the module's documentation (01 03 00 00 00 01 84 0A,
//   01 06 00 06 00 01 A8 0B, 00 03 00 00 00 05 84 18).
// - no bytes: the initial value 0xFFFF untouched.
const CrcCase crcCases[] = {
    {"CheckValue123456789", {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0x37, 0x4B},
    {"ReadTemperatureStation1", {0x01, 0x03, 0x00, 0x00, 0x00, 0x01}, 0x84, 0x0A},
    {"BroadcastProbeFiveRegisters", {0x00, 0x03, 0x00, 0x00, 0x00, 0x05}, 0x84, 0x18},
    {"WriteLedOnStation1", {0x01, 0x06, 0x00, 0x06, 0x00, 0x01}, 0xA8, 0x0B},
    {"WriteInterval300Station1", {0x01, 0x06, 0x00, 0x0F, 0x01, 0x2C}, 0xB9, 0x84},
    {"ReadTemperatureStation2C", {0x2C, 0x03, 0x00, 0x00, 0x00, 0x01}, 0x82, 0x77},
    {"ReplyMinusHalfDegree", {0x01, 0x03, 0x02, 0xFF, 0xFB}, 0xB8, 0x37},
    {"Reply25Degrees", {0x01, 0x03, 0x02, 0x00, 0xFA}, 0x38, 0x07},
    {"NoBytes", {}, 0xFF, 0xFF},
};

TEST(GetCRC, MatchesIndependentVectors)
{
    for (const CrcCase &c : crcCases) {
        std::uint8_t lo = 0;
        std::uint8_t hi = 0;
        // The count parameter is a signed 16-bit number, hence the cast; the longest entry here
        // has nine bytes.
        GetCRC(c.data, static_cast<std::int16_t>(c.data.size()), lo, hi);
        EXPECT_EQ(lo, c.crcL) << c.name;
        EXPECT_EQ(hi, c.crcH) << c.name;
    }
}

TEST(AppendCRC, AppendsTheIndependentVectorsLowByteFirst)
{
    for (const CrcCase &c : crcCases) {
        ByteArray frame = c.data;
        AppendCRC(frame);
        ByteArray expected = c.data;
        expected.push_back(c.crcL);
        expected.push_back(c.crcH);
        // Comparing whole arrays also shows that the bytes before the CRC are left as they were.
        EXPECT_EQ(frame, expected) << c.name;
    }
    // Beyond the 32767 bytes that GetCRC's count can name, the whole frame is still covered: a
    // change at its end changes the CRC.
    ByteArray longFrame(40000, 0x55);
    // The two frames differ in the lowest bit of element 39999 alone, 0x55 against 0x54. If the
    // CRC stopped at 32767 bytes, both would get the same one.
    ByteArray changedAtTheEnd = longFrame;
    changedAtTheEnd.back() ^= 1;
    AppendCRC(longFrame);
    AppendCRC(changedAtTheEnd);
    // After AppendCRC the arrays have 40002 elements, and the last two, 40000 and 40001, hold the
    // CRC.
    EXPECT_NE(ByteArray(longFrame.end() - 2, longFrame.end()),
              ByteArray(changedAtTheEnd.end() - 2, changedAtTheEnd.end()));
}

// Whole frames as pymodbus's RTU framer puts them on the line, pasted from the output of
// `/usr/bin/python3 tests/codec/independent_frames.py` (command text | frame).
struct FrameCase
{
    const char *name;
    std::string command;
    std::string frame;
};

const FrameCase frameCases[] = {
    {"ReadTemperatureStation1", "01 03 00 00 00 01", "01 03 00 00 00 01 84 0A"},
    {"BroadcastProbeFiveRegisters", "00 03 00 00 00 05", "00 03 00 00 00 05 84 18"},
    {"WriteLedOnStation1", "01 06 00 06 00 01", "01 06 00 06 00 01 A8 0B"},
    {"WriteInterval300Station1", "01 06 00 0F 01 2C", "01 06 00 0F 01 2C B9 84"},
    {"ReadTemperatureStation2C", "2C 03 00 00 00 01", "2C 03 00 00 00 01 82 77"},
    {"WriteRestartGuardStation1", "01 06 00 25 5A A5", "01 06 00 25 5A A5 62 DA"},
    {"WriteOffsetMinus10Station1", "01 06 00 04 FF F6", "01 06 00 04 FF F6 09 BD"},
    {"ReadRandomIdStationF7", "F7 03 00 21 00 01", "F7 03 00 21 00 01 C0 96"},
    {"ReadParityStationFF", "FF 03 00 23 00 01", "FF 03 00 23 00 01 60 1E"},
    {"ReplyMinusHalfDegree", "01 03 02 FF FB", "01 03 02 FF FB B8 37"},
    {"Reply25Degrees", "01 03 02 00 FA", "01 03 02 00 FA 38 07"},
    {"ReplySensorFaultStation1", "01 03 02 F8 00", "01 03 02 F8 00 FB 84"},
    {"ProbeReplyFiveRegisters", "01 03 0A 00 FA 00 01 00 05 00 05 00 00",
     "01 03 0A 00 FA 00 01 00 05 00 05 00 00 92 D3"},
};

TEST(Frames, BuiltAsAnIndependentModbusImplementationBuildsThem)
{
    for (const FrameCase &c : frameCases) {
        // Built the way the window builds a request: lengthen by two, CRC into the new elements.
        ByteArray built = hex(c.command);
        // Taken before the resize, because n is both the number of bytes to cover and the index of
        // the first CRC element. For a six-byte command n is 6 and the CRC goes into elements 6
        // and 7.
        const auto n = static_cast<std::int16_t>(built.size());
        built.resize(built.size() + 2);
        // The two outputs are references into the same array that is read. The resize has to come
        // first: it may move the storage, and elements n and n + 1 do not exist before it.
        GetCRC(built, n, built[std::size_t(n)], built[std::size_t(n) + 1]);
        // Compared as text, so a mismatch prints readable hex and GetHEXString is exercised on the
        // way.
        EXPECT_EQ(GetHEXString(built), c.frame) << c.name;

        const ByteArray frame = hex(c.frame);
        const auto length = static_cast<std::int16_t>(frame.size());
        EXPECT_TRUE(CheckCRC(frame, length)) << c.name;
        // CRC-16 catches every single-bit error: no flipped bit anywhere passes the check.
        for (std::size_t i = 0; i < frame.size(); ++i) {
            // Flips the bits one at a time, those of the two CRC bytes included: an eight-byte
            // frame gives 64 damaged copies, the fifteen-byte probe reply 120.
            for (int bit = 0; bit < 8; ++bit) {
                ByteArray damaged = frame;
                // The exclusive or is done in a wider integer type, so the result is cast back to
                // a byte. Bit 7 flips 0x80.
                damaged[i] = static_cast<std::uint8_t>(damaged[i] ^ (1u << bit));
                EXPECT_FALSE(CheckCRC(damaged, length))
                    << c.name << " byte " << i << " bit " << bit;
            }
        }
    }
}

TEST(GetCRC, CoversOnlyTheFirstNumsBytesAndMayWriteIntoTheFrame)
{
    // The request is built in place: the CRC of the first 6 bytes lands in elements 6 and 7.
    ByteArray frame = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x55, 0x66};
    // Elements 6 and 7 start as 0x55 and 0x66. They must be overwritten and must not enter the
    // CRC, or the result would differ from 84 0A.
    GetCRC(frame, 6, frame[6], frame[7]);
    EXPECT_EQ(frame, hex("01 03 00 00 00 01 84 0A"));

    std::uint8_t lo = 0;
    std::uint8_t hi = 0;
    // A count of zero or below covers no bytes, which leaves the initial value 0xFFFF in both
    // outputs.
    GetCRC(frame, 0, lo, hi);
    EXPECT_EQ(lo, 0xFF);
    EXPECT_EQ(hi, 0xFF);
    GetCRC(frame, -5, lo, hi);
    EXPECT_EQ(lo, 0xFF);
    EXPECT_EQ(hi, 0xFF);
    // Beyond the array: the whole array, never past its end.
    std::uint8_t lo2 = 0;
    std::uint8_t hi2 = 0;
    // The frame has eight elements, so a count of 1000 must give the same CRC as a count of 8.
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
    // Makes the shortest frame that CheckCRC accepts: one data byte and its two CRC bytes. With
    // two bytes or none there is no data in front of a CRC, and the answer is false.
    GetCRC({0x01}, 1, lo, hi);
    const ByteArray threeBytes = {0x01, lo, hi};

    struct Case
    {
        const char *name;
        ByteArray data;
        int nums;
        bool expected;
    } cases[] = {
        {"GoodFrame", good, 8, true},
        {"SwappedCrcBytes", swapped, 8, false},
        {"TwoBytes", good, 2, false},
        {"NoBytes", {}, 0, false},
        {"ThreeBytesCrcOfFirstByte", threeBytes, 3, true},
        {"NumsBeyondTheArray", good, 9, false},
        {"DamagedLastByte", hex("01 03 02 00 FA 38 06"), 7, false},
        {"ExceptionReply", hex("01 83 02 C0 F1"), 5, true},
    };
    // A count beyond the array is treated differently here than in GetCRC: nine for an eight-byte
    // frame is refused, not cut down to eight.
    for (const Case &c : cases)
        EXPECT_EQ(CheckCRC(c.data, static_cast<std::int16_t>(c.nums)), c.expected) << c.name;
}

TEST(GetHEXString, TwoUpperCaseDigitsSingleSpaces)
{
    EXPECT_EQ(GetHEXString({0x01, 0x0A, 0xFF}), "01 0A FF");
    EXPECT_EQ(GetHEXString({0x00}), "00");
    EXPECT_EQ(GetHEXString({}), "");
    // Text to bytes and back must give the same text, leading zeros included.
    EXPECT_EQ(GetHEXString(hex("00 03 00 00 00 05 84 18")), "00 03 00 00 00 05 84 18");
}

// Each part between delimiters yields one element. A part that cannot be read yields 0 and clears
// the flag, and reading goes on after it: "01 G2 03" gives 1, 0, 3. Spaces at both ends of the
// text are dropped first, but tabs are not, and a part may have one or two hex digits.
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
        {"ProbeText", "00 03 00 00 00 05", " ", {0, 3, 0, 0, 0, 5}, true},
        {"SpacesAtBothEnds", "   00 03 00 00 00 05  ", " ", {0, 3, 0, 0, 0, 5}, true},
        {"OnePart", "7F", " ", {0x7F}, true},
        {"OneDigitAndLowerCase", "a ff 0", " ", {0x0A, 0xFF, 0x00}, true},
        {"LongDelimiter", "01--02--03", "--", {1, 2, 3}, true},
        {"DelimiterIsCaseSensitive", "01x02X03", "x", {1, 0}, false},
        {"TwoDelimitersInARow", "01  02", " ", {1, 0, 2}, false},
        {"EmptyText", "", " ", {0}, false},
        {"OnlySpaces", "    ", " ", {0}, false},
        {"NotAHexDigit", "01 G2 03", " ", {1, 0, 3}, false},
        {"ByteAboveFF", "01 100", " ", {1, 0}, false},
        {"SignIsNoDigit", "-1", " ", {0}, false},
        {"TabsAreNotTrimmed", "\t01", " ", {0}, false},
        {"ThreeDigitsEvenBelowFF", "0FF", " ", {0}, false},
        {"HexPrefix", "0x1F", " ", {0}, false},
        {"DelimiterAtTheEnd", "01,02,", ",", {1, 2, 0}, false},
        {"DelimiterAtTheStart", ",01", ",", {0, 1}, false},
        {"EmptyDelimiterDoesNotSplit", " 7F ", "", {0x7F}, true},
        {"EmptyDelimiterWholeTextIsOnePart", "01 02", "", {0}, false},
        {"FullWidthDigits", "\xEF\xBC\x90\xEF\xBC\x91", " ", {0}, false},
        {"NulInsideAPart",
         std::string("0\0"
                     "1",
                     3),
         " ",
         {0},
         false},
    };
    for (const Case &c : cases) {
        // Starts as the opposite of the expected flag, so a parser that never sets it fails the
        // case in both directions.
        bool ok = !c.ok;
        EXPECT_EQ(GetByteArrForHexString(c.text, c.delimiter, &ok), c.expected) << c.name;
        EXPECT_EQ(ok, c.ok) << c.name;
    }
    // The flag is optional.
    EXPECT_EQ(GetByteArrForHexString("01 02", " "), ByteArray({1, 2}));
}

// The same rule as for hex text, for signed decimal 32-bit numbers split at commas: a bad part
// becomes 0, clears the flag and keeps its place. Nothing is trimmed here, so "1, 2" gives 1, 0.
TEST(InitArrLong, ReadsEveryPart)
{
    struct Case
    {
        const char *name;
        std::string text;
        std::vector<std::int32_t> expected;
        bool ok;
    } cases[] = {
        {"ScanRates",
         "300,600,1200,2400,4800,9600,19200,38400,56000,57600,115200",
         {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600, 115200},
         true},
        {"Negative", "-5,0,7", {-5, 0, 7}, true},
        {"Limits", "2147483647,-2147483648", {2147483647, -2147483647 - 1}, true},
        {"TooLarge", "2147483648,1", {0, 1}, false},
        {"TooSmall", "-2147483649", {0}, false},
        {"ManyDigits", "99999999999999999999999", {0}, false},
        {"EmptyText", "", {0}, false},
        {"TwoCommasInARow", "1,,2", {1, 0, 2}, false},
        {"PartsAreNotTrimmed", "1, 2", {1, 0}, false},
        {"LoneMinus", "-", {0}, false},
        {"NotADigit", "12a", {0}, false},
        {"PlusSign", "+5", {0}, false},
        {"LeadingZeros", "007,-0", {7, 0}, true},
        {"TrailingComma", "1,2,", {1, 2, 0}, false},
        {"HexDigits", "1F", {0}, false},
        {"DecimalPoint", "1.5", {0}, false},
        {"MinusAfterDigits", "5-", {0}, false},
        {"FullWidthDigits", "\xEF\xBC\x91", {0}, false},
    };
    for (const Case &c : cases) {
        bool ok = !c.ok;
        EXPECT_EQ(initArr_Long(c.text, &ok), c.expected) << c.name;
        EXPECT_EQ(ok, c.ok) << c.name;
    }
    // The flag is optional.
    EXPECT_EQ(initArr_Long("1,x"), std::vector<std::int32_t>({1, 0}));
}

TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour)
{
    struct Case
    {
        const char *name;
        double value;
        double expected;
    };
    // Minus zero and zero compare equal, so the MinusHalf row checks the size only; the sign has a
    // test of its own below. LargeHalf lies beyond 32 bits, where a detour through a 32-bit
    // integer would lose the value.
    const Case cases[] = {
        {"TwoPointFive", 2.5, 2},
        {"ThreePointFive", 3.5, 4},
        {"MinusHalf", -0.5, -0.0},
        {"MinusOnePointFive", -1.5, -2},
        {"MinusTwoPointFive", -2.5, -2},
        {"BelowHalf", 12.4999, 12},
        {"AboveHalf", 12.5001, 13},
        {"Whole", -7, -7},
        {"LargeHalf", 4294967296.5, 4294967296.0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(roundHalfEven(c.value), c.expected) << c.name;
    // Ten times 1.25 is 12.5 exactly and goes to 12, as the offset's write needs.
    EXPECT_EQ(roundHalfEven(1.25 * 10.0), 12);
    // Whatever the rounding mode of the moment.
    const int mode = std::fegetround();
    // Rounding upward would take 2.5 to 3 in a function that follows the current mode. The old
    // mode is put back before the expectation, so that neither its report nor later tests run
    // under this one.
    std::fesetround(FE_UPWARD);
    const double underUpward = roundHalfEven(2.5);
    std::fesetround(mode);
    EXPECT_EQ(underUpward, 2);
}

TEST(RoundHalfEven, NegativeValuesThatRoundToZeroGiveMinusZeroInEveryRoundingMode)
{
    const int mode = std::fegetround();
    for (const int rounding : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        std::fesetround(rounding);
        const double half = roundHalfEven(-0.5);
        const double tiny = roundHalfEven(-1e-300);
        // The counterpart with a positive value. When rounding downward, subtracting two equal
        // numbers gives minus zero, so a result found by subtraction could get the wrong sign in
        // that mode.
        const double positive = roundHalfEven(0.3);
        std::fesetround(mode);
        // The comparison with 0 holds for both zeros; signbit tells them apart.
        EXPECT_TRUE(half == 0 && std::signbit(half)) << rounding;
        EXPECT_TRUE(tiny == 0 && std::signbit(tiny)) << rounding;
        EXPECT_TRUE(positive == 0 && !std::signbit(positive)) << rounding;
    }
}

} // namespace
