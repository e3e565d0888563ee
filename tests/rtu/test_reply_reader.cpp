// The reading of a reply as its bytes arrive: where it is complete, and its judgement, under each
// rule for the adapter's echo; a write's reply, which is its own copy, is where the rules differ.

#include "NamedRow.h"
#include "ReplyReader.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using tkv::rtu::Echo;
using tkv::rtu::ReplyReader;
using tkv::rtu::Verdict;

// Station 1's read of one register is 8 bytes and its reply 7, so a reply behind an echo ends at
// byte 15.
const ByteArray Read = tkv::rtu::readHoldingRequest(1, 0, 1);
const ByteArray ReadReply = tkv::rtu::readReply(1, {253});
// The normal reply to a single-register write repeats the request's 8 bytes, so the bytes alone
// cannot tell an echo from the reply; only the echo rule or what follows can.
const ByteArray Write = tkv::rtu::writeSingleRequest(1, 6, 1);

// Joins finished frames in order and leaves their checksums as they are, so the result is a stream
// of separate frames, not one longer frame.
ByteArray joined(std::initializer_list<ByteArray> parts)
{
    ByteArray all;
    for (const ByteArray &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The rows fill these fields by position, after the name in the base, so a field added or moved
// here shifts every row.
struct ReaderRow : tkv::test::NamedRow
{
    Echo echo;
    ByteArray request;
    ByteArray stream; // fed one byte at a time
    std::optional<std::size_t> completeAt; // the count of bytes that completes it; none: never
    Verdict verdict;
    // Whether a leading copy of the request was left out of the judgement. This is separate from
    // echoSeen, which is what the exchange showed about the adapter: a lone copy under NotSeen is
    // skipped, yet echoSeen stays empty.
    bool echoSkipped;
    std::optional<bool> echoSeen;
};

class ReplyReading : public testing::TestWithParam<ReaderRow>
{
};

TEST_P(ReplyReading, CompletesAtTheReplysLastByteAndJudgesIt)
{
    const ReaderRow &row = GetParam();
    ReplyReader reader(row.request, row.echo);
    std::optional<std::size_t> completeAt;
    // Stops at the first byte that completes the reply, so the exact count is checked and the rest
    // is not fed: of the 16 bytes in WritesCopyNotSeen only 8 go in.
    for (std::size_t i = 0; i < row.stream.size() && !completeAt; ++i) {
        if (reader.take(&row.stream[i], 1))
            completeAt = i + 1;
    }
    EXPECT_EQ(completeAt, row.completeAt);
    // Judged even when the reader never reported completion, as a caller does once its wait has
    // run out.
    const tkv::rtu::ReplyJudged j = reader.judge();
    EXPECT_EQ(j.verdict, row.verdict) << tkv::rtu::verdictName(j.verdict);
    EXPECT_EQ(j.echoSkipped, row.echoSkipped);
    EXPECT_EQ(j.echoSeen, row.echoSeen);
    EXPECT_FALSE(j.gatewayException);
}

// The same stream ends differently by rule. Two copies of the write complete at 16 under Unknown,
// the first being the echo, but at 8 under NotSeen, where the first is the reply. The exception
// reply is 5 bytes, so behind the 8-byte echo it completes at 13.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReplyReading,
    testing::Values(
        ReaderRow {"ReadReply", Echo::Unknown, Read, ReadReply, 7, Verdict::Ok, false, false},
        ReaderRow {"ReadAfterItsEcho", Echo::Always, Read, joined({Read, ReadReply}), 15,
                   Verdict::Ok, true, true},
        // Told there is no echo, the read's copy is judged an echo once the reply after it is
        // in, or when none comes.
        ReaderRow {"ReadsCopyWhenNever", Echo::Never, Read, joined({Read, ReadReply}), 15,
                   Verdict::Echo, false, std::nullopt},
        ReaderRow {"ReadsCopyAloneWhenNever", Echo::Never, Read, Read, std::nullopt, Verdict::Echo,
                   false, std::nullopt},
        ReaderRow {"ReadsCopyAloneSkipped", Echo::NotSeen, Read, Read, std::nullopt, Verdict::Echo,
                   true, std::nullopt},
        // A write's lone copy: the reply once nothing follows it, unless the adapter echoes.
        ReaderRow {"WritesCopyUnknown", Echo::Unknown, Write, Write, std::nullopt, Verdict::Ok,
                   false, false},
        ReaderRow {"WritesCopyAndReplyUnknown", Echo::Unknown, Write, joined({Write, Write}), 16,
                   Verdict::Ok, true, true},
        ReaderRow {"WritesCopyNotSeen", Echo::NotSeen, Write, joined({Write, Write}), 8,
                   Verdict::Ok, false, false},
        ReaderRow {"WritesCopyNever", Echo::Never, Write, Write, 8, Verdict::Ok, false, false},
        ReaderRow {"WritesCopyAlways", Echo::Always, Write, Write, std::nullopt, Verdict::Echo,
                   true, std::nullopt},
        ReaderRow {"ExceptionAfterEcho", Echo::Unknown, Write,
                   joined({Write, tkv::rtu::exceptionReply(1, 6, 3)}), 13, Verdict::Exception, true,
                   true},
        ReaderRow {"ShortReply",
                   Echo::Unknown,
                   Read,
                   {0x01, 0x03, 0x02},
                   std::nullopt,
                   Verdict::BadLength,
                   false,
                   std::nullopt}),
    [](const testing::TestParamInfo<ReaderRow> &row) { return std::string(row.param.name); });

TEST(ReplyReader, AGatewaysNoPathOrNoAnswerIsNoReply)
{
    for (const std::uint8_t code :
         {tkv::rtu::exception::GatewayPathUnavailable, tkv::rtu::exception::GatewayTargetFailed}) {
        const ByteArray reply = tkv::rtu::exceptionReply(1, 3, code);
        ReplyReader reader(Read, Echo::Unknown);
        // The frame completes the exchange at once, although its verdict is Timeout.
        EXPECT_TRUE(reader.take(reply.data(), reply.size()));
        const tkv::rtu::ReplyJudged j = reader.judge();
        EXPECT_EQ(j.verdict, Verdict::Timeout);
        EXPECT_EQ(j.gatewayException, code);
        EXPECT_EQ(j.reply, reply);
        // Tests that the optional is empty; one holding false would fail here.
        EXPECT_FALSE(j.echoSeen) << "a gateway's word tells nothing of the adapter";
    }
}

TEST(ReplyReader, AReplyOfUnknownLengthIsLeftToTheCallersSilence)
{
    // Function 0x11 gives the reader no reply length to count to, so take() returns false even
    // with the whole reply in, and replyStarted() is what tells the echo from the reply's first
    // bytes.
    const ByteArray raw = tkv::rtu::framed({0x01, 0x11});
    ReplyReader reader(raw, Echo::Unknown);
    EXPECT_FALSE(reader.lengthKnown());
    EXPECT_FALSE(reader.take(raw.data(), raw.size())) << "the echo";
    EXPECT_FALSE(reader.replyStarted());
    const ByteArray reply = tkv::rtu::framed({0x01, 0x11, 0x02, 0x41, 0x42});
    EXPECT_FALSE(reader.take(reply.data(), reply.size()));
    EXPECT_TRUE(reader.replyStarted());
    const tkv::rtu::ReplyJudged j = reader.judge();
    EXPECT_EQ(j.reply, reply);
    EXPECT_TRUE(j.echoSkipped);
    // The received bytes keep the echo: 4 and 7 bytes make 11, while the judged reply is the 7
    // alone.
    EXPECT_EQ(reader.received().size(), raw.size() + reply.size());
}

TEST(ReplyReader, BytesPastTheReplyAreReceivedButNotJudged)
{
    ReplyReader reader(Read, Echo::Unknown);
    // Nine bytes arrive in one call, so the reader itself has to cut the reply off at its seventh.
    const ByteArray stream = joined({ReadReply, {0xAA, 0xBB}});
    EXPECT_TRUE(reader.take(stream.data(), stream.size()));
    EXPECT_EQ(reader.framed(), ReadReply);
    EXPECT_EQ(reader.received(), stream);
    EXPECT_EQ(reader.judge().verdict, Verdict::Ok);
}

} // namespace
