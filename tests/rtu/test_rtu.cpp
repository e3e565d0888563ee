// Modbus RTU framing: the requests, the reply lengths, exception replies and the verdict on a
// reply, as bytes.
//
// Where the expected frames come from: pymodbus 3.0 (Debian's python3-pymodbus), an
// implementation written outside this project, printed by
// `/usr/bin/python3 tests/rtu/independent_frames.py`; the reply lengths are pymodbus's reply PDU
// sizes plus the station byte and the CRC. Frames the tests change on purpose (a CRC broken, a
// station swapped) start from those.

#include "Frames.h"
#include "NamedRow.h"
#include "RtuFrame.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace tkv::rtu;

namespace {

// Parses bytes written as hex pairs with single spaces. A bad literal is reported with its text
// but does not stop the test, which goes on with the bytes that came back.
ByteArray hex(const std::string &text)
{
    bool ok = false;
    ByteArray bytes = GetByteArrForHexString(text, " ", &ok);
    EXPECT_TRUE(ok) << text;
    return bytes;
}

// Turns a frame back into the notation of the expected strings, so that a mismatch prints as two
// readable frames.
std::string text(const ByteArray &bytes)
{
    return GetHEXString(bytes);
}

// One request in both directions: the fields are the arguments of the builder and also what the
// parser has to give back.
struct RequestRow : tkv::test::NamedRow
{
    bool write;
    std::uint8_t station;
    std::uint16_t address;
    // The number of registers when write is false, the value to store when it is true; both travel
    // in bytes five and six of the frame.
    std::uint16_t countOrValue;
    const char *frame; // pymodbus
    // A read is answered with station, function, byte count, two bytes a register and the CRC, so
    // 4 registers give 5 + 8 = 13 and 125 give 255. A write is answered with 8 bytes whatever its
    // value, also at station 0.
    std::size_t replyBytes; // pymodbus
};

const RequestRow requestRows[] = {
    {{"ReadOffsetStation1"}, false, 0x01, 0x0004, 1, "01 03 00 04 00 01 C5 CB", 7},
    {{"ReadBlockStation2C"}, false, 0x2C, 0x0004, 4, "2C 03 00 04 00 04 03 B5", 13},
    {{"ReadMaxCountStationF7"}, false, 0xF7, 0x0000, 125, "F7 03 00 00 00 7D 91 7D", 255},
    {{"WriteBaudIndexStation1"}, true, 0x01, 0x0003, 11, "01 06 00 03 00 0B 38 0D", 8},
    {{"WriteRestartBroadcast"}, true, 0x00, 0x0025, 0x5AA5, "00 06 00 25 5A A5 63 0B", 8},
};

class RtuRequest : public testing::TestWithParam<RequestRow>
{
};

TEST_P(RtuRequest, IsBuiltParsedAndSizedAsPymodbusDoes)
{
    const RequestRow &row = GetParam();
    const ByteArray frame = row.write
        ? writeSingleRequest(row.station, row.address, row.countOrValue)
        : readHoldingRequest(row.station, row.address, row.countOrValue);
    EXPECT_EQ(text(frame), row.frame);
    EXPECT_EQ(expectedReplyBytes(frame), row.replyBytes);

    // The parser gets the frame just built, so builder and parser have to agree on the position
    // and byte order of each field.
    const Parsed parsed = parseRequest(frame);
    EXPECT_EQ(parsed.error, ParseError::None);
    // Fatal on purpose: the checks below dereference the request.
    ASSERT_TRUE(parsed.request);
    EXPECT_EQ(parsed.request->station, row.station);
    EXPECT_EQ(parsed.request->function,
              row.write ? function::WriteSingleRegister : function::ReadHoldingRegisters);
    EXPECT_EQ(parsed.request->address, row.address);
    EXPECT_EQ(parsed.request->countOrValue, row.countOrValue);
}

// The printed row becomes part of the test's name, so names within a table must differ and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Pymodbus, RtuRequest, testing::ValuesIn(requestRows),
                         testing::PrintToStringParamName());

TEST(RtuReplyLength, NothingForUnknownFunctionsAndShortFrames)
{
    // The CRC is valid here, so it is the function 04 that leaves the length unknown.
    EXPECT_FALSE(expectedReplyBytes(tkv::test::withCrc({0x01, 0x04, 0x00, 0x00, 0x00, 0x01})));
    // Function 03 is known, but the frame stops after the high byte of the register count, so no
    // length can be worked out.
    EXPECT_FALSE(expectedReplyBytes(hex("01 03 00 00 00")));
    EXPECT_FALSE(expectedReplyBytes({}));
}

