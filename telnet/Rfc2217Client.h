#pragma once

// The client's side of a Telnet session with the COM Port Control option (RFC 2217) to a serial
// device server, as a pure codec: received bytes in, data, answers and notices out. It does no
// I/O and keeps no time; the caller owns the connection and any deadline.
//
// The session is opened by asking for COM Port Control, for binary transmission both ways (so
// every byte value passes as itself) and for suppressing Go-Ahead both ways. Data bytes of value
// 255 travel doubled (IAC IAC) in both directions; commands and subnegotiations are taken out of
// the received stream. Options that the server offers or asks for and that this client does not
// know are refused once; a request for a state that an option is already in is not answered, so
// negotiation cannot loop (RFC 854, "TELNET COMMAND STRUCTURE"; RFC 1143).
//
// Nothing the server sends can make the decoder hold more than one bounded subnegotiation or
// produce more output than its input warrants. Oddities that leave the stream in step (a command
// byte that names no command, an over-long or malformed subnegotiation, an unknown COM Port
// Control message) are reported as Malformed notices and skipped; a subnegotiation broken by a
// command other than IAC SE leaves no way to tell where data starts again, and ends decoding.

#include "LineSettings.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tkv::telnet {

using Bytes = std::vector<std::uint8_t>;

// Telnet command bytes (RFC 854, "TELNET COMMAND STRUCTURE").
namespace Command {
constexpr std::uint8_t SE = 240; // end of subnegotiation
constexpr std::uint8_t NOP = 241;
constexpr std::uint8_t GA = 249; // go ahead; the last of the plain commands
constexpr std::uint8_t SB = 250; // subnegotiation follows
constexpr std::uint8_t WILL = 251;
constexpr std::uint8_t WONT = 252;
constexpr std::uint8_t DO = 253;
constexpr std::uint8_t DONT = 254;
constexpr std::uint8_t IAC = 255; // interpret as command; doubled, a data byte 255
} // namespace Command

// Option codes.
namespace Option {
constexpr std::uint8_t Binary = 0; // RFC 856
constexpr std::uint8_t Echo = 1; // RFC 857
constexpr std::uint8_t SuppressGoAhead = 3; // RFC 858
constexpr std::uint8_t ComPort = 44; // RFC 2217
} // namespace Option

// COM-PORT-OPTION commands as the client sends them; the server's answers and notifications
// carry the same code plus ServerOffset (RFC 2217, "Command Names and Codes").
namespace ComPort {
constexpr std::uint8_t Signature = 0;
constexpr std::uint8_t SetBaudRate = 1;
constexpr std::uint8_t SetDataSize = 2;
constexpr std::uint8_t SetParity = 3;
constexpr std::uint8_t SetStopSize = 4;
constexpr std::uint8_t SetControl = 5;
constexpr std::uint8_t NotifyLineState = 6;
constexpr std::uint8_t NotifyModemState = 7;
constexpr std::uint8_t FlowControlSuspend = 8;
constexpr std::uint8_t FlowControlResume = 9;
constexpr std::uint8_t SetLineStateMask = 10;
constexpr std::uint8_t SetModemStateMask = 11;
constexpr std::uint8_t PurgeData = 12;
constexpr std::uint8_t ServerOffset = 100;
} // namespace ComPort

// SET-CONTROL values that this client sends (RFC 2217, section 3).
enum class Control : std::uint8_t {
    NoFlowControl = 1,
    XonXoffFlowControl = 2,
    HardwareFlowControl = 3,
    DtrOn = 8,
    DtrOff = 9,
    RtsOn = 11,
    RtsOff = 12,
};

// Where the negotiation of COM Port Control stands.
enum class ComPortState { Requested, Accepted, Refused };

