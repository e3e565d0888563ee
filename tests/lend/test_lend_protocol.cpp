// The messages of the service's local socket and the rules both ends share: every message
// through encode and the reader, whole and byte by byte; the malformed ones that end a
// connection, each with its reason; which transactions the service refuses; the socket's paths.

#include "LendProtocol.h"
#include "LendRules.h"
#include "NamedRow.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace lend = tkv::lend;
using tkv::test::NamedRow;

// AppendCRC works in place; taking and returning the bytes by value lets a test write a frame as a
// list, so six bytes go in and eight come out.
ByteArray crcd(ByteArray bytes)
{
    AppendCRC(bytes);
    return bytes;
}

lend::HeldPort bus1(bool allowLineChanges = false)
{
    lend::HeldPort p;
    p.name = "bus1";
    p.location = "/dev/ttyUSB0";
    p.allowLineChanges = allowLineChanges;
    return p;
}

// Feeds a fresh reader that expects bytes sent by from and gives the messages it completed. A
// broken stream shows in reason and in the messages that are missing, not as an error.
std::vector<lend::Message> readAll(const ByteArray &bytes, lend::Side from, bool byteByByte,
                                   std::string *reason = nullptr)
{
    lend::MessageReader reader(from);
    std::vector<lend::Message> out;
    if (byteByByte) {
        // One byte a call makes every boundary inside a message a place where the reader must hold
        // a part and go on later.
        for (std::uint8_t b : bytes)
            reader.receive(&b, 1, out);
    } else {
        reader.receive(bytes.data(), bytes.size(), out);
    }
    if (reason)
        *reason = reader.reason();
    return out;
}

struct RoundTrip : NamedRow
{
    lend::Message message;
};

class MessageRoundTrip : public ::testing::TestWithParam<RoundTrip>
{
};

TEST_P(MessageRoundTrip, ComesBackAsItWentWholeOrByteByByte)
{
    const lend::Message &sent = GetParam().message;
    const ByteArray bytes = lend::encode(sent);
    // The two bytes in front count the type and the fields but not themselves, high byte first: a
    // Hello of 11 bytes carries 0x0009.
    ASSERT_EQ(std::size_t(bytes[0] << 8 | bytes[1]), bytes.size() - lend::LengthBytes);
    for (bool byteByByte : {false, true}) {
        std::string reason;
        // The reader takes only types its side may send, so the side is derived from the message
        // and one test serves both directions.
        const std::vector<lend::Message> got
            = readAll(bytes, lend::senderOf(sent), byteByByte, &reason);
        ASSERT_EQ(got.size(), 1u) << reason;
        EXPECT_EQ(got[0].index(), sent.index());
        // The form has no slack: the same message is the same bytes.
        EXPECT_EQ(lend::encode(got[0]), bytes);
    }
}

// The name and the frame are at their bounds, and the numbers are large enough to show a lost
// byte: 115200 is 0x1C200 and does not fit in 16 bits.
lend::Transact longestTransact()
{
    lend::Transact t;
    t.id = 0xFFFFFFFF;
    t.port = std::string(lend::MaxNameBytes, 'p');
    t.line = {115200, 7, lend::Parity::Space, lend::StopBits::OneAndHalf};
    t.waitMs = lend::MaxWaitMs;
    t.frame = ByteArray(lend::MaxFrameBytes, 0xA5);
    return t;
}

lend::Port longestPort()
{
    lend::HeldPort p;
    p.name = std::string(lend::MaxNameBytes, 'n');
    // The slash counts too, so the location is exactly MaxTextBytes long.
    p.location = "/" + std::string(lend::MaxTextBytes - 1, 'l');
    p.network = true;
    p.allowLineChanges = true;
    p.line = {300, 8, lend::Parity::Even, lend::StopBits::Two};
    return {p};
}