TEST(RtuFramed, AppendsTheCrcLowByteFirst)
{
    // The CRC value is 0xCBC5: its low byte C5 goes out first, unlike the register fields, which
    // go out high byte first.
    EXPECT_EQ(text(framed(hex("01 03 00 04 00 01"))), "01 03 00 04 00 01 C5 CB");
}

TEST(RtuReadReply, MatchesPymodbus)
{
    // Four registers give the byte count 08, and 0xFF80 goes out as FF 80.
    EXPECT_EQ(text(readReply(0x2C, {0xFF80, 0, 1, 2})), "2C 03 08 FF 80 00 00 00 01 00 02 1B 76");
    EXPECT_EQ(text(readReply(0x00, {0x00FA, 1, 1, 5, 0})),
              "00 03 0A 00 FA 00 01 00 01 00 05 00 00 61 92");
}

struct ExceptionRow : tkv::test::NamedRow
{
    std::uint8_t station;
    // The function of the refused request, without the flag; the reply carries it with the high
    // bit set, so 0x04 becomes 84 and 0x06 becomes 86.
    std::uint8_t function;
    std::uint8_t code;
    const char *frame; // pymodbus
    const char *codeName;
};

const ExceptionRow exceptionRows[] = {
    {{"IllegalFunction"}, 0x01, 0x04, 0x01, "01 84 01 82 C0", "illegal function"},
    {{"IllegalAddressRead"}, 0x01, 0x03, 0x02, "01 83 02 C0 F1", "illegal data address"},
    {{"IllegalValueWrite"}, 0x2C, 0x06, 0x03, "2C 86 03 92 68", "illegal data value"},
    {{"DeviceFailureRead"}, 0xF7, 0x03, 0x04, "F7 83 04 A0 C1", "server device failure"},
    {{"BusyWriteBroadcast"}, 0x00, 0x06, 0x06, "00 86 06 93 A2", "server device busy"},
};

class RtuException : public testing::TestWithParam<ExceptionRow>
{
};

TEST_P(RtuException, IsBuiltAndRecognisedAsPymodbusDoes)
{
    const ExceptionRow &row = GetParam();
    const ByteArray frame = exceptionReply(row.station, row.function, row.code);
    EXPECT_EQ(text(frame), row.frame);
    EXPECT_EQ(frame.size(), ExceptionReplyBytes);
    // Reads the expected frame, not the built one, so a mistake in the builder cannot hide one in
    // the reader.
    EXPECT_EQ(exceptionCode(hex(row.frame)), row.code);
    EXPECT_EQ(exceptionName(row.code), row.codeName);
}

INSTANTIATE_TEST_SUITE_P(Pymodbus, RtuException, testing::ValuesIn(exceptionRows),
                         testing::PrintToStringParamName());

TEST(RtuExceptionCode, NothingForFramesThatAreNoExceptionReply)
{
    EXPECT_FALSE(exceptionCode(hex("01 83 02 C0 F0"))) << "CRC broken";
    EXPECT_FALSE(exceptionCode(hex("01 06 00 03 00 0B 38 0D"))) << "a normal reply";
    // Three bytes and the CRC make the right five, and the CRC holds, so only the missing high bit
    // of 03 can rule this frame out. The next one has flag and CRC but six bytes, which leaves
    // only the length.
    EXPECT_FALSE(exceptionCode(tkv::test::withCrc({0x01, 0x03, 0x02}))) << "no exception flag";
    EXPECT_FALSE(exceptionCode(tkv::test::withCrc({0x01, 0x83, 0x02, 0x00}))) << "one byte long";
    EXPECT_FALSE(exceptionCode({}));
}

// The flag alone makes an exception reply, at any length and whether or not its CRC holds;
// a frame too short to have a function byte is none.
TEST(RtuIsExceptionReply, ReadsTheFunctionBytesHighBit)
{
    EXPECT_TRUE(isExceptionReply(hex("01 83 02 C0 F1")));
    EXPECT_TRUE(isExceptionReply(hex("01 83 02 C0 F0"))) << "CRC broken";
    // Seven bytes, as long as a normal reply to a read of one register: the flag decides, not the
    // length.
    EXPECT_TRUE(isExceptionReply(tkv::test::withCrc({0x01, 0x83, 0x02, 0x00, 0xFA})));
    EXPECT_TRUE(isExceptionReply(hex("00 FF")));
    EXPECT_FALSE(isExceptionReply(hex("01 03 02 00 FA 38 07")));
    // 7F has every bit set except the high one, so a test for the wrong bits would show here.
    EXPECT_FALSE(isExceptionReply(hex("01 7F 02 C0 F1")));
    // The only byte is the station's place, so its high bit must not be taken for the flag.
    EXPECT_FALSE(isExceptionReply(hex("83")));
    EXPECT_FALSE(isExceptionReply({}));
}

