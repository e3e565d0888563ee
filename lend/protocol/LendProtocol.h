#pragma once

// The messages between tkv40ctl and the service tkv40d on the service's local socket, by which
// the service lends the line of a port it polls: the client asks which ports the service holds,
// and sends RTU request frames that the service puts on the line between its own polls, getting
// back every byte the line gave within the time asked for. No I/O and no time: the caller moves
// the bytes.
//
// A message is its length (2 bytes, big-endian) and its body of that length: the type (1 byte)
// and the fields of that type, with nothing after them. Numbers are big-endian; a text is its
// length (1 byte) and its bytes (never a NUL); a run of bytes is its length (2 bytes) and the
// bytes. Every size is bounded (below), and a message that breaks a bound or the form ends the
// connection: the stream is out of step for good.
//
// The conversation:
//   client  Hello {magic "TKVL", lowest and highest version it speaks}
//   service Welcome {the version they speak} | Refused {0, Version or NotPermitted, why}, closes
//   client  ListPorts
//   service Port {a held port} for each port it holds, then PortsEnd
//   client  Transact {id, port's name, the line it expects, wait, one RTU request frame}
//   service Started {id} once the frame goes on the line, Received {id, bytes} as the line gives
//           them, Done {id} when the reply is whole or the wait is over;
//           or Refused {id, reason, why} instead (also after Started, for a line lost)
//   client  Cancel {id}: it needs no more of the transaction's bytes; Done follows
// One transaction at a time on a connection: a Transact before the last one's Done or Refused
// breaks the form.

#include "Codec.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tkv::lend {

constexpr std::uint16_t ProtocolVersion = 1;
// "TKVL" at the start of the greeting, as a big-endian word.
constexpr std::uint32_t Magic = 0x544B564C;

constexpr std::size_t LengthBytes = 2;
// The longest body: a Port with the longest name and location fits with room to spare.
constexpr std::size_t MaxBodyBytes = 1024;
constexpr std::size_t MaxTextBytes = 255;
// A port section's name in the service's configuration.
constexpr std::size_t MaxNameBytes = 64;
// One RTU frame: Modbus's longest.
constexpr std::size_t MaxFrameBytes = 256;
// The bytes of one Received message; a transaction's whole answer is bounded by the service.
constexpr std::size_t MaxReceivedBytes = 256;
// The longest wait a client may ask for: tkv40ctl's longest --timeout. The service may wait
// less (its own bound).
constexpr std::uint32_t MaxWaitMs = 600'000;
// The most ports one answer lists.
constexpr std::size_t MaxPorts = 64;
// The rates a line may have, in bit/s.
constexpr std::uint32_t MaxBaud = 4'000'000;

// The module's register values of its parity (catalogue reg::Parity) and stop bits
// (reg::StopBits); mark and space only for ports that carry them.
enum class Parity : std::uint8_t { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };
enum class StopBits : std::uint8_t { One = 0, OneAndHalf = 1, Two = 2 };

struct Line
{
    std::uint32_t baud = 9600;
    std::uint8_t dataBits = 8; // 5 to 8
    Parity parity = Parity::None;
    StopBits stopBits = StopBits::One;

    bool operator==(const Line &o) const
    {
        return baud == o.baud && dataBits == o.dataBits && parity == o.parity
            && stopBits == o.stopBits;
    }
    bool operator!=(const Line &o) const { return !(*this == o); }
};

// "9600 8N1", "19200 8E2", "300 7O1.5".
std::string lineText(const Line &line);

// A port the service holds.
struct HeldPort
{
    std::string name; // the port section's name: letters, digits, '-' and '_'
    // The device's path with every link resolved, or the network address
    // ("rfc2217://host:7001") in its canonical form.
    std::string location;
    bool network = false;
    Line line; // the line the service runs the port at
    bool allowLineChanges = false; // the section's allow_line_changes

    bool operator==(const HeldPort &o) const
    {
        return name == o.name && location == o.location && network == o.network && line == o.line
            && allowLineChanges == o.allowLineChanges;
    }
};

// Why the service does not do what was asked.
enum class Reason : std::uint8_t {
    Version = 1, // no version of the Hello's range is spoken here
    NotPermitted = 2, // the peer may not use the socket
    NotLent = 3, // the service holds no port of that name (any more)
    OtherLine = 4, // the transaction expects a line other than the port's
    LineChange = 5, // the frame writes a line register, which the port's section does not allow
    Busy = 6, // too many requests wait for the port, or too many clients are connected
    LineLost = 7, // the service's own line of the port failed or stopped
};
// "version", "not permitted", …: for logs and tests.
const char *reasonName(Reason reason);

struct Hello
{
    std::uint16_t lowest = ProtocolVersion;
    std::uint16_t highest = ProtocolVersion;
};
struct Welcome
{
    std::uint16_t version = ProtocolVersion;
};
struct ListPorts
{
};
struct Port
{
    HeldPort port;
};
struct PortsEnd
{
};
struct Transact
{
    std::uint32_t id = 0;
    std::string port; // the held port's name
    Line line;
    std::uint32_t waitMs = 0; // 1 to MaxWaitMs
    ByteArray frame; // 1 to MaxFrameBytes bytes, sent as they are
};
struct Cancel
{
    std::uint32_t id = 0;
};
struct Started
{
    std::uint32_t id = 0;
};
struct Received
{
    std::uint32_t id = 0;
    ByteArray bytes; // 1 to MaxReceivedBytes
};
struct Done
{
    std::uint32_t id = 0;
};
struct Refused
{
    std::uint32_t id = 0; // 0: the connection as a whole
    Reason reason = Reason::NotLent;
    std::string text; // at most MaxTextBytes
};

using Message = std::variant<Hello, Welcome, ListPorts, Port, PortsEnd, Transact, Cancel, Started,
                             Received, Done, Refused>;

// Who sends a message: each side sends its own types only.
enum class Side { Client, Service };
Side senderOf(const Message &message);

// The bytes of message, its length first. The caller keeps the fields within their bounds (a
// text longer than MaxTextBytes is cut there, a name at MaxNameBytes).
ByteArray encode(const Message &message);

// Cuts the bytes one side sends into messages, whatever pieces they arrive in. Holds at most one
// unfinished message (fewer than LengthBytes + MaxBodyBytes bytes).
class MessageReader
{
public:
    // Reads what from sends.
    explicit MessageReader(Side from)
        : m_from(from)
    { }

    // Appends the messages that bytes complete to out, in order. False once the stream is
    // broken (then or earlier): nothing more is read, and reason() says why.
    bool receive(const std::uint8_t *bytes, std::size_t count, std::vector<Message> &out);

    bool broken() const { return !m_reason.empty(); }
    // "length 0", "type 7 is not the client's", "text of 300 bytes", …; empty while in step.
    const std::string &reason() const { return m_reason; }
    std::size_t held() const { return m_partial.size(); }

private:
    Side m_from;
    ByteArray m_partial;
    std::string m_reason;
};

// The body's message, or the reason it is none; for MessageReader and the fuzz target.
struct Decoded
{
    std::optional<Message> message;
    std::string problem;
};
Decoded decodeBody(const std::uint8_t *body, std::size_t size, Side from);

} // namespace tkv::lend
