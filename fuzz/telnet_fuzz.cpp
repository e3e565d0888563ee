// The Telnet client codec of the network ports (RFC 2217): what it decodes does not depend on how
// the stream is split; a well-formed server stream gives back exactly its data, whatever
// negotiation and COM Port Control messages are mixed in; and a hostile stream never makes it
// give more data than it received, nor answers out of proportion, nor anything once broken.

#include "FuzzSupport.h"
#include "Rfc2217Client.h"

using tkv::fuzz::Reader;
namespace telnet = tkv::telnet;

namespace {

using Decoded = telnet::Rfc2217Client::Decoded;

// Decodes stream in pieces whose lengths the input chooses; false when the decoder broke.
bool decodeInPieces(const telnet::Bytes &stream, Reader &cuts, Decoded &out, bool &broken)
{
    telnet::Rfc2217Client client;
    client.opening();
    std::size_t at = 0;
    bool ok = true;
    while (at < stream.size()) {
        const std::size_t n = std::min<std::size_t>(1 + cuts.byte() % 64, stream.size() - at);
        ok = client.receive(stream.data() + at, n, out) && ok;
        at += n;
    }
    broken = client.broken();
    return ok;
}

// A server's stream: data (255 doubled), negotiation, COM Port Control answers and notices,
// with the data alone kept in data.
telnet::Bytes serverStream(Reader &in, telnet::Bytes &data)
{
    using namespace telnet;
    Bytes stream;
    while (!in.empty()) {
        const std::uint8_t kind = in.byte();
        switch (kind % 4) {
        case 0:
        case 1: {
            const Bytes piece = in.bytes(1 + kind / 8);
            data.insert(data.end(), piece.begin(), piece.end());
            Rfc2217Client::appendData(piece.data(), piece.size(), stream);
            break;
        }
        case 2: {
            static const std::uint8_t verbs[]
                = {Command::WILL, Command::WONT, Command::DO, Command::DONT};
            static const std::uint8_t options[]
                = {Option::Binary, Option::Echo, Option::SuppressGoAhead, Option::ComPort};
            const std::uint8_t which = in.byte();
            stream.insert(stream.end(),
                          {Command::IAC, verbs[which % 4],
                           (which & 0x80) ? in.byte() : options[(which >> 2) % 4]});
            break;
        }
        default: {
            // An answer or notification of the server: its code plus the server offset.
            const std::uint8_t code
                = static_cast<std::uint8_t>(ComPort::ServerOffset + in.byte() % 13);
            const Bytes value = in.bytes(in.byte() % 6);
            const Bytes message = Rfc2217Client::command(code, value);
            stream.insert(stream.end(), message.begin(), message.end());
            break;
        }
        }
    }
    return stream;
}

void checkBounds(const telnet::Bytes &stream, const Decoded &out)
{
    FUZZ_CHECK(out.data.size() <= stream.size());
    // Each command of three bytes or more is answered once at most, by a few bytes.
    FUZZ_CHECK(out.reply.size() <= 4 * stream.size() + 16);
    FUZZ_CHECK(out.notices.size() <= stream.size() + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Reader in(data, size);
    const std::uint8_t control = in.byte();
    const std::size_t cutsAt = size / 2;
    Reader cuts(data + cutsAt, size - cutsAt);
    Reader body(data + 1, cutsAt > 1 ? cutsAt - 1 : 0);

    telnet::Bytes expected;
    const telnet::Bytes stream
        = (control & 1) ? serverStream(body, expected) : body.bytes(body.remaining());
    Decoded whole;
    telnet::Rfc2217Client one;
    one.opening();
    const bool wholeOk = one.receive(stream.data(), stream.size(), whole);
    checkBounds(stream, whole);

    Decoded pieces;
    bool broken = false;
    const bool piecesOk = decodeInPieces(stream, cuts, pieces, broken);
    FUZZ_CHECK(piecesOk == wholeOk && broken == one.broken());
    FUZZ_CHECK(pieces.data == whole.data && pieces.reply == whole.reply
               && pieces.notices == whole.notices);

    if (control & 1) {
        FUZZ_CHECK(wholeOk && !one.broken() && !one.insideCommand());
        FUZZ_CHECK(whole.data == expected);
    }
    if (one.broken()) {
        // Broken stays broken, and says so no more.
        Decoded later;
        FUZZ_CHECK(!one.receive(stream.data(), stream.size(), later));
        FUZZ_CHECK(later.data.empty() && later.reply.empty() && later.notices.empty());
    }
    return 0;
}