TEST(RtuExceptionName, NamesTheRestOfTheStandardCodesAndNumbersOthers)
{
    EXPECT_EQ(exceptionName(0x05), "acknowledge");
    EXPECT_EQ(exceptionName(0x08), "memory parity error");
    EXPECT_EQ(exceptionName(0x0A), "gateway path unavailable");
    EXPECT_EQ(exceptionName(0x0B), "gateway target device failed to respond");
    // 7 lies in a gap between the named codes 6 and 8, and 0 lies below the first one; both fall
    // back to the number.
    EXPECT_EQ(exceptionName(0x07), "exception 7");
    EXPECT_EQ(exceptionName(0x00), "exception 0");
}

struct ParseRow : tkv::test::NamedRow
{
    ByteArray frame;
    ParseError error;
    // The rows that fail on length or CRC hold 0 here, which is not compared.
    std::uint8_t station; // checked for CRC-valid frames
};

// Each row breaks one check of a valid request and passes the earlier ones.
const ParseRow parseRows[] = {
    {{"ThreeBytes"}, tkv::test::withCrc({0x01}), ParseError::BadLength, 0},
    {{"LongerThan256"}, ByteArray(257, 0x01), ParseError::BadLength, 0},
    {{"CrcBroken"}, hex("01 03 00 04 00 01 C5 CA"), ParseError::BadCrc, 0},
    {{"FunctionFour"},
     tkv::test::withCrc({0x2C, 0x04, 0x00, 0x00, 0x00, 0x01}),
     ParseError::UnknownFunction,
     0x2C},
    {{"ShortFunctionFour"}, tkv::test::withCrc({0x07, 0x04}), ParseError::UnknownFunction, 0x07},
    {{"ReadNineBytes"},
     tkv::test::withCrc({0x05, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00}),
     ParseError::BadRequestLength,
     0x05},
    {{"WriteSevenBytes"},
     tkv::test::withCrc({0x09, 0x06, 0x00, 0x06, 0x01}),
     ParseError::BadRequestLength,
     0x09},
};

class RtuParse : public testing::TestWithParam<ParseRow>
{
};

