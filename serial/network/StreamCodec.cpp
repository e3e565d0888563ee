#include "StreamCodec.h"

#include "MbapClient.h"
#include "Rfc2217Client.h"

#include <algorithm>

namespace {

using tkv::telnet::Notice;
using tkv::telnet::Rfc2217Client;

// Raw TCP: the line's bytes as they are; the line settings are the device server's.
class RawCodec final : public StreamCodec
{
public:
    void receive(const std::uint8_t *bytes, std::size_t count, Received &out) override
    {
        out.data.insert(out.data.end(), bytes, bytes + count);
    }
    Sent send(const std::uint8_t *data, std::size_t count, std::size_t room) override
    {
        Sent s;
        s.taken = std::min(count, room);
        s.wire.assign(data, data + s.taken);
        return s;
    }
};

// Telnet with COM Port Control: data bytes of 255 doubled, commands and negotiation taken out of
// the stream, the line settings and controls sent as the option's commands once the server has
// agreed to it.
class TelnetCodec final : public StreamCodec
{
public:
    ByteArray opening() override { return m_client.opening(); }
    bool negotiates() const override { return true; }

    void receive(const std::uint8_t *bytes, std::size_t count, Received &out) override
    {
        Rfc2217Client::Decoded decoded;
        const bool inStep = m_client.receive(bytes, count, decoded);
        out.answer.insert(out.answer.end(), decoded.reply.begin(), decoded.reply.end());
        out.data.insert(out.data.end(), decoded.data.begin(), decoded.data.end());
        for (const Notice &notice : decoded.notices) {
            if (const std::optional<Event> event = eventOf(notice))
                out.events.push_back(*event);
        }
        if (!inStep)
            out.broken = "the Telnet stream cannot be followed any further";
    }

    Sent send(const std::uint8_t *data, std::size_t count, std::size_t room) override
    {
        Sent s;
        std::size_t size = 0;
        for (; s.taken < count; ++s.taken) {
            const std::size_t onWire = data[s.taken] == tkv::telnet::Command::IAC ? 2 : 1;
            if (size + onWire > room)
                break;
            size += onWire;
        }
        s.wire.reserve(size);
        Rfc2217Client::appendData(data, s.taken, s.wire);
        return s;
    }

    std::size_t sessionReserve() const override { return TelnetSessionReserve; }

    bool takesSettings() const override
    {
        return m_client.comPortState() == tkv::telnet::ComPortState::Accepted;
    }
    ByteArray lineSettings(const tkv::rtu::LineSettings &line) const override
    {
        return Rfc2217Client::lineSettings(line);
    }
    ByteArray control(tkv::telnet::Control value) const override
    {
        return Rfc2217Client::control(value);
    }
    void giveUp() override { m_client.giveUpComPort(); }
    bool insideCommand() const override { return m_client.insideCommand() && !m_client.broken(); }

private:
    // The notices a port acts on; the line and modem states and the signature change nothing
    // for a port that is polled for bytes.
    static std::optional<Event> eventOf(const Notice &notice)
    {
        using Kind = Event::Kind;
        switch (notice.kind) {
        case Notice::Kind::ComPortAccepted:
            return Event {Kind::ComPortAccepted, 0, {}};
        case Notice::Kind::ComPortRefused:
            return Event {Kind::ComPortRefused, 0, {}};
        case Notice::Kind::ServerValue:
            if (notice.command == tkv::telnet::ComPort::SetBaudRate)
                return Event {Kind::ServerRate, notice.value, {}};
            return Event {Kind::SettingAnswered, notice.command, {}};
        case Notice::Kind::FlowSuspend:
            return Event {Kind::FlowSuspend, 0, {}};
        case Notice::Kind::FlowResume:
            return Event {Kind::FlowResume, 0, {}};
        case Notice::Kind::Malformed:
            return Event {Kind::Malformed, 0, notice.text};
        case Notice::Kind::LineState:
        case Notice::Kind::ModemState:
        case Notice::Kind::Signature:
            break;
        }
        return std::nullopt;
    }

    Rfc2217Client m_client;
};

// Modbus TCP: each RTU request frame sent as its MBAP frame, the replies to the last request
// given back as RTU frames with their CRC; the line settings are the gateway's.
class MbapCodec final : public StreamCodec
{
public:
    void receive(const std::uint8_t *bytes, std::size_t count, Received &out) override
    {
        tkv::mbap::Client::Received received;
        const bool inStep = m_client.receive(bytes, count, received);
        for (const ByteArray &reply : received.replies)
            out.data.insert(out.data.end(), reply.begin(), reply.end());
        for (const tkv::mbap::Frame &frame : received.stale)
            out.events.push_back({Event::Kind::StaleReply, frame.transaction, {}});
        if (!inStep)
            out.broken = "malformed Modbus TCP frame, " + m_client.reason();
    }

    // A write is one frame: all of it or nothing, since a part would be another frame.
    Sent send(const std::uint8_t *data, std::size_t count, std::size_t room) override
    {
        Sent s;
        if (tkv::mbap::HeaderBytes + count > room)
            return s;
        const tkv::mbap::Client::Request request = m_client.request(ByteArray(data, data + count));
        // A frame that is not sent is taken all the same, as a line takes a frame that no
        // station answers.
        s.taken = count;
        s.problem = request.problem;
        s.unitZero = request.unitZero;
        s.wire = request.bytes;
        return s;
    }

private:
    tkv::mbap::Client m_client;
};

} // namespace

std::unique_ptr<StreamCodec> streamCodecFor(PortKind kind)
{
    switch (kind) {
    case PortKind::Rfc2217:
        return std::make_unique<TelnetCodec>();
    case PortKind::ModbusTcp:
        return std::make_unique<MbapCodec>();
    case PortKind::RawTcp:
    case PortKind::Local:
        break;
    }
    return std::make_unique<RawCodec>();
}
