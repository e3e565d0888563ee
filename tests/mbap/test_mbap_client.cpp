// The Modbus TCP client codec on byte vectors. The frames of the rows marked "pymodbus" are the
// bytes that pymodbus 3.0 (Debian 12) builds for the same message with its socket framer (MBAP)
// and its RTU framer (with the CRC); the header's layout and the length's range are those of the
// Modbus Messaging on TCP/IP Implementation Guide V1.0b, section 3.1.3 (transaction id, protocol
// id 0, length of the unit id and the data, unit id) and the Modbus Application Protocol V1.1b3
// (a PDU of at most 253 bytes).

#include "MbapClient.h"
#include "NamedRow.h"
#include "RtuFrame.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using tkv::mbap::Client;
using tkv::mbap::Frame;
using tkv::mbap::StreamDecoder;

ByteArray hex(const std::string &text)
{
    ByteArray bytes;
    std::istringstream in(text);
    std::string token;
    while (in >> token)
        bytes.push_back(std::uint8_t(std::stoul(token, nullptr, 16)));
    return bytes;
}

std::string text(const ByteArray &bytes)
{
    return GetHEXString(bytes);
}

ByteArray cat(ByteArray a, const ByteArray &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A client whose last request (of transaction 1) awaits a reply.
Client clientAwaiting(const ByteArray &rtuRequest)
{
    Client client;
    const Client::Request r = client.request(rtuRequest);
    EXPECT_TRUE(r.awaited) << r.problem;
    return client;
}

Client::Received feed(Client &client, const ByteArray &bytes, bool *inStep = nullptr)
{
    Client::Received out;
    const bool ok = client.receive(bytes.data(), bytes.size(), out);
    if (inStep)
        *inStep = ok;
    return out;
}

struct RequestRow : tkv::test::NamedRow
{
    const char *rtu;
    const char *mbap; // as the first request of a connection: transaction id 1
};

class Requests : public testing::TestWithParam<RequestRow>
{
};

TEST_P(Requests, AreSentAsMbapFramesWithoutTheirCrc)
{
    Client client;
    const Client::Request r = client.request(hex(GetParam().rtu));
    EXPECT_EQ(text(r.bytes), GetParam().mbap);
    EXPECT_TRUE(r.awaited);
    EXPECT_FALSE(r.unitZero);
    EXPECT_EQ(client.awaited(), 1);
}

INSTANTIATE_TEST_SUITE_P(Pymodbus, Requests,
                         testing::Values(RequestRow {{"read one register of station 1"},
                                                     "01 03 00 00 00 01 84 0A",
                                                     "00 01 00 00 00 06 01 03 00 00 00 01"},
                                         RequestRow {{"read two registers at 0x24 of station 7"},
                                                     "07 03 00 24 00 02 84 66",
                                                     "00 01 00 00 00 06 07 03 00 24 00 02"},
                                         RequestRow {{"write 5 to register 1 of station 1"},
                                                     "01 06 00 01 00 05 18 09",
                                                     "00 01 00 00 00 06 01 06 00 01 00 05"},
                                         RequestRow {{"station 247, the highest"},
                                                     "F7 03 00 00 00 01 90 9C",
                                                     "00 01 00 00 00 06 F7 03 00 00 00 01"}));

struct ReplyRow : tkv::test::NamedRow
{
    const char *request; // RTU
    const char *mbap; // the gateway's reply, transaction id 1
    const char *rtu; // what the caller gets
};

class Replies : public testing::TestWithParam<ReplyRow>
{
};

TEST_P(Replies, ComeBackAsRtuFramesWithTheirCrc)
{
    Client client = clientAwaiting(hex(GetParam().request));
    bool inStep = false;
    const Client::Received out = feed(client, hex(GetParam().mbap), &inStep);
    EXPECT_TRUE(inStep);
    ASSERT_EQ(out.replies.size(), 1u);
    EXPECT_EQ(text(out.replies[0]), GetParam().rtu);
    EXPECT_TRUE(CheckCRC(out.replies[0], std::int16_t(out.replies[0].size())));
    EXPECT_TRUE(out.stale.empty());
    EXPECT_EQ(client.held(), 0u);
    // The transaction is over: no second reply is taken for it.
    EXPECT_FALSE(client.awaited().has_value());
}

INSTANTIATE_TEST_SUITE_P(Pymodbus, Replies,
                         testing::Values(ReplyRow {{"one register holding 250"},
                                                   "01 03 00 00 00 01 84 0A",
                                                   "00 01 00 00 00 05 01 03 02 00 FA",
                                                   "01 03 02 00 FA 38 07"},
                                         ReplyRow {{"two registers of station 7"},
                                                   "07 03 00 24 00 02 84 66",
                                                   "00 01 00 00 00 07 07 03 04 12 34 AB CD",
                                                   "07 03 04 12 34 AB CD 66 20"},
                                         ReplyRow {{"a write's echo"},
                                                   "01 06 00 01 00 05 18 09",
                                                   "00 01 00 00 00 06 01 06 00 01 00 05",
                                                   "01 06 00 01 00 05 18 09"},
                                         ReplyRow {{"gateway target failed to respond"},
                                                   "01 03 00 00 00 01 84 0A",
                                                   "00 01 00 00 00 03 01 83 0B",
                                                   "01 83 0B 00 F7"}));

TEST(MbapClient, TransactionIdsCountUpPerRequestAndWrapAround)
{
    Client client;
    const ByteArray read = hex("01 03 00 00 00 01 84 0A");
    EXPECT_EQ(text(client.request(read).bytes), "00 01 00 00 00 06 01 03 00 00 00 01");
    EXPECT_EQ(text(client.request(read).bytes), "00 02 00 00 00 06 01 03 00 00 00 01");
    EXPECT_EQ(client.awaited(), 2);
    while (client.nextTransaction() != 0xFFFF)
        client.request(read);
    EXPECT_EQ(text(client.request(read).bytes), "FF FF 00 00 00 06 01 03 00 00 00 01");
    EXPECT_EQ(text(client.request(read).bytes), "00 00 00 00 00 06 01 03 00 00 00 01");
}

TEST(MbapClient, AReplyWithAnotherTransactionIdIsDropped)
{
    Client client;
    const ByteArray read = hex("01 03 00 00 00 01 84 0A");
    client.request(read);
    client.request(read); // transaction 2: the reply to 1 is now stale
    const ByteArray late = hex("00 01 00 00 00 05 01 03 02 00 01");
    const ByteArray current = hex("00 02 00 00 00 05 01 03 02 00 FA");
    const ByteArray repeat = current;
    const Client::Received out = feed(client, cat(cat(late, current), repeat));
    ASSERT_EQ(out.replies.size(), 1u);
    EXPECT_EQ(text(out.replies[0]), "01 03 02 00 FA 38 07");
    ASSERT_EQ(out.stale.size(), 2u);
    EXPECT_EQ(out.stale[0].transaction, 1);
    EXPECT_EQ(out.stale[1].transaction, 2) << "a second reply to one transaction";
}

TEST(MbapClient, AnyPiecesOfTheStreamGiveTheSameReplies)
{
    // A reply split anywhere, even inside its header, followed by a stale one and a reply of the
    // largest read reply (125 registers): every cut into two pieces before its last byte, and one
    // byte at a time.
    ByteArray big = hex("00 05 00 00 00 FD 01 03 FA");
    for (int i = 0; i < 250; ++i)
        big.push_back(std::uint8_t(i));
    const ByteArray stream
        = cat(cat(hex("00 04 00 00 00 05 01 03 02 00 FA"), hex("00 01 00 00 00 03 01 83 0B")), big);
    const ByteArray read = hex("01 03 00 00 00 01 84 0A");
    const auto clientAt4 = [&read] {
        Client c;
        for (int i = 0; i < 4; ++i)
            c.request(read);
        return c;
    };
    for (std::size_t cut = 0; cut < stream.size(); ++cut) {
        Client c = clientAt4();
        Client::Received out;
        EXPECT_TRUE(c.receive(stream.data(), cut, out));
        EXPECT_LT(c.held(), tkv::mbap::MaxFrameBytes);
        c.request(read); // transaction 5, after the first reply or while it is still partial
        EXPECT_TRUE(c.receive(stream.data() + cut, stream.size() - cut, out));
        const std::size_t firstEnd = 11;
        // The reply to 4 is taken only when it was whole before transaction 5 was sent.
        EXPECT_EQ(out.replies.size(), cut >= firstEnd ? 2u : 1u) << "cut at " << cut;
        ASSERT_FALSE(out.replies.empty());
        const ByteArray &last = out.replies.back();
        ASSERT_EQ(last.size(), 1u + 1 + 1 + 250 + 2);
        EXPECT_TRUE(CheckCRC(last, std::int16_t(last.size())));
        EXPECT_EQ(c.held(), 0u);
    }
    Client c = clientAt4();
    Client::Received out;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        if (i == 11)
            c.request(read);
        EXPECT_TRUE(c.receive(&stream[i], 1, out));
        EXPECT_LT(c.held(), tkv::mbap::MaxFrameBytes);
    }
    ASSERT_EQ(out.replies.size(), 2u);
    EXPECT_EQ(text(out.replies[0]), "01 03 02 00 FA 38 07");
    EXPECT_EQ(out.stale.size(), 1u);
}

