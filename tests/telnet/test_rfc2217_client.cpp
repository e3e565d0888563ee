// The client's side of Telnet with COM Port Control, on byte vectors. Where a vector comes from
// the RFCs, the row says where: RFC 854 ("TELNET COMMAND STRUCTURE": IAC, the doubled data byte
// 255, WILL/WONT/DO/DONT, SB ... SE), RFC 1143 (no answer to a request for the state an option
// is in), RFC 2217 (section 1: negotiation by WILL/DO COM-PORT-OPTION; section 2: SET-BAUDRATE
// in network byte order, SET-DATASIZE, SET-PARITY, SET-STOPSIZE, which this client sends in that
// order, and SIGNATURE; section 3: SET-CONTROL; section 4: NOTIFY-LINESTATE and NOTIFY-MODEMSTATE;
// section 5: FLOWCONTROL-SUSPEND and -RESUME; the server's codes are the client's plus 100,
// "Command Names and Codes"). The ser2net row is what Debian's ser2net 4.3 sends to this client's
// opening.

#include "NamedRow.h"
#include "Rfc2217Client.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

using tkv::rtu::Parity;
using tkv::rtu::StopBits;
using tkv::telnet::Bytes;
using tkv::telnet::ComPortState;
using tkv::telnet::Control;
using tkv::telnet::Notice;
using tkv::telnet::Rfc2217Client;
using Kind = Notice::Kind;

Bytes hex(const std::string &text)
{
    Bytes bytes;
    std::istringstream in(text);
    std::string token;
    while (in >> token)
        bytes.push_back(std::uint8_t(std::stoul(token, nullptr, 16)));
    return bytes;
}

std::string text(const Bytes &bytes)
{
    std::string out;
    char cell[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(cell, sizeof cell, "%02X ", b);
        out += cell;
    }
    if (!out.empty())
        out.pop_back();
    return out;
}

Notice notice(Kind kind, std::uint8_t command = 0, std::uint32_t value = 0)
{
    return {kind, command, value, {}};
}

// Decodes chunks (each given as hex) after the client's opening, one call per chunk.
struct Session
{
    Rfc2217Client client;
    Rfc2217Client::Decoded out;
    bool inStep = true;

    explicit Session(const std::vector<std::string> &chunks)
    {
        client.opening();
        for (const std::string &chunk : chunks) {
            const Bytes bytes = hex(chunk);
            inStep = client.receive(bytes.data(), bytes.size(), out) && inStep;
        }
    }
};

TEST(Rfc2217Opening, AsksForComPortControlBinaryAndSuppressGoAhead)
{
    Rfc2217Client client;
    // RFC 2217 section 1: the client sends IAC WILL COM-PORT-OPTION (44 = 2C).
    EXPECT_EQ(text(client.opening()), "FF FB 2C FF FB 00 FF FB 03 FF FD 00 FF FD 03");
    EXPECT_EQ(client.comPortState(), ComPortState::Requested);
}

struct EncodeRow : tkv::test::NamedRow
{
    Bytes encoded;
    const char *expected;
};

Bytes data(const Bytes &bytes)
{
    Bytes out;
    Rfc2217Client::appendData(bytes.data(), bytes.size(), out);
    return out;
}

class Rfc2217Encoding : public testing::TestWithParam<EncodeRow>
{
};

