#pragma once

// The reading of one reply as its bytes arrive, without I/O and without a clock: made once from
// the request, fed what the line gives in any pieces, it says when the reply is whole and then
// judges it. The caller owns the port, the time-out and the retries.
//
// - The reply is framed by its length: the request's expected reply length, or the 5 bytes of
//   an exception reply; it is complete at its last expected byte. A request whose reply length
//   is unknown (a raw frame of another function) is never complete by length: the caller ends
//   it at a silence (lengthKnown(), replyStarted()).
// - An RS-485 adapter that hears its own transmitter hands the request back before the reply:
//   a leading exact copy of the request is that echo and is skipped, as far as Echo allows. A
//   write's normal reply is its own copy, so there an echo and the reply look alike. Told there
//   is no echo, a read's copy is still judged the echo, once the reply that an echoing adapter
//   passes on after it has come (by its length, or when the caller gives up): a request sent
//   while the module still answers goes unheard, and would get that answer's remains.
// - A gateway's exception 0x0A or 0x0B (no path to the station, the station did not answer it)
//   is no reply from the module: a time-out, with the gateway's code kept.

#include "Codec.h"
#include "RtuFrame.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tkv::rtu {

// What is known of the adapter's echo when a reply is read.
enum class Echo {
    // Told there is none: every byte is the module's. A read's copy is no reply all the same:
    // it is judged as the request's own bytes come back (Verdict::Echo), with what follows it
    // read as a reply would be and dropped; a write's copy is its reply.
    Never,
    // The adapter echoes (told so, or seen): a leading copy is skipped.
    Always,
    // Not known yet: a leading copy is skipped; a write's lone copy may be its reply, which it
    // is taken for when nothing follows it.
    Unknown,
    // Seen not to echo: a read's leading copy is still skipped, a write's copy is its reply.
    NotSeen,
};

// The judgement on what arrived.
struct ReplyJudged
{
    Verdict verdict = Verdict::Timeout;
    ByteArray reply; // the bytes judged, after a skipped echo, cut to the reply's length
    bool echoSkipped = false;
    // Set for a time-out that a gateway reported by its exception (reply holds it).
    std::optional<std::uint8_t> gatewayException;
    // What this reply tells of the adapter's echo: whether a copy stood before a reply that
    // answered (ok or exception); nothing when it tells nothing.
    std::optional<bool> echoSeen;
};

class ReplyReader
{
public:
    ReplyReader(ByteArray request, Echo echo);

    // Takes the next bytes that arrived; true once the reply is complete. Bytes after that are
    // only counted among received().
    bool take(const std::uint8_t *bytes, std::size_t count);
    bool complete() const { return m_complete; }
    // False for a request whose reply length this layer does not know: such a reply ends at a
    // silence once it has started.
    bool lengthKnown() const { return m_expected.has_value(); }
    // True once a byte of the reply itself has arrived (after any skipped echo).
    bool replyStarted() const { return m_bytes.size() > m_skip; }
    // Every byte taken, an echo and bytes past the reply included.
    const ByteArray &received() const { return m_received; }
    // The bytes of the echo and the reply, cut to the reply's length once complete.
    const ByteArray &framed() const { return m_bytes; }

    // The judgement on what arrived: when complete, or when no more will come (a time-out, a
    // silence, a hang-up). Without more bytes, a write's lone copy that Echo::Unknown left
    // undecided is its reply.
    ReplyJudged judge() const;

private:
    // Places a leading copy of the request: true or false when it decides whether the reply is
    // complete, nothing when the length rule decides.
    std::optional<bool> placeCopy();
    bool decide();
    ByteArray body(std::size_t skip) const;

    const ByteArray m_request;
    const Echo m_echo;
    const std::optional<std::size_t> m_expected;
    const bool m_replyIsItsCopy;
    ByteArray m_bytes; // what counts toward the reply, cut to its length once complete
    ByteArray m_received;
    std::size_t m_skip = 0; // bytes of the adapter's echo at the front
    // Echo::Never and a read's copy at the front: the verdict is the echo, whatever follows.
    bool m_copyWhenNever = false;
    bool m_complete = false;
};

} // namespace tkv::rtu