// Long and short rows bracket what a type can hold: a Transact with one frame byte and one with
// MaxFrameBytes, a refusal with 255 text bytes, the largest count its one length byte can give.
// Each case takes its name from how the row prints.
INSTANTIATE_TEST_SUITE_P(
    Lend, MessageRoundTrip,
    ::testing::Values(
        RoundTrip {"Hello", lend::Hello {1, 3}}, RoundTrip {"Welcome", lend::Welcome {1}},
        RoundTrip {"ListPorts", lend::ListPorts {}}, RoundTrip {"PortShort", lend::Port {bus1()}},
        RoundTrip {"PortLongest", longestPort()}, RoundTrip {"PortsEnd", lend::PortsEnd {}},
        RoundTrip {"TransactLongest", longestTransact()},
        RoundTrip {"TransactOneByte", lend::Transact {1, "b", {}, 1, {0x01}}},
        RoundTrip {"Cancel", lend::Cancel {9}}, RoundTrip {"Started", lend::Started {9}},
        RoundTrip {"ReceivedLongest", lend::Received {9, ByteArray(lend::MaxReceivedBytes, 0)}},
        RoundTrip {"Done", lend::Done {9}},
        RoundTrip {"RefusedLongestText",
                   lend::Refused {0, lend::Reason::LineLost, std::string(255, 'x')}}),
    testing::PrintToStringParamName());

// A round trip would succeed even if encode and the reader agreed on a wrong place for a field, so
// here the bytes are written out by hand.
TEST(LendProtocol, AMessagesFieldsAreWhereTheFormPutsThem)
{
    // Length, type, magic "TKVL", lowest and highest version.
    EXPECT_EQ(lend::encode(lend::Hello {1, 2}),
              (ByteArray {0x00, 0x09, 0x01, 'T', 'K', 'V', 'L', 0x00, 0x01, 0x00, 0x02}));
    const ByteArray frame = crcd({0x01, 0x03, 0x00, 0x00, 0x00, 0x01});
    lend::Transact t {
        0x01020304, "bus1", {19200, 8, lend::Parity::Even, lend::StopBits::Two}, 250, frame};
    // Type 6, the id, the name's count and letters, 19200 as 0x00004B00, 8 data bits, parity and
    // stop bits, a wait of 250 as 0x000000FA, then the frame's count. The id's four different
    // bytes would show a wrong byte order.
    ByteArray expected {0x06, 0x01, 0x02, 0x03, 0x04, 0x04, 'b',  'u',  's',  '1',  0x00, 0x00,
                        0x4B, 0x00, 0x08, 0x02, 0x02, 0x00, 0x00, 0x00, 0xFA, 0x00, 0x08};
    expected.insert(expected.end(), frame.begin(), frame.end());
    // Added last, because only now is the size known: these 23 bytes and the frame's 8 make 31,
    // which fits in the low byte.
    expected.insert(expected.begin(), {0x00, std::uint8_t(expected.size())});
    EXPECT_EQ(lend::encode(t), expected);
    const std::vector<lend::Message> back = readAll(expected, lend::Side::Client, false);
    ASSERT_EQ(back.size(), 1u);
    const auto &got = std::get<lend::Transact>(back[0]);
    EXPECT_EQ(got.id, t.id);
    EXPECT_EQ(got.port, "bus1");
    EXPECT_EQ(got.line, t.line);
    EXPECT_EQ(got.waitMs, 250u);
    EXPECT_EQ(got.frame, frame);
    // Compared as a value this time: a field that encode left out would go unnoticed in a round
    // trip that compares bytes alone.
    const lend::HeldPort p
        = std::get<lend::Port>(readAll(lend::encode(longestPort()), lend::Side::Service, false)[0])
              .port;
    EXPECT_EQ(p, longestPort().port);
}

// The reason is matched in part, with the offending number where there is one, so a stream broken
// by some other check does not pass for this one.
struct Malformed : NamedRow
{
    lend::Side from;
    ByteArray bytes;
    const char *reason; // a part of the reader's reason
};

class MalformedMessage : public ::testing::TestWithParam<Malformed>
{
};

// The body of a message of type with fields, its length in front.
ByteArray message(std::uint8_t type, ByteArray fields)
{
    fields.insert(fields.begin(), type);
    // The length is taken with the type already in front and before its own two bytes go in: type
    // 7 with the fields 0, 0, 1 gives 0, 4, 7, 0, 0, 1.
    fields.insert(fields.begin(), {std::uint8_t(fields.size() >> 8), std::uint8_t(fields.size())});
    return fields;
}

// Builds a Transact of id 1 from raw parts, so a row can hold values out of range. frameRun is the
// frame's two-byte count and its bytes, and the two need not agree: {0x01, 0x01} claims 257 bytes
// and brings none.
ByteArray transactWith(ByteArray line, ByteArray wait, ByteArray frameRun,
                       const std::string &name = "bus1")
{
    ByteArray f {0, 0, 0, 1, std::uint8_t(name.size())};
    f.insert(f.end(), name.begin(), name.end());
    f.insert(f.end(), line.begin(), line.end());
    f.insert(f.end(), wait.begin(), wait.end());
    f.insert(f.end(), frameRun.begin(), frameRun.end());
    return message(6, f);
}

