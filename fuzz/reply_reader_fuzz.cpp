// rtu's reply reader fed what a line may give after a request, in any pieces: the request's echo,
// the right reply, exceptions, a flipped bit, noise, cut short now and then, under every echo
// rule. The reply is complete at most once and stays so; the same bytes in one piece or in
// pieces give the same judgement; the verdict is the framing layer's on the bytes judged; an ok
// or exception reply is CRC-valid and bytes that arrived in that order; a gateway's 0A/0B
// exception is no reply; only a reply that answered tells of the echo.

#include "FuzzSupport.h"
#include "ReplyReader.h"

#include <algorithm>

using tkv::fuzz::Reader;
namespace rtu = tkv::rtu;

namespace {

ByteArray requestOf(Reader &in)
{
    const std::uint8_t kind = in.byte();
    const std::uint8_t station = (kind & 0x80) ? in.byte() : 1;
    switch (kind % 4) {
    case 0:
        return rtu::readHoldingRequest(station, in.byte(),
                                       static_cast<std::uint16_t>(1 + in.byte() % 8));
    case 1:
        return rtu::writeSingleRequest(station, in.byte(), in.word());
    default: {
        // A raw frame, of a function whose reply length is unknown or of 03/06.
        ByteArray raw = in.bytes(in.byte() % 12);
        AppendCRC(raw);
        return raw;
    }
    }
}

// One piece of what comes back: the request's echo, the right reply, an exception, the reply
// with a flipped bit, or noise.
ByteArray pieceOf(Reader &in, const ByteArray &request)
{
    const std::uint8_t kind = in.byte();
    const std::uint8_t station = request.empty() ? 0 : request[0];
    ByteArray bytes;
    switch (kind % 6) {
    case 0:
        bytes = request;
        break;
    case 1: {
        const std::optional<std::size_t> expected = rtu::expectedReplyBytes(request);
        if (request.size() >= 2 && request[1] == rtu::function::WriteSingleRegister) {
            bytes = request;
        } else if (expected && *expected >= 5) {
            std::vector<std::uint16_t> words((*expected - 5) / 2);
            for (std::uint16_t &w : words)
                w = in.word();
            bytes = rtu::readReply(station, words);
        }
        break;
    }
    case 2:
        bytes = rtu::exceptionReply(station, request.size() >= 2 ? request[1] : 0, in.byte());
        break;
    case 3:
        bytes = rtu::readReply(station, {in.word()});
        bytes[in.byte() % bytes.size()] ^= static_cast<std::uint8_t>(1u << (kind >> 5));
        break;
    default:
        bytes = in.bytes(in.byte() % 16);
        break;
    }
    // Cut short now and then.
    if ((kind & 0x18) == 0x18 && !bytes.empty())
        bytes.resize(in.byte() % bytes.size());
    return bytes;
}

bool sameJudgement(const rtu::ReplyJudged &a, const rtu::ReplyJudged &b)
{
    return a.verdict == b.verdict && a.reply == b.reply && a.echoSkipped == b.echoSkipped
        && a.gatewayException == b.gatewayException && a.echoSeen == b.echoSeen;
}

// Feeds stream to a reader in pieces of the sizes given (the rest in one), up to completion.
rtu::ReplyReader fed(const ByteArray &request, rtu::Echo echo, const ByteArray &stream,
                     const std::vector<std::size_t> &sizes)
{
    rtu::ReplyReader reader(request, echo);
    std::size_t at = 0;
    for (std::size_t i = 0; at < stream.size() && !reader.complete(); ++i) {
        const std::size_t n
            = std::min(i < sizes.size() ? sizes[i] : stream.size(), stream.size() - at);
        reader.take(stream.data() + at, n);
        at += n;
    }
    return reader;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Reader in(data, size);
    // The layout of the link's inputs, whose seeds these are: the echo rule in bits 4 and 5, a
    // time-out byte after the control byte when bit 7 is set (nothing here keeps time).
    const std::uint8_t control = in.byte();
    const auto echo = static_cast<rtu::Echo>((control >> 4) % 4);
    if (control & 0x80)
        in.byte();
    const ByteArray request = requestOf(in);

    ByteArray stream;
    std::vector<std::size_t> sizes;
    while (!in.empty() && sizes.size() < 12) {
        const std::uint8_t pace = in.byte();
        const ByteArray piece = pieceOf(in, request);
        stream.insert(stream.end(), piece.begin(), piece.end());
        sizes.push_back(piece.size() > 0 ? std::size_t(1 + pace % piece.size()) : 0);
    }

    const rtu::ReplyReader pieces = fed(request, echo, stream, sizes);
    const rtu::ReplyReader whole = fed(request, echo, stream, {});
    FUZZ_CHECK(pieces.complete() == whole.complete());
    const rtu::ReplyJudged j = pieces.judge();
    FUZZ_CHECK(sameJudgement(j, whole.judge()));
    // Fed byte by byte, the reader stops at the same byte.
    const rtu::ReplyReader bytes = fed(request, echo, stream, std::vector<std::size_t>(300, 1));
    FUZZ_CHECK(bytes.complete() == pieces.complete());
    if (pieces.complete())
        FUZZ_CHECK(bytes.framed() == pieces.framed());
    // What is framed is what came first, and complete once stays complete.
    const ByteArray &received = pieces.received();
    FUZZ_CHECK(std::equal(pieces.framed().begin(), pieces.framed().end(), received.begin()));
    FUZZ_CHECK(pieces.framed().size() <= received.size());

    if (j.verdict == rtu::Verdict::Echo && j.reply.empty()) {
        // Only the request's copy came, skipped as the echo.
        FUZZ_CHECK(j.echoSkipped && !j.echoSeen);
        return 0;
    }
    if (j.gatewayException) {
        // A gateway's "path unavailable" or "target failed to respond" is no reply.
        FUZZ_CHECK(j.verdict == rtu::Verdict::Timeout);
        FUZZ_CHECK(rtu::judgeReply(request, j.reply) == rtu::Verdict::Exception);
        FUZZ_CHECK(*j.gatewayException == rtu::exception::GatewayPathUnavailable
                   || *j.gatewayException == rtu::exception::GatewayTargetFailed);
        FUZZ_CHECK(!j.echoSeen);
        return 0;
    }
    FUZZ_CHECK(rtu::judgeReply(request, j.reply) == j.verdict);
    const bool answered = j.verdict == rtu::Verdict::Ok || j.verdict == rtu::Verdict::Exception;
    FUZZ_CHECK(j.echoSeen.has_value() == answered);
    if (answered) {
        FUZZ_CHECK(j.reply.size() >= 3 && j.reply.size() <= 32767
                   && CheckCRC(j.reply, static_cast<std::int16_t>(j.reply.size())));
        FUZZ_CHECK(std::search(received.begin(), received.end(), j.reply.begin(), j.reply.end())
                   != received.end());
        FUZZ_CHECK(*j.echoSeen == j.echoSkipped);
    }
    // Under Echo::Never nothing is skipped.
    if (echo == rtu::Echo::Never)
        FUZZ_CHECK(!j.echoSkipped);
    return 0;
}
