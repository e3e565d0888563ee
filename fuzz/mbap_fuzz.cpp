// The Modbus TCP (MBAP) codec of the network ports: the stream decoder's frames do not depend on
// how the stream is split, it never holds a whole frame's worth, and encoded frames come back as
// they were; the client sends only frames a station would take, and hands back as replies only
// CRC-valid RTU frames of the awaited transaction, one at most per request.

#include "FuzzSupport.h"
#include "MbapClient.h"

using tkv::fuzz::Reader;
namespace mbap = tkv::mbap;

namespace {

bool sameFrames(const std::vector<mbap::Frame> &a, const std::vector<mbap::Frame> &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].transaction != b[i].transaction || a[i].unit != b[i].unit || a[i].pdu != b[i].pdu)
            return false;
    }
    return true;
}

// Decodes stream in pieces whose lengths cuts chooses.
bool decodeInPieces(const ByteArray &stream, Reader &cuts, std::vector<mbap::Frame> &out,
                    mbap::StreamDecoder &decoder)
{
    std::size_t at = 0;
    bool ok = true;
    while (at < stream.size()) {
        const std::size_t n = std::min<std::size_t>(1 + cuts.byte() % 32, stream.size() - at);
        ok = decoder.receive(stream.data() + at, n, out);
        FUZZ_CHECK(decoder.held() < mbap::MaxFrameBytes);
        at += n;
    }
    return ok;
}

void checkDecoder(Reader &in, Reader &cuts)
{
    // Frames as a gateway sends them, and now and then raw bytes.
    ByteArray stream;
    std::vector<mbap::Frame> sent;
    bool wellFormed = true;
    while (!in.empty()) {
        const std::uint8_t kind = in.byte();
        if (kind < 200) {
            mbap::Frame f;
            f.transaction = in.word();
            f.unit = in.byte();
            f.pdu = in.bytes(1 + in.byte() % 253);
            if (f.pdu.empty())
                f.pdu.push_back(kind);
            const ByteArray bytes = mbap::encode(f);
            FUZZ_CHECK(bytes.size() == mbap::HeaderBytes + f.pdu.size());
            stream.insert(stream.end(), bytes.begin(), bytes.end());
            sent.push_back(f);
        } else {
            const ByteArray raw = in.bytes(in.byte() % 16);
            stream.insert(stream.end(), raw.begin(), raw.end());
            wellFormed = wellFormed && raw.empty();
        }
    }
    mbap::StreamDecoder whole;
    std::vector<mbap::Frame> wholeFrames;
    const bool wholeOk = whole.receive(stream.data(), stream.size(), wholeFrames);
    FUZZ_CHECK(wholeOk == !whole.broken() && whole.held() < mbap::MaxFrameBytes);
    FUZZ_CHECK(wholeOk || !whole.reason().empty());
    for (const mbap::Frame &f : wholeFrames)
        FUZZ_CHECK(!f.pdu.empty() && f.pdu.size() <= mbap::MaxLength - 1);

    mbap::StreamDecoder split;
    std::vector<mbap::Frame> splitFrames;
    const bool splitOk = decodeInPieces(stream, cuts, splitFrames, split);
    FUZZ_CHECK(splitOk == wholeOk && split.reason() == whole.reason());
    FUZZ_CHECK(sameFrames(splitFrames, wholeFrames));
    if (wellFormed) {
        FUZZ_CHECK(wholeOk && whole.held() == 0);
        FUZZ_CHECK(sameFrames(wholeFrames, sent));
    }
}

void checkClient(Reader &in)
{
    mbap::Client client;
    while (!in.empty()) {
        // A request: an RTU frame with its CRC, or raw bytes.
        ByteArray rtu = in.bytes(in.byte() % 12);
        if (in.flag())
            AppendCRC(rtu);
        const std::uint16_t transaction = client.nextTransaction();
        const mbap::Client::Request request = client.request(rtu);
        const bool fits = rtu.size() >= 4 && rtu.size() <= 256
            && CheckCRC(rtu, static_cast<std::int16_t>(rtu.size()));
        FUZZ_CHECK(request.bytes.empty() == !fits);
        FUZZ_CHECK(request.problem.empty() == fits);
        if (!fits) {
            FUZZ_CHECK(!request.awaited && !client.awaited());
        } else {
            // The frame is the RTU frame without its CRC, under the next transaction id.
            FUZZ_CHECK(request.bytes.size() == mbap::HeaderBytes + rtu.size() - 3);
            FUZZ_CHECK(request.bytes[0] == (transaction >> 8)
                       && request.bytes[1] == (transaction & 0xFF));
            FUZZ_CHECK(request.bytes[6] == rtu[0]);
            FUZZ_CHECK(std::equal(rtu.begin() + 1, rtu.end() - 2, request.bytes.begin() + 7));
            FUZZ_CHECK(request.awaited == client.awaited().has_value());
            if (request.awaited)
                FUZZ_CHECK(client.awaited() == transaction);
        }
        // A frame sent takes the id; one not sent may leave it for the next.
        const auto after = static_cast<std::uint16_t>(transaction + 1);
        FUZZ_CHECK(client.nextTransaction() == after
                   || (!fits && client.nextTransaction() == transaction));
        // The gateway's answer: frames of this transaction or another, in any pieces.
        ByteArray stream;
        for (int k = in.byte() % 3; k > 0; --k) {
            mbap::Frame f;
            f.transaction = in.flag() ? transaction : in.word();
            f.unit = in.byte();
            f.pdu = in.bytes(1 + in.byte() % 8);
            if (f.pdu.empty())
                f.pdu.push_back(3);
            const ByteArray bytes = mbap::encode(f);
            stream.insert(stream.end(), bytes.begin(), bytes.end());
        }
        mbap::Client::Received received;
        std::size_t at = 0;
        while (at < stream.size()) {
            const std::size_t n = std::min<std::size_t>(1 + in.byte() % 16, stream.size() - at);
            FUZZ_CHECK(client.receive(stream.data() + at, n, received));
            at += n;
        }
        FUZZ_CHECK(received.replies.size() <= 1);
        if (!received.replies.empty())
            FUZZ_CHECK(request.awaited);
        for (const ByteArray &reply : received.replies) {
            FUZZ_CHECK(reply.size() >= 4
                       && CheckCRC(reply, static_cast<std::int16_t>(reply.size())));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Reader in(data, size);
    const std::uint8_t control = in.byte();
    if (control & 1) {
        Reader rest(data + 1, size > 0 ? size - 1 : 0);
        checkClient(rest);
        return 0;
    }
    const std::size_t half = size / 2;
    Reader body(data + 1, half > 1 ? half - 1 : 0);
    Reader cuts(data + half, size - half);
    checkDecoder(body, cuts);
    return 0;
}