// 0x2580 is 9600, followed by data bits, parity and stop bits. Rows that test another field use
// these valid parts, so that field alone can break the message.
const ByteArray Line9600 {0x00, 0x00, 0x25, 0x80, 8, 0, 0};
const ByteArray Wait100 {0, 0, 0, 100};
const ByteArray OneByteFrame {0, 1, 0x01};

TEST_P(MalformedMessage, BreaksTheStreamForGoodWithItsReason)
{
    const Malformed &row = GetParam();
    // A good message after it is not read any more.
    ByteArray bytes = row.bytes;
    // This has to be a message that row.from may send, or its absence from out would prove
    // nothing.
    const ByteArray after
        = lend::encode(row.from == lend::Side::Client ? lend::Message(lend::ListPorts {})
                                                      : lend::Message(lend::PortsEnd {}));
    bytes.insert(bytes.end(), after.begin(), after.end());
    for (bool byteByByte : {false, true}) {
        lend::MessageReader reader(row.from);
        std::vector<lend::Message> out;
        bool ok = true;
        if (byteByByte) {
            // ok keeps the last call's answer, so receive must go on returning false for the bytes
            // after the break.
            for (std::uint8_t b : bytes)
                ok = reader.receive(&b, 1, out);
        } else {
            ok = reader.receive(bytes.data(), bytes.size(), out);
        }
        EXPECT_FALSE(ok);
        EXPECT_TRUE(out.empty());
        EXPECT_NE(reader.reason().find(row.reason), std::string::npos) << reader.reason();
        // A broken reader keeps neither the bad bytes nor those after them.
        EXPECT_EQ(reader.held(), 0u);
    }
}

// Bounds are tried one step beyond: 0x0401 is a length of 1025, 0x000927C1 a wait of 600001 ms. A
// length is refused by its value, without waiting for the bytes it promises. In the bodies written
// by hand, type 11 has four id bytes, a reason, a text count and the text; type 4 has a name, a
// location, flags and the line.
INSTANTIATE_TEST_SUITE_P(
    Lend, MalformedMessage,
    ::testing::Values(
        Malformed {"LengthZero", lend::Side::Client, {0x00, 0x00}, "length 0"},
        Malformed {"LengthBeyondTheBound", lend::Side::Client, {0x04, 0x01}, "length 1025"},
        Malformed {"UnknownType", lend::Side::Client, message(99, {}), "type 99"},
        Malformed {"ServicesTypeFromTheClient", lend::Side::Client, lend::encode(lend::Done {1}),
                   "not the client's"},
        Malformed {"ClientsTypeFromTheService", lend::Side::Service,
                   lend::encode(lend::ListPorts {}), "not the service's"},
        Malformed {"BytesAfterTheFields", lend::Side::Client, message(7, {0, 0, 0, 1, 0}),
                   "1 bytes after"},
        Malformed {"FieldsCutShort", lend::Side::Client, message(7, {0, 0, 1}), "cut short"},
        Malformed {"WrongMagic", lend::Side::Client, message(1, {'T', 'K', 'V', 'X', 0, 1, 0, 1}),
                   "no TKVL"},
        Malformed {"VersionsBackwards", lend::Side::Client,
                   message(1, {'T', 'K', 'V', 'L', 0, 2, 0, 1}), "versions 2 to 1"},
        Malformed {"NameWithASpace", lend::Side::Client,
                   transactWith(Line9600, Wait100, OneByteFrame, "bus 1"), "port name"},
        Malformed {"NameBeyondTheBound", lend::Side::Client,
                   transactWith(Line9600, Wait100, OneByteFrame, std::string(65, 'a')),
                   "port name of 65 bytes"},
        Malformed {"FrameEmpty", lend::Side::Client, transactWith(Line9600, Wait100, {0, 0}),
                   "frame of 0 bytes"},
        Malformed {"FrameBeyondModbus", lend::Side::Client,
                   transactWith(Line9600, Wait100, {0x01, 0x01}), "frame of 257 bytes"},
        Malformed {"WaitZero", lend::Side::Client,
                   transactWith(Line9600, {0, 0, 0, 0}, OneByteFrame), "wait of 0 ms"},
        Malformed {"WaitBeyondTheBound", lend::Side::Client,
                   transactWith(Line9600, {0, 0x09, 0x27, 0xC1}, OneByteFrame),
                   "wait of 600001 ms"},
        Malformed {"RateZero", lend::Side::Client,
                   transactWith({0, 0, 0, 0, 8, 0, 0}, Wait100, OneByteFrame), "rate 0"},
        Malformed {"NineDataBits", lend::Side::Client,
                   transactWith({0, 0, 0x25, 0x80, 9, 0, 0}, Wait100, OneByteFrame), "data bits 9"},
        Malformed {"UnknownParity", lend::Side::Client,
                   transactWith({0, 0, 0x25, 0x80, 8, 5, 0}, Wait100, OneByteFrame), "parity 5"},
        Malformed {"UnknownStopBits", lend::Side::Client,
                   transactWith({0, 0, 0x25, 0x80, 8, 0, 3}, Wait100, OneByteFrame), "stop bits 3"},
        Malformed {"TextWithANul", lend::Side::Service, message(11, {0, 0, 0, 0, 1, 2, 'a', 0}),
                   "holds a NUL"},
        Malformed {"UnknownReason", lend::Side::Service, message(11, {0, 0, 0, 0, 0, 0}),
                   "reason 0"},
        Malformed {"PortWithoutLocation", lend::Side::Service,
                   message(4, {1, 'b', 0, 0, 0, 0, 0x25, 0x80, 8, 0, 0}), "without a location"},
        Malformed {"UnknownPortFlag", lend::Side::Service,
                   message(4, {1, 'b', 1, '/', 4, 0, 0, 0x25, 0x80, 8, 0, 0}), "flags 4"},
        Malformed {"ReceivedNothing", lend::Side::Service, message(9, {0, 0, 0, 1, 0, 0}),
                   "received bytes of 0"}),
    testing::PrintToStringParamName());

