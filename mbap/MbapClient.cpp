/*
 * Turns RTU request frames into MBAP frames for a TCP stream, and the stream's answers back into
 * RTU frames. A request is checked, numbered and encoded, and its number is kept as the one
 * awaited; incoming bytes go through the decoder, whose finished frames are sorted by that number
 * into replies and stale ones. The next request replaces the awaited number, so an answer that
 * comes in after it counts as stale.
 */
#include "MbapClient.h"

#include "RtuFrame.h"

#include <algorithm>

namespace tkv::mbap {

namespace {

std::uint16_t wordAt(const ByteArray &bytes, std::size_t at)
{
    return std::uint16_t(bytes[at] << 8 | bytes[at + 1]);
}

// Offsets within the header.
constexpr std::size_t ProtocolAt = 2;
constexpr std::size_t LengthAt = 4;
constexpr std::size_t UnitAt = 6;
// The RTU frame's bytes around its PDU: the station before, the CRC after.
constexpr std::size_t RtuOverhead = 3;
constexpr std::size_t MinRtuRequest = 4;

} // namespace

ByteArray encode(const Frame &frame)
{
    ByteArray bytes;
    bytes.reserve(HeaderBytes + frame.pdu.size());
    rtu::appendWord(bytes, frame.transaction);
    rtu::appendWord(bytes, ModbusProtocol);
    // The 1 is the unit id: an RTU request of 8 bytes has a PDU of 5, so the length is 6 and the
    // whole frame 12 bytes.
    rtu::appendWord(bytes, std::uint16_t(1 + frame.pdu.size()));
    bytes.push_back(frame.unit);
    bytes.insert(bytes.end(), frame.pdu.begin(), frame.pdu.end());
    return bytes;
}

bool StreamDecoder::headerFits()
{
    const std::uint16_t protocol = wordAt(m_partial, ProtocolAt);
    const std::uint16_t length = wordAt(m_partial, LengthAt);
    if (protocol != ModbusProtocol)
        m_reason = "protocol id " + std::to_string(protocol) + " (not 0)";
    else if (length < MinLength || length > MaxLength)
        m_reason = "length field " + std::to_string(length) + " outside "
            + std::to_string(MinLength) + " to " + std::to_string(MaxLength);
    if (broken())
        m_partial.clear();
    return !broken();
}

bool StreamDecoder::receive(const std::uint8_t *bytes, std::size_t count, std::vector<Frame> &out)
{
    std::size_t at = 0;
    while (!broken() && at < count) {
        // Up to the length field first, then up to the frame's end: never past one frame.
        std::size_t want = UnitAt;
        // The length was checked when its second byte came in, so it is at least 2: want exceeds
        // the bytes held, and a finished frame has a PDU of at least one byte. A length of 6 gives
        // want = 12.
        if (m_partial.size() >= UnitAt)
            want = UnitAt + wordAt(m_partial, LengthAt);
        const std::size_t take = std::min(want - m_partial.size(), count - at);
        m_partial.insert(m_partial.end(), bytes + at, bytes + at + take);
        at += take;
        if (m_partial.size() == UnitAt && want == UnitAt) {
            if (!headerFits())
                break;
            continue;
        }
        if (m_partial.size() == want && want > UnitAt) {
            Frame frame;
            frame.transaction = wordAt(m_partial, 0);
            frame.unit = m_partial[UnitAt];
            frame.pdu.assign(m_partial.begin() + HeaderBytes, m_partial.end());
            out.push_back(std::move(frame));
            m_partial.clear();
        }
    }
    return !broken();
}

Client::Request Client::request(const ByteArray &rtuFrame)
{
    Request r;
    // Whatever becomes of this frame, the caller has moved on from the last request.
    m_awaited.reset();
    if (rtuFrame.size() < MinRtuRequest || rtuFrame.size() > rtu::MaxFrameBytes) {
        r.problem = "a request of " + std::to_string(rtuFrame.size())
            + " bytes is no RTU frame (4 to 256 bytes)";
        return r;
    }
    // The size check has to come first: it keeps the cast within int16_t and leaves the PDU the
    // function code that is read below.
    if (!CheckCRC(rtuFrame, std::int16_t(rtuFrame.size()))) {
        r.problem = "a request whose CRC does not fit is not passed on (a station drops it)";
        return r;
    }
    Frame frame;
    // Only a frame that passed both checks uses up an id.
    frame.transaction = m_next++;
    frame.unit = rtuFrame[0];
    frame.pdu.assign(rtuFrame.begin() + 1, rtuFrame.end() - 2);
    r.bytes = encode(frame);
    r.unitZero = frame.unit == rtu::BroadcastStation;
    r.awaited = !r.unitZero || rtu::onlyReads(frame.pdu[0]);
    if (r.awaited)
        m_awaited = frame.transaction;
    return r;
}

bool Client::receive(const std::uint8_t *bytes, std::size_t count, Received &out)
{
    m_frames.clear();
    // Frames completed before a broken header in the same piece are still sorted into out,
    // although the result is then false.
    const bool inStep = m_decoder.receive(bytes, count, m_frames);
    for (Frame &frame : m_frames) {
        if (!m_awaited || frame.transaction != *m_awaited) {
            out.stale.push_back(std::move(frame));
            continue;
        }
        // One reply per transaction: a repeat of it is as stale as any other.
        m_awaited.reset();
        ByteArray reply;
        reply.reserve(frame.pdu.size() + RtuOverhead);
        reply.push_back(frame.unit);
        reply.insert(reply.end(), frame.pdu.begin(), frame.pdu.end());
        out.replies.push_back(rtu::framed(std::move(reply)));
    }
    return inStep;
}

} // namespace tkv::mbap
