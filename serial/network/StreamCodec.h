#pragma once

// How a network port's bytes travel on its TCP stream: as they are (raw TCP), inside a Telnet
// session with COM Port Control (RFC 2217), or as Modbus TCP frames (MBAP) for RTU frames. A
// network port holds one codec for its connection and speaks to it alone; the codec does no I/O
// and keeps no time, so the port owns the socket, the bound on what waits and the deadlines.

#include "Codec.h"
#include "LineSettings.h"
#include "SerialLibrary.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tkv::telnet {
enum class Control : std::uint8_t; // Rfc2217Client.h
}

// Of the bound on what waits toward a Telnet server, what data leaves free for the session's own
// commands and answers: an opening, a full set of line settings and controls and more.
constexpr std::size_t TelnetSessionReserve = 512;

class StreamCodec
{
public:
    // Something the far end said or did that the port acts on or logs.
    struct Event
    {
        enum class Kind {
            ComPortAccepted, // the server agreed to COM Port Control
            ComPortRefused, // the server refused it, or withdrew its agreement
            ServerRate, // the server's answer to a rate: value in bit/s
            // The server's answer to a data size, parity or stop size: value is the client's
            // command code (a rate's answer is ServerRate).
            SettingAnswered,
            FlowSuspend, // the server asks to hold data back
            FlowResume,
            Malformed, // skipped input that left the stream in step: text says what
            StaleReply, // a reply of transaction value answers no request that awaits one
        };
        Kind kind;
        std::uint32_t value = 0;
        std::string text;
    };

    // What a piece of the received stream gave.
    struct Received
    {
        // The bytes a reader of the port gets: the line's bytes, or replies as RTU frames with
        // their CRC.
        ByteArray data;
        // The session's own answers (Telnet negotiation), to send at once as they are.
        ByteArray answer;
        std::vector<Event> events;
        // Set when the stream cannot be followed any further: why; the connection is to be
        // dropped.
        std::optional<std::string> broken;
    };

    // What became of data handed to send().
    struct Sent
    {
        std::size_t taken = 0; // of the data's bytes
        ByteArray wire; // their bytes on the stream
        std::string problem; // data taken but not sent, and why (a frame no station would take)
        bool unitZero = false; // a request to unit 0 of a gateway
    };

    virtual ~StreamCodec() = default;

    // The bytes that open the session once connected; empty when data may flow at once.
    virtual ByteArray opening() { return {}; }
    // True when the session waits for the far end's answer to its opening before it settles.
    virtual bool negotiates() const { return false; }
    // Decodes the next bytes of the stream, in any split, appending to out.
    virtual void receive(const std::uint8_t *bytes, std::size_t count, Received &out) = 0;
    // The longest start of data whose bytes on the stream fit in room, encoded; all of it or
    // nothing where a part would be another frame.
    virtual Sent send(const std::uint8_t *data, std::size_t count, std::size_t room) = 0;
    // Of the bound on what waits to be sent, what data leaves free for the session's own bytes.
    virtual std::size_t sessionReserve() const { return 0; }

    // True while the far end takes line settings and controls from here.
    virtual bool takesSettings() const { return false; }
    // The session's commands that set line, and one control; empty where none are taken.
    virtual ByteArray lineSettings(const tkv::rtu::LineSettings &line) const
    {
        (void)line;
        return {};
    }
    virtual ByteArray control(tkv::telnet::Control value) const
    {
        (void)value;
        return {};
    }
    // The far end left the opening's question unanswered: the session goes on without it.
    virtual void giveUp() { }
    // True while the stream stands inside a command: a stream that ends now cuts one.
    virtual bool insideCommand() const { return false; }
};

// The codec of a network port of kind (not PortKind::Local).
std::unique_ptr<StreamCodec> streamCodecFor(PortKind kind);