// An empty refused means that the transaction may run; text is then not looked at.
struct Rule : NamedRow
{
    bool allowLineChanges;
    std::string port;
    lend::Line line;
    ByteArray frame;
    std::optional<lend::Reason> refused;
    const char *text; // a part of the refusal's text
};

class RefusalRule : public ::testing::TestWithParam<Rule>
{
};

TEST_P(RefusalRule, RefusesWhatTheServiceMayNotLend)
{
    const Rule &row = GetParam();
    const lend::Transact t {42, row.port, row.line, 100, row.frame};
    // The list holds bus1 alone, so bus2 in a row is a port the service does not hold.
    const std::optional<lend::Refused> refusal = lend::refusalOf(t, {bus1(row.allowLineChanges)});
    ASSERT_EQ(refusal.has_value(), row.refused.has_value());
    if (!refusal)
        return;
    EXPECT_EQ(refusal->reason, *row.refused);
    EXPECT_EQ(refusal->id, 42u);
    EXPECT_NE(refusal->text.find(row.text), std::string::npos) << refusal->text;
}

const lend::Line At9600 {};
const lend::Line At19200Even {19200, 8, lend::Parity::Even, lend::StopBits::One};

// Function 6 writes one register, 0x10 several, 0x16 by masks, and 0x17 reads and writes in one
// request. The first 0x10 row puts the words 0, 2, 1, 3 into registers 0 to 3, so station (1) gets
// 2 and baud (3) gets 3, and both are named. Neither a bad CRC nor the broadcast station lets a
// line write through, and allowLineChanges permits such writes but no other line.
INSTANTIATE_TEST_SUITE_P(
    Lend, RefusalRule,
    ::testing::Values(
        Rule {"ReadOfTheTemperature", false, "bus1", At9600, crcd({1, 3, 0, 0, 0, 1}), {}, ""},
        Rule {"WriteOfTheOffset", false, "bus1", At9600, crcd({1, 6, 0, 4, 0, 3}), {}, ""},
        Rule {"RestartCommand", false, "bus1", At9600, crcd({1, 6, 0, 0x25, 0x5A, 0xA5}), {}, ""},
        Rule {"AnotherPort", false, "bus2", At9600, crcd({1, 3, 0, 0, 0, 1}), lend::Reason::NotLent,
              "no port bus2"},
        Rule {"AnotherLine", false, "bus1", At19200Even, crcd({1, 3, 0, 0, 0, 1}),
              lend::Reason::OtherLine, "9600 8N1 only, not 19200 8E1"},
        Rule {"StationWritten", false, "bus1", At9600, crcd({1, 6, 0, 1, 0, 5}),
              lend::Reason::LineChange, "let station be written on bus1"},
        Rule {"StationWrittenAtTheBroadcastStation", false, "bus1", At9600,
              crcd({0, 6, 0, 1, 0, 5}), lend::Reason::LineChange, "station"},
        Rule {"StationWrittenWithABadCrc",
              false,
              "bus1",
              At9600,
              {1, 6, 0, 1, 0, 5, 0, 0},
              lend::Reason::LineChange,
              "station"},
        Rule {"StationAndBaudAmongSeveral", false, "bus1", At9600,
              crcd({1, 0x10, 0, 0, 0, 4, 8, 0, 0, 0, 2, 0, 1, 0, 3}), lend::Reason::LineChange,
              "station, baud be written"},
        Rule {"SeveralWithoutALineRegister",
              false,
              "bus1",
              At9600,
              crcd({1, 0x10, 0, 4, 0, 2, 4, 0, 1, 0, 2}),
              {},
              ""},
        Rule {"ParityMasked", false, "bus1", At9600, crcd({1, 0x16, 0, 0x23, 0, 0, 0, 1}),
              lend::Reason::LineChange, "parity"},
        Rule {"StopBitsByAReadWrite", false, "bus1", At9600,
              crcd({1, 0x17, 0, 0, 0, 1, 0, 0x22, 0, 1, 2, 0, 2}), lend::Reason::LineChange,
              "stop_bits"},
        Rule {"StationWrittenWhereAllowed", true, "bus1", At9600, crcd({1, 6, 0, 1, 0, 5}), {}, ""},
        Rule {"AnotherLineWhereLineChangesAreAllowed", true, "bus1", At19200Even,
              crcd({1, 3, 0, 0, 0, 1}), lend::Reason::OtherLine, "19200 8E1"}),
    testing::PrintToStringParamName());

