#pragma once

// Modbus TCP as a gateway to an RS-485 line speaks it: every request and reply is an MBAP
// header and a PDU, without a CRC.
//
//   transaction id (2 bytes) protocol id (2, always 0) length (2) unit id (1) PDU
//
// all big-endian; the length counts the unit id and the PDU, so 2 (unit id and function code)
// to 254 (a PDU of 253 bytes, the most Modbus allows). The gateway hands the PDU to the station
// that the unit id names and returns its reply under the request's transaction id.
//
// The client here stands between callers that build and judge RTU frames (station, PDU,
// CRC-16/MODBUS) and the TCP stream: a request frame becomes an MBAP frame with the next
// transaction id, the station as unit id and the CRC dropped; a reply becomes the RTU frame of
// its unit id and PDU with a CRC computed here, so that the callers see what a module on a line
// would have sent. No I/O and no time: the caller moves the bytes.

#include "Codec.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tkv::mbap {

constexpr std::uint16_t DefaultTcpPort = 502;
constexpr std::size_t HeaderBytes = 7; // transaction id, protocol id, length, unit id
constexpr std::uint16_t ModbusProtocol = 0;
constexpr std::uint16_t MinLength = 2; // unit id and function code
constexpr std::uint16_t MaxLength = 254; // unit id and 253 bytes of PDU
// The longest frame: the 6 bytes before the length's bytes, then the length's bytes.
constexpr std::size_t MaxFrameBytes = 6 + MaxLength;

// One frame as it travels: its unit id and PDU (function code and data).
struct Frame
{
    std::uint16_t transaction = 0;
    std::uint8_t unit = 0;
    ByteArray pdu;
};

// The bytes of frame: its header, with protocol id 0 and the length of its unit id and PDU, then
// the PDU. The caller keeps the PDU within 1 to 253 bytes.
ByteArray encode(const Frame &frame);

// Cuts a byte stream into frames, whatever pieces the bytes arrive in. It holds at most one
// unfinished frame (fewer than MaxFrameBytes bytes). A header whose protocol id is not 0 or whose
// length is outside MinLength to MaxLength leaves the stream out of step for good: the decoder
// stops there and says why; the connection has to be dropped.
class StreamDecoder
{
public:
    // Appends the frames that bytes complete to out, in order. False once the stream is broken
    // (then or earlier): nothing more is decoded, and reason() says why.
    bool receive(const std::uint8_t *bytes, std::size_t count, std::vector<Frame> &out);

    bool broken() const { return !m_reason.empty(); }
    // "protocol id 1 (not 0)", "length field 300 outside 2 to 254"; empty while in step.
    const std::string &reason() const { return m_reason; }
    // Bytes of the unfinished frame held for the next call.
    std::size_t held() const { return m_partial.size(); }

private:
    // Checks the header once its protocol id and length are in; false when it breaks the stream.
    bool headerFits();

    ByteArray m_partial;
    std::string m_reason;
};

// The client's side of one connection to a gateway.
class Client
{
public:
    // What became of a request frame.
    struct Request
    {
        ByteArray bytes; // its MBAP frame; empty when it is not sent
        // False for a frame not sent (see problem) and for a write to unit 0, a broadcast that
        // no station answers: no reply is taken for it.
        bool awaited = false;
        bool unitZero = false; // sent to unit 0, whose replies gateways may not pass
        std::string problem; // why it is not sent
    };
    // What a piece of the stream held.
    struct Received
    {
        // Replies to the last request as RTU frames: unit id, PDU, CRC-16/MODBUS.
        std::vector<ByteArray> replies;
        // Frames dropped: another transaction id than the last request's, or a second reply.
        std::vector<Frame> stale;
    };

    // The MBAP frame of an RTU request frame (station, PDU, CRC), with the next transaction id;
    // that transaction's reply is awaited from then on, any earlier one's is not (also when the
    // frame is not sent). A frame that no
    // station on a line would take is not sent: shorter than 4 bytes or longer than 256, or with
    // a CRC that does not fit (the station would drop it). A read to unit 0 takes a reply when
    // the gateway returns one; any other request to unit 0 takes none.
    Request request(const ByteArray &rtuFrame);

    // Decodes bytes of the stream into out. False once the stream is broken (reason()); the
    // connection has to be dropped.
    bool receive(const std::uint8_t *bytes, std::size_t count, Received &out);
    const std::string &reason() const { return m_decoder.reason(); }
    std::size_t held() const { return m_decoder.held(); }

    // The transaction id that the next request gets; the first is 1, and after 0xFFFF comes 0.
    std::uint16_t nextTransaction() const { return m_next; }
    // The transaction whose reply is awaited, if any.
    std::optional<std::uint16_t> awaited() const { return m_awaited; }

private:
    StreamDecoder m_decoder;
    std::uint16_t m_next = 1;
    std::optional<std::uint16_t> m_awaited;
    std::vector<Frame> m_frames;
};

} // namespace tkv::mbap
