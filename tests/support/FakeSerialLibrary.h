#pragma once

// A scripted serial library on virtual time: which port numbers open, which bytes arrive when,
// what was written and which settings were applied. Bytes become readable at their arrival time
// on the VirtualClock; bytes that arrive while a port is closed are lost, as on a real line.

#include "Codec.h"
#include "PortNotices.h"
#include "SerialLibrary.h"
#include "VirtualClock.h"

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class FakeSerialLibrary final : public SerialLibrary
{
public:
    // One call of a routine, with its arguments after the port, as the library received it.
    struct Call
    {
        std::string routine;
        int port;
        std::vector<int> args;
        bool operator==(const Call &o) const
        {
            return routine == o.routine && port == o.port && args == o.args;
        }
    };

    explicit FakeSerialLibrary(tkv::VirtualClock &clock)
        : m_clock(clock)
    { }

    // A port number that opens. Every routine then returns 0 unless failWith() says otherwise.
    void addPort(int port);
    void removePort(int port);
    // Makes one routine ("sio_ioctl", "sio_DTR", ...) return code on port.
    void failWith(int port, const std::string &routine, int code);

    // Bytes that arrive on port delayMs after now, all at once or one chunk each.
    void arrive(int port, std::uint64_t delayMs, const ByteArray &bytes);
    // Called after every write with the port and the bytes; may schedule arrive() replies.
    void setResponder(std::function<void(int port, const ByteArray &written)> responder)
    {
        m_responder = std::move(responder);
    }

    // Makes port report line settings that are its far end's, as a raw network port does.
    void setLineSettingsFixed(int port) { m_fixed.push_back(port); }
    // Makes port report kind (a network port's: its lost line is a lost connection).
    void setKind(int port, PortKind kind) { m_kinds[port] = kind; }
    // Makes port answer waitReady with ready, as a network port whose connection does or does
    // not stand.
    void setReady(int port, PortReady ready) { m_ready[port] = std::move(ready); }
    // Makes port report a reply margin, as a network port does.
    void setReplyMarginMs(int port, int ms) { m_margins[port] = ms; }
    // Raises a notice about port as the library's own.
    void notify(int port, PortNotice notice) { m_notices.Raised.raise(port, notice); }
    // The far end of port hangs up delayMs after now, as an unplugged adapter: what arrived
    // before stays readable, later bytes are lost, then reads and writes fail and hungUp() holds
    // until the port is closed.
    void hangUp(int port, std::uint64_t delayMs);

    bool isOpen(int port) const;
    std::vector<ByteArray> writes(int port) const;
    // The write time-out at the moment of each write.
    std::vector<int> writeTimeoutsDuringWrites(int port) const;
    int writeTimeout(int port) const;
    int baudRate(int port) const;
    std::vector<Call> calls;

    bool lineSettingsFixed(int port) override;
    PortNotices *portNotices() override { return &m_notices; }
    bool hungUp(int port) const override;
    PortKind portKind(int port) const override
    {
        const auto it = m_kinds.find(port);
        return it == m_kinds.end() ? PortKind::Local : it->second;
    }
    PortReady waitReady(int port) override
    {
        const auto it = m_ready.find(port);
        return it == m_ready.end() ? PortReady {} : it->second;
    }
    int replyMarginMs(int port) const override
    {
        const auto it = m_margins.find(port);
        return it == m_margins.end() ? 0 : it->second;
    }
    int sio_open(int port) override;
    int sio_close(int port) override;
    int sio_ioctl(int port, int baudCode, int mode) override;
    int sio_flowctrl(int port, int mode) override;
    int sio_DTR(int port, int state) override;
    int sio_RTS(int port, int state) override;
    int sio_getbaud(int port) override;
    int sio_read(int port, unsigned char *buf, int len) override;
    int sio_write(int port, const unsigned char *buf, int len) override;
    int sio_GetWriteTimeouts(int port, int &totalTimeoutMs) override;
    int sio_SetWriteTimeouts(int port, int totalTimeoutMs) override;
    // Moves the clock to the next arrival within timeoutMs, or by the whole time-out, then
    // reads as sio_read.
    int sio_readwait(int port, unsigned char *buf, int len, int timeoutMs) override;
    // Records the rate and mode; the rate is what sio_getbaud then reports.
    int sio_setline(int port, int rate, int mode) override;
    // Records the mode as a call {enabled, rtsOnSend, rtsAfterSend, delay before, delay after}
    // and, when it takes it, as the port's (rs485()); a port has the driver's mode unless
    // failWith() says otherwise.
    int sio_rs485(int port, const Rs485Mode &mode) override;
    // The RS-485 mode the open port last took; none before any and after the close.
    std::optional<Rs485Mode> rs485(int port) const;

private:
    struct Pending
    {
        std::uint64_t at;
        ByteArray bytes;
    };
    struct PortState
    {
        bool present = false;
        bool open = false;
        int baudCode = -1;
        int rate = 0; // set by sio_setline, which takes rates outside the table
        int mode = 0;
        std::optional<Rs485Mode> rs485;
        int writeTimeout = 100;
        std::optional<std::uint64_t> hangUpAt;
        std::map<std::string, int> failures;
        std::deque<Pending> incoming;
        std::vector<ByteArray> writes;
        std::vector<int> writeTimeouts;
    };

    int result(PortState &state, const std::string &routine) const;
    bool hungUp(const PortState &state) const;
    void dropArrived(PortState &state);

    tkv::VirtualClock &m_clock;
    std::map<int, PortState> m_ports;
    std::function<void(int, const ByteArray &)> m_responder;
    std::vector<int> m_fixed;
    std::map<int, PortKind> m_kinds;
    std::map<int, PortReady> m_ready;
    std::map<int, int> m_margins;
    PortNotices m_notices;
};
