// tkv40ctl's link on the scripted serial library in virtual time, with replies in any pieces, at
// any pace, with echoes, exceptions and noise: the verdict is the framing layer's on the bytes
// returned, an ok or exception reply is CRC-valid and is bytes that arrived in that order (a late
// reply to an earlier attempt among them), a gateway's 0A/0B exception is no reply, the attempts
// stay within the retries, and a transaction ends within its time-outs. Input left after the
// twelfth piece makes the port hang up at a time it gives: an exchange that meets the hang-up is
// lost (the code of a port that cannot be used) and not retried, one that ends before it is not.

#include "Failure.h"
#include "FakeSerialLibrary.h"
#include "FuzzSupport.h"
#include "Link.h"
#include "VirtualClock.h"

#include <algorithm>

using tkv::fuzz::Reader;
namespace client = tkv::client;
namespace rtu = tkv::rtu;

namespace {

constexpr int Port = 3;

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

// One piece of what comes back after each write: the request's echo, the right reply, an
// exception, the reply with a flipped bit, or noise.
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Reader in(data, size);
    const std::uint8_t control = in.byte();
    client::LinkOptions options;
    static const int rates[] = {300, 9600, 19200, 115200};
    options.line.baud = rates[control % 4];
    options.retries = (control >> 2) % 3;
    options.echo = static_cast<client::EchoMode>((control >> 4) % 3);
    if (control & 0x80)
        options.timeoutMs = 1 + in.byte() * 4;
    const ByteArray request = requestOf(in);

    // The pieces that arrive after each write, each with its delay.
    std::vector<std::pair<std::uint64_t, ByteArray>> pieces;
    std::uint64_t delay = 0;
    while (!in.empty() && pieces.size() < 12) {
        const std::uint8_t pace = in.byte();
        delay += (pace & 0x80) ? std::uint64_t(pace & 0x7F) * 8 : pace % 8;
        pieces.emplace_back(delay, pieceOf(in, request));
    }

    tkv::VirtualClock clock;
    FakeSerialLibrary library(clock);
    library.addPort(Port);
    std::optional<std::uint64_t> hangUpAt;
    if (!in.empty()) {
        hangUpAt = std::uint64_t(in.word());
        library.hangUp(Port, *hangUpAt);
    }
    int writes = 0;
    // Everything put on the line, by arrival time (ties in the order sent): a late reply to one
    // attempt may arrive during the next.
    std::vector<std::pair<std::uint64_t, ByteArray>> wire;
    library.setResponder([&](int port, const ByteArray &written) {
        FUZZ_CHECK(written == request);
        ++writes;
        for (const auto &[at, bytes] : pieces) {
            library.arrive(port, at, bytes);
            wire.emplace_back(clock.elapsed() + at, bytes);
        }
    });
    client::Link link(library, Port, options, [&] { return std::int64_t(clock.elapsed()); });
    FUZZ_CHECK(link.open() == 0);
    // Two transactions in a row: the second sees what auto mode learnt of the echo.
    for (int round = 0; round < 2; ++round) {
        // Whatever was still on its way arrives before the next round.
        if (round > 0)
            clock.advance(delay + 1);
        const std::uint64_t start = clock.elapsed();
        writes = 0;
        const client::Exchange e = link.transact(request);
        const int timeout
            = options.timeoutMs.value_or(client::defaultTimeoutMs(request, options.line));
        const bool lost = e.lost != client::Loss::None;
        // A hung-up port takes no write: the lost attempt may have sent nothing.
        FUZZ_CHECK(e.attempts >= 1 && e.attempts <= options.retries + 1
                   && (e.attempts == writes || (lost && e.attempts == writes + 1)));
        FUZZ_CHECK(clock.elapsed() - start <= std::uint64_t(e.attempts) * std::uint64_t(timeout));
        // The loss is seen when it comes, not before; an exchange that ends without it ended by
        // then.
        if (lost) {
            FUZZ_CHECK(hangUpAt && clock.elapsed() >= *hangUpAt);
            FUZZ_CHECK(tkv::ctl::exitCodeOf(e) == 3);
        } else if (hangUpAt) {
            FUZZ_CHECK(clock.elapsed() <= *hangUpAt);
        }
        const bool answered = e.verdict == rtu::Verdict::Ok || e.verdict == rtu::Verdict::Exception;
        if (!answered && !lost)
            FUZZ_CHECK(e.attempts == options.retries + 1);
        // Only the request's copy came: skipped as the echo, or kept and judged one.
        if (e.verdict == rtu::Verdict::Echo && e.reply.empty()) {
            FUZZ_CHECK(e.echoSkipped);
            continue;
        }
        // A gateway's "path unavailable" or "target failed to respond" is no reply, with the
        // gateway's reason beside the exception it came in.
        if (!e.gatewayReason.isEmpty()) {
            FUZZ_CHECK(e.verdict == rtu::Verdict::Timeout);
            FUZZ_CHECK(rtu::judgeReply(request, e.reply) == rtu::Verdict::Exception);
            const auto code = rtu::exceptionCode(e.reply);
            FUZZ_CHECK(code == rtu::exception::GatewayPathUnavailable
                       || code == rtu::exception::GatewayTargetFailed);
            continue;
        }
        FUZZ_CHECK(rtu::judgeReply(request, e.reply) == e.verdict);
        if (answered) {
            FUZZ_CHECK(e.reply.size() >= 3 && e.reply.size() <= 32767
                       && CheckCRC(e.reply, static_cast<std::int16_t>(e.reply.size())));
            std::stable_sort(wire.begin(), wire.end(),
                             [](const auto &a, const auto &b) { return a.first < b.first; });
            ByteArray stream;
            for (const auto &piece : wire)
                stream.insert(stream.end(), piece.second.begin(), piece.second.end());
            FUZZ_CHECK(std::search(stream.begin(), stream.end(), e.reply.begin(), e.reply.end())
                       != stream.end());
        }
    }
    return 0;
}