struct BrokenRow : tkv::test::NamedRow
{
    const char *header; // the first 6 bytes of a frame
    const char *reason;
};

class BrokenStreams : public testing::TestWithParam<BrokenRow>
{
};

TEST_P(BrokenStreams, StopTheDecoderWithItsReason)
{
    // A good reply, the bad header, then what would be a good reply again: the stream cannot be
    // trusted after the bad header, so nothing after it is decoded.
    Client client = clientAwaiting(hex("01 03 00 00 00 01 84 0A"));
    const ByteArray good = hex("00 01 00 00 00 05 01 03 02 00 FA");
    const ByteArray stream = cat(cat(good, hex(GetParam().header)), good);
    // Byte at a time: the stream breaks as soon as the header's length field is in.
    Client::Received out;
    std::size_t brokeAt = 0;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        if (!client.receive(&stream[i], 1, out)) {
            brokeAt = i + 1;
            break;
        }
    }
    EXPECT_EQ(brokeAt, good.size() + 6);
    EXPECT_EQ(out.replies.size(), 1u);
    EXPECT_EQ(client.reason(), GetParam().reason);
    EXPECT_EQ(client.held(), 0u);
    EXPECT_FALSE(client.receive(good.data(), good.size(), out));
    EXPECT_EQ(out.replies.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Guide, BrokenStreams,
    testing::Values(
        BrokenRow {{"length 0"}, "00 02 00 00 00 00", "length field 0 outside 2 to 254"},
        BrokenRow {{"length 1, a unit id without a function"},
                   "00 02 00 00 00 01",
                   "length field 1 outside 2 to 254"},
        BrokenRow {{"length 255, one past the largest PDU"},
                   "00 02 00 00 00 FF",
                   "length field 255 outside 2 to 254"},
        BrokenRow {{"length 65535"}, "00 02 00 00 FF FF", "length field 65535 outside 2 to 254"},
        BrokenRow {{"protocol id 1"}, "00 02 00 01 00 05", "protocol id 1 (not 0)"},
        BrokenRow {{"protocol id 0xFFFF"}, "00 02 FF FF 00 05", "protocol id 65535 (not 0)"}));