TEST_P(Rfc2217Encoding, GivesTheRfcBytes)
{
    EXPECT_EQ(text(GetParam().encoded), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, Rfc2217Encoding,
    testing::Values(
        // RFC 854: a data byte 255 is sent as IAC IAC.
        EncodeRow {{"DataDoublesIac"}, data(hex("01 FF 02 FF FF")), "01 FF FF 02 FF FF FF FF"},
        EncodeRow {{"ModbusFrameUntouched"},
                   data(hex("01 03 00 00 00 01 84 0A")),
                   "01 03 00 00 00 01 84 0A"},
        // RFC 2217 section 2, in the order this client sends them: 9600 = 00 00 25 80, 8 bits,
        // parity NONE = 1, one stop bit = 1.
        EncodeRow {{"LineSettings9600N81"},
                   Rfc2217Client::lineSettings({9600, Parity::None, StopBits::One, 8}),
                   "FF FA 2C 01 00 00 25 80 FF F0 FF FA 2C 02 08 FF F0 FF FA 2C 03 01 FF F0 "
                   "FF FA 2C 04 01 FF F0"},
        // EVEN = 3, two stop bits = 2, 19200 = 00 00 4B 00.
        EncodeRow {{"LineSettings19200E72"},
                   Rfc2217Client::lineSettings({19200, Parity::Even, StopBits::Two, 7}),
                   "FF FA 2C 01 00 00 4B 00 FF F0 FF FA 2C 02 07 FF F0 FF FA 2C 03 03 FF F0 "
                   "FF FA 2C 04 02 FF F0"},
        // A 255 inside a subnegotiation is doubled too (RFC 854): rate 511 = 00 00 01 FF.
        EncodeRow {{"RateWithIacByteDoubled"},
                   Rfc2217Client::command(1, hex("00 00 01 FF")),
                   "FF FA 2C 01 00 00 01 FF FF FF F0"},
        // RFC 2217 section 3: SET-CONTROL 8 DTR on, 9 off, 11 RTS on, 12 off, 1 no flow control,
        // 3 hardware flow control.
        EncodeRow {{"DtrOn"}, Rfc2217Client::control(Control::DtrOn), "FF FA 2C 05 08 FF F0"},
        EncodeRow {{"DtrOff"}, Rfc2217Client::control(Control::DtrOff), "FF FA 2C 05 09 FF F0"},
        EncodeRow {{"RtsOn"}, Rfc2217Client::control(Control::RtsOn), "FF FA 2C 05 0B FF F0"},
        EncodeRow {{"RtsOff"}, Rfc2217Client::control(Control::RtsOff), "FF FA 2C 05 0C FF F0"},
        EncodeRow {{"NoFlowControl"},
                   Rfc2217Client::control(Control::NoFlowControl),
                   "FF FA 2C 05 01 FF F0"},
        EncodeRow {{"HardwareFlowControl"},
                   Rfc2217Client::control(Control::HardwareFlowControl),
                   "FF FA 2C 05 03 FF F0"}),
    testing::PrintToStringParamName());

struct DecodeRow : tkv::test::NamedRow
{
    std::vector<std::string> chunks;
    const char *data;
    const char *reply;
    std::vector<Notice> notices;
    bool inStep;
    ComPortState state;
};

class Rfc2217Decoding : public testing::TestWithParam<DecodeRow>
{
protected:
    static void check(const DecodeRow &row, const Session &run, const std::string &how)
    {
        EXPECT_EQ(text(run.out.data), row.data) << how;
        EXPECT_EQ(text(run.out.reply), row.reply) << how;
        EXPECT_EQ(run.inStep, row.inStep) << how;
        EXPECT_EQ(run.client.comPortState(), row.state) << how;
        ASSERT_EQ(run.out.notices.size(), row.notices.size()) << how;
        for (std::size_t i = 0; i < row.notices.size(); ++i) {
            EXPECT_EQ(int(run.out.notices[i].kind), int(row.notices[i].kind)) << how << " " << i;
            EXPECT_EQ(run.out.notices[i].command, row.notices[i].command) << how << " " << i;
            EXPECT_EQ(run.out.notices[i].value, row.notices[i].value) << how << " " << i;
            // Malformed notices say what in words; the others carry no text here.
            if (row.notices[i].kind != Kind::Malformed)
                EXPECT_EQ(run.out.notices[i].text, row.notices[i].text) << how << " " << i;
            else
                EXPECT_FALSE(run.out.notices[i].text.empty()) << how << " " << i;
        }
    }
};

TEST_P(Rfc2217Decoding, AsChunksAndByteByByte)
{
    const DecodeRow &row = GetParam();
    check(row, Session(row.chunks), "as chunks");

    // The same stream split after every byte decodes the same way.
    std::vector<std::string> single;
    for (const std::string &chunk : row.chunks) {
        std::istringstream in(chunk);
        std::string token;
        while (in >> token)
            single.push_back(token);
    }
    check(row, Session(single), "byte by byte");
}

const ComPortState Requested = ComPortState::Requested;
const ComPortState Accepted = ComPortState::Accepted;
const ComPortState Refused = ComPortState::Refused;

INSTANTIATE_TEST_SUITE_P(
    Vectors, Rfc2217Decoding,
    testing::Values(
        // RFC 854: IAC IAC is one data byte 255.
        DecodeRow {{"DoubledIacIsData"}, {"01 FF FF 02"}, "01 FF 02", "", {}, true, Requested},
        // RFC 2217 section 1: DO COM-PORT-OPTION accepts; it answers our request, so nothing is
        // sent back (RFC 1143).
        DecodeRow {{"ServerAccepts"},
                   {"FF FD 2C"},
                   "",
                   "",
                   {notice(Kind::ComPortAccepted)},
                   true,
                   Accepted},
        DecodeRow {
            {"ServerRefuses"}, {"FF FE 2C"}, "", "", {notice(Kind::ComPortRefused)}, true, Refused},
        // A later change of mind is answered and told.
        DecodeRow {{"RefusedThenAccepted"},
                   {"FF FE 2C", "FF FD 2C"},
                   "",
                   "FF FB 2C",
                   {notice(Kind::ComPortRefused), notice(Kind::ComPortAccepted)},
                   true,
                   Accepted},
        DecodeRow {{"AcceptedThenWithdrawn"},
                   {"FF FD 2C", "FF FE 2C"},
                   "",
                   "FF FC 2C",
                   {notice(Kind::ComPortAccepted), notice(Kind::ComPortRefused)},
                   true,
                   Refused},
        // Options this client does not take are refused once; echo would return our own
        // frames.
        DecodeRow {{"EchoOfferedIsRefused"}, {"FF FB 01"}, "", "FF FE 01", {}, true, Requested},
        DecodeRow {
            {"TerminalTypeAskedIsRefused"}, {"FF FD 18"}, "", "FF FC 18", {}, true, Requested},
        // RFC 1143: a request for the state an option is in gets no answer, so no loop.
        DecodeRow {{"RepeatedRequestsAreNotAnswered"},
                   {"FF FB 03 FF FB 03 FF FD 00 FF FD 00"},
                   "",
                   "",
                   {},
                   true,
                   Requested},
        DecodeRow {{"RefusalOfARefusedOptionIsNotAnswered"},
                   {"FF FE 01 FF FC 01"},
                   "",
                   "",
                   {},
                   true,
                   Requested},
        // What Debian's ser2net 4.3 answers to the opening: only its offer of echo is refused;
        // its NOTIFY-MODEMSTATE (107) follows.
        DecodeRow {{"Ser2netOpening"},
                   {"FF FB 03 FF FD 03 FF FB 01 FF FE 01 FF FD 00 FF FB 00 FF FD 2C "
                    "FF FA 2C 6B 00 FF F0 FF FD 03"},
                   "",
                   "FF FE 01",
                   {notice(Kind::ComPortAccepted), notice(Kind::ModemState, 7, 0)},
                   true,
                   Accepted},
        // RFC 2217 section 2: the server's answer to SET-BAUDRATE (101) with the rate in network
        // byte order; a 255 in it comes doubled.
        DecodeRow {{"BaudRateAnswer"},
                   {"FF FA 2C 65 00 00 25 80 FF F0"},
                   "",
                   "",
                   {notice(Kind::ServerValue, 1, 9600)},
                   true,
                   Requested},
        DecodeRow {{"BaudRateAnswerWithDoubledIac"},
                   {"FF FA 2C 65 00 00 01 FF FF FF F0"},
                   "",
                   "",
                   {notice(Kind::ServerValue, 1, 511)},
                   true,
                   Requested},
        DecodeRow {{"ControlAnswer"},
                   {"FF FA 2C 69 08 FF F0"},
                   "",
                   "",
                   {notice(Kind::ServerValue, 5, 8)},
                   true,
                   Requested},
        // RFC 2217 section 4: NOTIFY-LINESTATE (106) and NOTIFY-MODEMSTATE (107).
        DecodeRow {{"LineAndModemState"},
                   {"FF FA 2C 6A 60 FF F0 FF FA 2C 6B 30 FF F0"},
                   "",
                   "",
                   {notice(Kind::LineState, 6, 0x60), notice(Kind::ModemState, 7, 0x30)},
                   true,
                   Requested},
        // RFC 2217 section 5: FLOWCONTROL-SUSPEND (108) and -RESUME (109), without a value.
        DecodeRow {{"FlowControlSuspendResume"},
                   {"FF FA 2C 6C FF F0 41 FF FA 2C 6D FF F0"},
                   "41",
                   "",
                   {notice(Kind::FlowSuspend, 8), notice(Kind::FlowResume, 9)},
                   true,
                   Requested},
        // RFC 2217 section 2: a SIGNATURE without text asks for ours; with text it is the
        // server's.
        DecodeRow {{"SignatureAskedFor"},
                   {"FF FA 2C 64 FF F0"},
                   "",
                   "FF FA 2C 00 74 6B 76 34 30 FF F0",
                   {},
                   true,
                   Requested},
        DecodeRow {{"SignatureGiven"},
                   {"FF FA 2C 64 61 62 FF F0"},
                   "",
                   "",
                   {{Kind::Signature, 0, 0, "ab"}},
                   true,
                   Requested},
        // Data around commands and subnegotiations passes in order.
        DecodeRow {{"DataAroundCommands"},
                   {"01 FF F1 02 FF FA 2C 6B 00 FF F0 03 FF FD 2C 04"},
                   "01 02 03 04",
                   "",
                   {notice(Kind::ModemState, 7, 0), notice(Kind::ComPortAccepted)},
                   true,
                   Accepted},
        // A subnegotiation of an option this client did not take carries nothing.
        DecodeRow {{"OtherOptionSubnegotiationIgnored"},
                   {"FF FA 18 01 FF F0 05"},
                   "05",
                   "",
                   {},
                   true,
                   Requested},
        // Oddities that leave the stream in step: skipped, told, data goes on.
        DecodeRow {{"IacBeforeNoCommand"},
                   {"01 FF 05 02"},
                   "01 02",
                   "",
                   {notice(Kind::Malformed)},
                   true,
                   Requested},
        DecodeRow {{"EndOfSubnegotiationOutsideOne"},
                   {"01 FF F0 02"},
                   "01 02",
                   "",
                   {notice(Kind::Malformed)},
                   true,
                   Requested},
        DecodeRow {{"ComPortMessageOfWrongLength"},
                   {"FF FA 2C 6B 00 01 FF F0 07"},
                   "07",
                   "",
                   {notice(Kind::Malformed)},
                   true,
                   Requested},
        DecodeRow {{"UnknownComPortMessage"},
                   {"FF FA 2C 7F 00 FF F0 07"},
                   "07",
                   "",
                   {notice(Kind::Malformed)},
                   true,
                   Requested},
        DecodeRow {{"EmptyComPortSubnegotiation"},
                   {"FF FA 2C FF F0 07"},
                   "07",
                   "",
                   {notice(Kind::Malformed)},
                   true,
                   Requested},
        // A subnegotiation broken by another command: where data resumes cannot be told.
        DecodeRow {{"BrokenSubnegotiationEndsDecoding"},
                   {"01 FF FA 2C 6B FF 01 02", "03"},
                   "01",
                   "",
                   {notice(Kind::Malformed)},
                   false,
                   Requested}),
    testing::PrintToStringParamName());

TEST(Rfc2217Stream, OverlongSubnegotiationIsSkippedWithinItsBound)
{
    Rfc2217Client client;
    client.opening();
    // A signature of 1000 bytes: more than the client keeps.
    Bytes stream = hex("FF FA 2C 64");
    stream.insert(stream.end(), 1000, 'x');
    const Bytes tail = hex("FF F0 2A");
    stream.insert(stream.end(), tail.begin(), tail.end());
    Rfc2217Client::Decoded out;
    EXPECT_TRUE(client.receive(stream.data(), stream.size(), out));
    EXPECT_EQ(text(out.data), "2A");
    ASSERT_EQ(out.notices.size(), 1u);
    EXPECT_EQ(int(out.notices[0].kind), int(Kind::Malformed));
    EXPECT_NE(out.notices[0].text.find("1001"), std::string::npos) << out.notices[0].text;
}

TEST(Rfc2217Stream, KnowsWhenTheStreamStopsInsideACommand)
{
    struct Row
    {
        const char *stream;
        bool inside;
    };
    for (const Row &row : {Row {"01", false}, Row {"01 FF", true}, Row {"FF FD", true},
                           Row {"FF FA 2C 6B", true}, Row {"FF FA 2C 6B 00 FF", true},
                           Row {"FF FA 2C 6B 00 FF F0", false}, Row {"FF FF", false}}) {
        Rfc2217Client client;
        client.opening();
        Rfc2217Client::Decoded out;
        const Bytes bytes = hex(row.stream);
        client.receive(bytes.data(), bytes.size(), out);
        EXPECT_EQ(client.insideCommand(), row.inside) << row.stream;
    }
}

TEST(Rfc2217Stream, BrokenStreamStaysBroken)
{
    Rfc2217Client client;
    client.opening();
    Rfc2217Client::Decoded out;
    const Bytes broken = hex("FF FA 2C 6B FF 05");
    EXPECT_FALSE(client.receive(broken.data(), broken.size(), out));
    EXPECT_TRUE(client.broken());
    Rfc2217Client::Decoded later;
    const Bytes more = hex("01 02 FF FD 2C");
    EXPECT_FALSE(client.receive(more.data(), more.size(), later));
    EXPECT_TRUE(later.data.empty());
    EXPECT_TRUE(later.reply.empty());
    EXPECT_TRUE(later.notices.empty());
}

TEST(Rfc2217Negotiation, GivingUpCountsAsRefusedUntilTheServerAgrees)
{
    Rfc2217Client client;
    client.opening();
    client.giveUpComPort();
    EXPECT_EQ(client.comPortState(), ComPortState::Refused);

    // A late refusal changes nothing and is not told again.
    Rfc2217Client::Decoded refusal;
    const Bytes dont = hex("FF FE 2C");
    client.receive(dont.data(), dont.size(), refusal);
    EXPECT_TRUE(refusal.notices.empty());
    EXPECT_TRUE(refusal.reply.empty());

    // A later agreement counts, and is answered since our request was already settled.
    Rfc2217Client::Decoded agreement;
    const Bytes doIt = hex("FF FD 2C");
    client.receive(doIt.data(), doIt.size(), agreement);
    EXPECT_EQ(client.comPortState(), ComPortState::Accepted);
    EXPECT_EQ(text(agreement.reply), "FF FB 2C");
    ASSERT_EQ(agreement.notices.size(), 1u);
    EXPECT_EQ(int(agreement.notices[0].kind), int(Kind::ComPortAccepted));
}

TEST(Rfc2217Negotiation, LateAgreementAfterGivingUpNeedsNoAnswer)
{
    Rfc2217Client client;
    client.opening();
    client.giveUpComPort();
    Rfc2217Client::Decoded out;
    const Bytes doIt = hex("FF FD 2C");
    client.receive(doIt.data(), doIt.size(), out);
    // Still the answer to our own WILL: nothing to send back.
    EXPECT_EQ(client.comPortState(), ComPortState::Accepted);
    EXPECT_TRUE(out.reply.empty());
    ASSERT_EQ(out.notices.size(), 1u);
    EXPECT_EQ(int(out.notices[0].kind), int(Kind::ComPortAccepted));
}

} // namespace