// Something the server said, one per complete message.
struct Notice
{
    enum class Kind {
        ComPortAccepted, // the server agreed (DO COM-PORT-OPTION)
        ComPortRefused, // the server refused (DONT), or withdrew its agreement
        ServerValue, // the server's answer to a command: command is the client's code, value
        LineState, // NOTIFY-LINESTATE: value is the line state mask
        ModemState, // NOTIFY-MODEMSTATE: value is the modem state mask
        FlowSuspend, // FLOWCONTROL-SUSPEND: the server asks to hold data back
        FlowResume, // FLOWCONTROL-RESUME
        Signature, // the server's signature in text
        Malformed, // text says what was skipped
    };
    Kind kind;
    std::uint8_t command = 0;
    std::uint32_t value = 0;
    std::string text;

    bool operator==(const Notice &o) const
    {
        return kind == o.kind && command == o.command && value == o.value && text == o.text;
    }
};

class Rfc2217Client
{
public:
    // The longest subnegotiation payload kept; longer ones are counted, skipped and reported.
    static constexpr std::size_t MaxSubnegotiation = 255;
    // What this client answers to a server's request for its signature.
    static constexpr const char *ClientSignature = "tkv40";

    // What one call of receive() gives.
    struct Decoded
    {
        Bytes data; // the data bytes, IAC IAC undone
        Bytes reply; // the answers that negotiation needs, to send to the server as they are
        std::vector<Notice> notices;
    };

    // The bytes that open the session: WILL COM-PORT-OPTION, WILL and DO BINARY, WILL and DO
    // SUPPRESS-GO-AHEAD. Call once, before anything is received.
    Bytes opening();

    // Decodes the next received bytes, in any split, appending to out. False when the stream
    // cannot be decoded any further (then, and at every later call, nothing is appended but a
    // Malformed notice the first time): the connection is to be dropped.
    bool receive(const std::uint8_t *bytes, std::size_t count, Decoded &out);

    // True while a command or a subnegotiation has begun and not ended: a stream that ends now
    // ends in the middle of one.
    bool insideCommand() const { return m_state != State::Data; }
    bool broken() const { return m_state == State::Broken; }

    ComPortState comPortState() const;
    // Takes COM Port Control as refused without an answer from the server (one that never
    // answers). Later agreement from the server still counts.
    void giveUpComPort();

    // Appends data bytes for the server, each 255 doubled.
    static void appendData(const std::uint8_t *bytes, std::size_t count, Bytes &out);
    // One COM-PORT-OPTION command: IAC SB COM-PORT-OPTION code value IAC SE, with every 255 in
    // the value doubled.
    static Bytes command(std::uint8_t code, const Bytes &value);
    // SET-BAUDRATE (four bytes, network byte order), SET-DATASIZE, SET-PARITY and SET-STOPSIZE,
    // in the order that RFC 2217 section 2 recommends.
    static Bytes lineSettings(const rtu::LineSettings &settings);
    static Bytes control(Control value);

private:
    enum class State { Data, Iac, Negotiation, SubOption, SubData, SubIac, Broken };
    // Each side of each option as in RFC 1143: off, on, or asked for and not yet answered.
    enum class Side : std::uint8_t { No, Yes, WantYes };

    void negotiate(std::uint8_t verb, std::uint8_t option, Decoded &out);
    void endSubnegotiation(Decoded &out);
    void comPortMessage(Decoded &out);
    void malformed(const std::string &what, Decoded &out);

    State m_state = State::Data;
    std::uint8_t m_verb = 0;
    std::uint8_t m_subOption = 0;
    Bytes m_sub;
    std::size_t m_subLength = 0;
    // Our side (WILL/WONT) and the server's side (DO/DONT) of every option.
    std::array<Side, 256> m_local {};
    std::array<Side, 256> m_remote {};
    // COM Port Control given up on without an answer (giveUpComPort()).
    bool m_gaveUp = false;
    // The state of COM Port Control that the last notice told (Requested before any).
    ComPortState m_told = ComPortState::Requested;
};

} // namespace tkv::telnet