TEST(MbapClient, TheShortestAndLongestLengthsAreFrames)
{
    StreamDecoder decoder;
    std::vector<Frame> frames;
    ByteArray longest = hex("00 07 00 00 00 FE 09");
    longest.resize(6 + 254, 0x55);
    const ByteArray stream = cat(hex("00 06 00 00 00 02 09 81"), longest);
    EXPECT_TRUE(decoder.receive(stream.data(), stream.size(), frames));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].transaction, 6);
    EXPECT_EQ(frames[0].unit, 9);
    EXPECT_EQ(text(frames[0].pdu), "81");
    EXPECT_EQ(frames[1].pdu.size(), 253u);
    EXPECT_EQ(text(tkv::mbap::encode(frames[1])), text(longest));
}

TEST(MbapClient, UnitZeroAwaitsAReplyToAReadOnly)
{
    Client client;
    const Client::Request read
        = client.request(tkv::rtu::readHoldingRequest(tkv::rtu::BroadcastStation, 0, 1));
    EXPECT_EQ(text(read.bytes), "00 01 00 00 00 06 00 03 00 00 00 01");
    EXPECT_TRUE(read.unitZero);
    EXPECT_TRUE(read.awaited);
    Client::Received out = feed(client, hex("00 01 00 00 00 05 00 03 02 00 FA"));
    ASSERT_EQ(out.replies.size(), 1u);
    EXPECT_EQ(text(out.replies[0]), "00 03 02 00 FA 05 C7");

    const Client::Request write
        = client.request(tkv::rtu::writeSingleRequest(tkv::rtu::BroadcastStation, 1, 5));
    EXPECT_EQ(text(write.bytes), "00 02 00 00 00 06 00 06 00 01 00 05");
    EXPECT_TRUE(write.unitZero);
    EXPECT_FALSE(write.awaited);
    out = feed(client, hex("00 02 00 00 00 06 00 06 00 01 00 05"));
    EXPECT_TRUE(out.replies.empty());
    EXPECT_EQ(out.stale.size(), 1u);
}

struct UnsentRow : tkv::test::NamedRow
{
    const char *rtu;
    const char *problem;
};

class UnsentRequests : public testing::TestWithParam<UnsentRow>
{
};

TEST_P(UnsentRequests, AreNotSentAndTakeNoTransaction)
{
    Client client = clientAwaiting(hex("01 03 00 00 00 01 84 0A"));
    const Client::Request r = client.request(hex(GetParam().rtu));
    EXPECT_TRUE(r.bytes.empty());
    EXPECT_FALSE(r.awaited);
    EXPECT_EQ(r.problem, GetParam().problem);
    EXPECT_EQ(client.nextTransaction(), 2);
    // The earlier request is no longer awaited: a station on a line would have taken the bad
    // frame's place as well.
    EXPECT_FALSE(client.awaited().has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Frames, UnsentRequests,
    testing::Values(
        UnsentRow {
            {"three bytes"}, "01 03 00", "a request of 3 bytes is no RTU frame (4 to 256 bytes)"},
        UnsentRow {{"a CRC that does not fit"},
                   "01 03 00 00 00 01 84 0B",
                   "a request whose CRC does not fit is not passed on (a station drops it)"}));

} // namespace