// The order shown by the rows is total length, CRC, function, then the length for that function.
// ShortFunctionFour has only 2 + 2 = 4 bytes and still counts as an unknown function, so the
// function is judged before the request length.
TEST_P(RtuParse, NamesTheFirstCheckThatFails)
{
    const ParseRow &row = GetParam();
    const Parsed parsed = parseRequest(row.frame);
    EXPECT_EQ(parsed.error, row.error);
    EXPECT_FALSE(parsed.request);
    // These two errors come after the CRC has held, so station and function can be reported. Their
    // rows have at least four bytes, which keeps frame[1] in range.
    if (row.error == ParseError::UnknownFunction || row.error == ParseError::BadRequestLength) {
        EXPECT_EQ(parsed.station, row.station);
        EXPECT_EQ(parsed.function, row.frame[1]);
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, RtuParse, testing::ValuesIn(parseRows),
                         testing::PrintToStringParamName());

// The parameterised tests register as Frames/RtuParse, so this plain test can share the name
// without sharing the fixture.
TEST(RtuParse, TakesTheLongestFrameModbusAllows)
{
    // Leaves room for the CRC: 254 + 2 = 256 bytes, one less than the row that is refused as too
    // long.
    ByteArray frame(MaxFrameBytes - 2, 0x01);
    // A function the parser does not take. Getting UnknownFunction instead of BadLength or BadCrc
    // proves that the earlier checks passed.
    frame[1] = 0x10;
    const Parsed parsed = parseRequest(tkv::test::withCrc(frame));
    EXPECT_EQ(parsed.error, ParseError::UnknownFunction) << "256 bytes pass the length check";
}

struct VerdictRow : tkv::test::NamedRow
{
    const char *request;
    ByteArray reply;
    Verdict verdict;
};

// Asks for one register, so its normal reply has 7 bytes.
const char *const ReadOffset = "01 03 00 04 00 01 C5 CB";
// The normal reply to a write repeats the request, so the same bytes that mean Echo for a read
// mean Ok here.
const char *const WriteBaud = "01 06 00 03 00 0B 38 0D";
const char *const ReadBlock2C = "2C 03 00 04 00 04 03 B5";

// Several rows fix which verdict wins. A flagged reply with a broken CRC is BadCrc, and one from
// another station is WrongStation, not Exception. A flagged 83 in answer to function 06 is
// WrongFunction. ByteCountDisagrees has the 5 + 4 = 9 bytes that two registers need, but its count
// byte says 02 instead of 04, so the total length alone is not enough. ReadEchoed has 8 bytes
// where 7 are due and is still Echo, not BadLength.
const VerdictRow verdictRows[] = {
    {{"ReadAnswered"}, ReadOffset, tkv::test::withCrc({0x01, 0x03, 0x02, 0xFF, 0x80}), Verdict::Ok},
    {{"BlockAnswered"}, ReadBlock2C, hex("2C 03 08 FF 80 00 00 00 01 00 02 1B 76"), Verdict::Ok},
    {{"WriteEchoed"}, WriteBaud, hex(WriteBaud), Verdict::Ok},
    {{"BroadcastReadAnsweredAtZero"},
     "00 03 00 00 00 05 84 18",
     hex("00 03 0A 00 FA 00 01 00 01 00 05 00 00 61 92"),
     Verdict::Ok},
    {{"ReadRefused"}, ReadOffset, hex("01 83 02 C0 F1"), Verdict::Exception},
    {{"WriteRefused"}, "2C 06 00 04 01 00 CF E6", hex("2C 86 03 92 68"), Verdict::Exception},
    {{"ExceptionToAnotherFunction"}, WriteBaud, hex("01 83 02 C0 F1"), Verdict::WrongFunction},
    {{"ReplyCrcBroken"},
     ReadBlock2C,
     hex("2C 03 08 FF 80 00 00 00 01 00 02 1B 77"),
     Verdict::BadCrc},
    {{"ExceptionCrcBroken"}, ReadOffset, hex("01 83 02 C0 F0"), Verdict::BadCrc},
    {{"OtherStation"},
     ReadOffset,
     tkv::test::withCrc({0x02, 0x03, 0x02, 0x00, 0x00}),
     Verdict::WrongStation},
    {{"ExceptionFromOtherStation"}, ReadBlock2C, hex("01 83 02 C0 F1"), Verdict::WrongStation},
    {{"OtherFunction"},
     ReadOffset,
     tkv::test::withCrc({0x01, 0x04, 0x02, 0x00, 0x00}),
     Verdict::WrongFunction},
    {{"OneByteShort"},
     ReadOffset,
     tkv::test::withCrc({0x01, 0x03, 0x02, 0x00}),
     Verdict::BadLength},
    {{"ByteCountDisagrees"},
     "01 03 00 04 00 02 85 CA",
     tkv::test::withCrc({0x01, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00}),
     Verdict::BadLength},
    {{"ReadEchoed"}, ReadOffset, hex(ReadOffset), Verdict::Echo},
    {{"Nothing"}, ReadOffset, {}, Verdict::Timeout},
};

class RtuVerdict : public testing::TestWithParam<VerdictRow>
{
};

TEST_P(RtuVerdict, JudgesTheReply)
{
    const VerdictRow &row = GetParam();
    const Verdict verdict = judgeReply(hex(row.request), row.reply);
    EXPECT_EQ(verdict, row.verdict)
        << verdictName(verdict) << " instead of " << verdictName(row.verdict);
}

INSTANTIATE_TEST_SUITE_P(Replies, RtuVerdict, testing::ValuesIn(verdictRows),
                         testing::PrintToStringParamName());

TEST(RtuVerdictName, EachVerdictHasItsOwnName)
{
    // Kept by hand: a verdict added to the enumeration is covered only once it is listed here.
    const Verdict all[] = {Verdict::Ok,           Verdict::Exception,     Verdict::BadCrc,
                           Verdict::WrongStation, Verdict::WrongFunction, Verdict::BadLength,
                           Verdict::Echo,         Verdict::Timeout};
    // Holds strings, not pointers, so equal texts collapse into one entry: two verdicts with the
    // same name would leave 7 entries for 8 verdicts.
    std::set<std::string> names;
    for (Verdict v : all)
        names.insert(verdictName(v));
    EXPECT_EQ(names.size(), std::size(all));
    EXPECT_STREQ(verdictName(Verdict::BadCrc), "crc");
}

TEST(RtuExpectsReply, BroadcastsAreAnsweredOnlyWhereTheLineSaysSo)
{
    const ByteArray broadcastWrite = hex("00 06 00 25 5A A5 63 0B");
    const ByteArray broadcastRead = hex("00 03 00 00 00 05 84 18");
    const ByteArray stationWrite = hex(WriteBaud);
    // Without a second argument, station 0 counts as answered, for writes and reads alike.
    EXPECT_TRUE(expectsReply(broadcastWrite)) << "the module answers station 0";
    EXPECT_TRUE(expectsReply(broadcastRead));
    EXPECT_FALSE(expectsReply(broadcastWrite, Broadcast::Unanswered));
    EXPECT_FALSE(expectsReply(broadcastRead, Broadcast::Unanswered));
    // The setting concerns station 0 only; a request to station 1 expects its reply either way.
    EXPECT_TRUE(expectsReply(stationWrite, Broadcast::Unanswered));
}

} // namespace