TEST(LendRules, LineWritesNameTheRegistersAndTheWordsWritten)
{
    // Registers 0 to 4 of station 7: station 2 and baud index 5 among them.
    const std::vector<lend::RegisterWrite> writes
        = lend::lineWrites(crcd({7, 0x10, 0, 0, 0, 5, 10, 0, 0, 0, 2, 0, 1, 0, 5, 0, 9}));
    // The words 0, 2, 1, 5 and 9 go to registers 0 to 4; only registers 1 and 3 belong to the
    // line, so two writes are left, in address order.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].station, 7);
    EXPECT_EQ(writes[0].address, tkv::catalogue::reg::Station);
    EXPECT_EQ(writes[0].value, 2);
    EXPECT_EQ(writes[1].address, tkv::catalogue::reg::Baud);
    EXPECT_EQ(writes[1].value, 5);
    // A mask write changes the register by its own word: no word to name.
    const std::vector<lend::RegisterWrite> masked
        = lend::lineWrites(crcd({1, 0x16, 0, 0x22, 0, 0, 0, 2}));
    ASSERT_EQ(masked.size(), 1u);
    EXPECT_FALSE(masked[0].value);
    // Register 0x25 alone does not make a restart: the word 0x5AA5 there counts as one, 0x0001
    // does not.
    EXPECT_TRUE(lend::writesRestart(crcd({1, 6, 0, 0x25, 0x5A, 0xA5})));
    EXPECT_FALSE(lend::writesRestart(crcd({1, 6, 0, 0x25, 0x00, 0x01})));
}

TEST(LendRules, TheUsersSocketComesBeforeTheSystems)
{
    EXPECT_EQ(
        lend::socketPaths("/run/user/1000"),
        (std::vector<std::string> {"/run/user/1000/tkv40/tkv40d.sock", "/run/tkv40/tkv40d.sock"}));
    EXPECT_EQ(
        lend::socketPaths("/run/user/1000/"),
        (std::vector<std::string> {"/run/user/1000/tkv40/tkv40d.sock", "/run/tkv40/tkv40d.sock"}));
    // A runtime folder that is not an absolute path, or none, is not looked in.
    EXPECT_EQ(lend::socketPaths("run/user"), (std::vector<std::string> {"/run/tkv40/tkv40d.sock"}));
    // getenv gives a null pointer for a variable that is not set.
    EXPECT_EQ(lend::socketPaths(nullptr), (std::vector<std::string> {"/run/tkv40/tkv40d.sock"}));
    // A runtime folder of /run is the system's socket, once.
    EXPECT_EQ(lend::socketPaths("/run"), (std::vector<std::string> {"/run/tkv40/tkv40d.sock"}));
}

} // namespace
