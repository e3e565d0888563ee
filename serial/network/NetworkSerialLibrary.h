#pragma once

// The serial library's routines for the ports that the port table gives a network address
// (NetworkAddress): a module behind a serial device server, reached over TCP either raw or by
// Telnet with COM Port Control (RFC 2217), or behind a Modbus TCP gateway. The program's serial
// library hands these port numbers here; the port object and the window see the same routines as
// for a local port.
//
// - Each port's stream goes through one StreamCodec (StreamCodec.h) for its kind: raw TCP, Telnet
//   with COM Port Control, or Modbus TCP.
// - Nothing waits on the network. An open returns at once as opened; the connection is made in
//   the background, from the event loop (or at the first other routine), within the connect
//   time-out (waitReady waits it out). Until it stands, and while COM Port Control is being
//   negotiated, writes are held (bounded) and settings are kept, then sent in order: settings
//   first, data after.
// - A connection that fails or is lost behaves as a local adapter that hung up: no more bytes
//   (what had arrived can still be read), writes fail, nothing keeps the CPU busy; notices()
//   tells it once (ConnectFailed or ConnectionLost). Closing and opening again reconnects.
// - Raw TCP: every setting is taken without error and changes nothing; the first setting after
//   an open raises LineSettingsFixed. RFC 2217: rate, data bits, parity and stop bits, flow
//   control, DTR and RTS go to the server as commands, never waiting for its acknowledgement
//   (some servers send none for a pseudo-terminal). A server that refuses COM Port Control, or
//   does not answer within the connect time-out, leaves the port as raw TCP (LineSettingsFixed).
// - Modbus TCP: each write is one RTU request frame, sent as its MBAP frame (MbapClient.h: the
//   next transaction id, the station as unit id, no CRC); the reply to the last request comes to
//   sio_read as an RTU frame with its CRC, so callers see what a line would give them. Replies
//   of other transactions are dropped with a log line; a malformed header drops the connection
//   (ConnectionLost, one log line). A write to station 0 awaits no reply, a read to it takes one
//   if the gateway returns it; the first request to station 0 after an open raises UnitZero.
//   The line settings are the gateway's, as for raw TCP.
// - Bounded: at most ReadLimit received bytes are held between reads (more are dropped and
//   counted, as a serial port's overrun drops them: a stream's own buffers in the system are
//   large, and holding the sender back there would leave a stale backlog of many seconds; so
//   what is read stays current) and at most WriteLimit bytes wait to be sent, whatever they are:
//   data, MBAP frames, COM Port Control commands and the answers that Telnet negotiation needs,
//   held or handed to the system and not yet taken by it. A write takes the data that fits (on
//   a Telnet port SessionReserve bytes stay free for the session's own). The session's bytes
//   can be neither cut nor held back: when they do not fit, the server is taking nothing in (a
//   server that storms negotiation and never reads) and the connection is dropped as lost
//   (ConnectionLost); closing and opening again reconnects. A malformed Telnet sequence that
//   leaves the stream in step is skipped with a log line; one that does not drops the
//   connection (ConnectionLost).
// - The log: of the lines of one kind (malformed Telnet, stale replies, ...) the first few are
//   written, then one a second with the count of those left out (LogLimiter.h, on the clock
//   passed in), so a peer that repeats itself cannot fill it.
//
// Needs a QCoreApplication; everything runs on the thread that made the object.

#include "Catalogue.h"
#include "Clock.h"
#include "NetworkAddress.h"
#include "NetworkPortsModule.h"
#include "PortNotices.h"
#include "PortTable.h"
#include "SerialLibrary.h"
#include "StreamCodec.h"
#include "cComm.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

class QObject;

class TKV_NETWORK_EXPORT NetworkSerialLibrary final : public SerialLibrary
{
public:
    // Non-zero results of the routines (SerialError): NoDevice for a number without a network
    // address, InUse for one open here already, DeviceFailed once the connection failed or was
    // lost.
    enum Error {
        NotOpen = SerialError::NotOpen,
        NoDevice = SerialError::NoDevice,
        InUse = SerialError::InUse,
        NotSupported = SerialError::NotSupported,
        DeviceFailed = SerialError::DeviceFailed,
    };

    // Where a port's connection stands.
    enum class ConnectionState {
        Closed, // not open here
        Waiting, // opened; the connection starts at the next event loop pass or routine
        Connecting, // resolving the host name or connecting
        Negotiating, // connected; waiting for the server's answer about COM Port Control
        Ready, // connected; data flows
        Down, // failed or lost: a hung-up port until it is closed
    };

    static constexpr int DefaultConnectTimeoutMs = NetworkPort::DefaultConnectTimeoutMs;
    // Half a second of what the port object takes (1024 bytes every 50 ms), as a local port
    // holds; and as much again waiting to be sent.
    static constexpr int ReadLimit = cComm::ReadChunk * (500 / cComm::PollInterval);
    static constexpr int WriteLimit = ReadLimit;
    // Of WriteLimit, what data leaves free on a Telnet port for the session's own bytes.
    static constexpr int SessionReserve = int(TelnetSessionReserve);
    // The write time-out reported after an open, as for a local port.
    static constexpr int DefaultWriteTimeoutMs = 100;
    // The rate that sio_getbaud reports for an open port before its first setting: a new
    // module's.
    static constexpr int InitialRate = tkv::catalogue::FallbackRate;

    // The network entries of table; clock times the connect and negotiation time-outs and must
    // outlive the library.
    NetworkSerialLibrary(const PortTable &table, tkv::Clock &clock);
    // As above, on a clock of its own.
    NetworkSerialLibrary(const PortTable &table, std::unique_ptr<tkv::Clock> clock);
    // Closes every port still open.
    ~NetworkSerialLibrary() override;
    NetworkSerialLibrary(const NetworkSerialLibrary &) = delete;
    NetworkSerialLibrary &operator=(const NetworkSerialLibrary &) = delete;

    // True when the table gives port a network address.
    bool handles(int port) const { return m_addresses.count(port) != 0; }
    std::optional<NetworkAddress> address(int port) const;

    // Milliseconds from the start of a connection to its failure when it has not been made
    // (and, for RFC 2217, from the connection to giving up on the server's answer). Applies to
    // connections started afterwards; values below 1 count as 1.
    void setConnectTimeoutMs(int ms);
    int connectTimeoutMs() const { return m_connectTimeoutMs; }
    // The longest a connection takes to stand or to fail: the connect time-out, then for
    // RFC 2217 as long again for the server's answer about COM Port Control. A wait for the
    // connection (waitForConnection) that is to see it settled waits this long.
    int connectionWaitMs() const { return 2 * m_connectTimeoutMs; }
    // Where each line about the stream goes (malformed Telnet, a peer that closed inside a
    // command, dropped bytes); qWarning by default.
    void setLog(std::function<void(const QString &)> log) { m_log = std::move(log); }

    ConnectionState state(int port) const;
    // For a caller without an event loop: runs the event loop until port's connection stands
    // (Ready: connected and, for RFC 2217, the option settled) or is down, at most timeoutMs.
    // True when it stands.
    bool waitForConnection(int port, int timeoutMs);
    bool hungUp(int port) const override { return state(port) == ConnectionState::Down; }
    // Why port's connection is down ("connection refused", "no connection within 3000 ms"),
    // in words for a person; empty while it is not.
    QString failure(int port) const;
    // Received bytes dropped on port since it was opened because ReadLimit bytes were held.
    qint64 droppedBytes(int port) const;
    // Bytes waiting to be sent on port (held, or handed to the system and not taken yet): at
    // most WriteLimit; 0 once the connection is down.
    qint64 queuedBytes(int port) const;

    // What the server of an open RFC 2217 port said to COM Port Control.
    enum class ComPortAnswer {
        None, // no answer yet, or no RFC 2217 port
        Accepted,
        Refused,
        NoAnswer, // none within the connect time-out, after which the port runs as raw TCP
    };
    ComPortAnswer comPortAnswer(int port) const;
    // True once the server of port has sent malformed Telnet since the open.
    bool malformedTelnet(int port) const;

    // A raw TCP or Modbus TCP port, or an RFC 2217 port whose server refused COM Port Control (also
    // one that is closed, until it is opened again).
    bool lineSettingsFixed(int port) override;
    PortNotices *portNotices() override { return &m_notices; }
    // The kind of port's address; Local for a number without one.
    PortKind portKind(int port) const override;
    // waitForConnection for connectionWaitMs(): ready when the connection stands, else why not.
    PortReady waitReady(int port) override;
    // NetworkPort::ReplyMarginMs for a port of the table's network entries.
    int replyMarginMs(int port) const override;
    // "tcp:// port: the line settings are the device server's", "modbus-tcp:// port: ... the
    // gateway's", or for an RFC 2217 port what its server was seen to do (refused COM Port
    // Control, left it unanswered within the connect time-out, sent malformed Telnet); empty
    // while the line settings are not fixed.
    std::string lineSettingsNote(int port) override;

    // 0 opened (at once, without connecting); InUse when open here already.
    int sio_open(int port) override;
    int sio_close(int port) override;
    // Checked as the local ports check them; RFC 2217 sends them, raw TCP keeps them.
    int sio_ioctl(int port, int baudCode, int mode) override;
    int sio_flowctrl(int port, int mode) override;
    int sio_DTR(int port, int state) override;
    int sio_RTS(int port, int state) override;
    // The rate last set (InitialRate before any); 0 when not open.
    int sio_getbaud(int port) override;
    // What has arrived, without waiting; DeviceFailed once the connection is down and nothing
    // is left.
    int sio_read(int port, unsigned char *buf, int len) override;
    // Hands the bytes to the connection without waiting for the network (held while it is being
    // made); the count taken, less than len when WriteLimit bytes are already waiting;
    // DeviceFailed when the connection is down.
    int sio_write(int port, const unsigned char *buf, int len) override;
    // As sio_read, but with nothing there it runs the event loop until bytes arrive, the
    // connection goes down, or timeoutMs have passed; for a caller without an event loop.
    int sio_readwait(int port, unsigned char *buf, int len, int timeoutMs) override;
    // As sio_ioctl with the rate in bit/s (any rate; RFC 2217 carries it as it is) and
    // SerialMode::Stop1_5 among the mode bits.
    int sio_setline(int port, int rate, int mode) override;
    // Kept and reported; the network paces the bytes, so it limits nothing.
    int sio_GetWriteTimeouts(int port, int &totalTimeoutMs) override;
    int sio_SetWriteTimeouts(int port, int totalTimeoutMs) override;

private:
    class Port;

    Port *openPort(int port) const;
    // Runs the event loop until done() holds or timeoutMs have passed; port's state changes and
    // arriving bytes end the wait early.
    void waitOn(Port &port, int timeoutMs, const std::function<bool()> &done);
    int setLine(int port, int rate, int mode);
    // Writes one line into the log set by setLog (qWarning without one).
    void writeLog(const QString &line) const;
    // What the server of an RFC 2217 port whose line settings stay its own was seen to do, to
    // follow "rfc2217:// port": it refused COM Port Control, or left it unanswered, and whether
    // it sent malformed Telnet.
    QString comPortSeen(int port) const;

    std::unique_ptr<tkv::Clock> m_ownClock;
    tkv::Clock &m_clock;
    std::map<int, NetworkAddress> m_addresses;
    std::map<int, std::unique_ptr<Port>> m_ports;
    // RFC 2217 ports whose server refused COM Port Control the last time they were open.
    std::set<int> m_refused;
    PortNotices m_notices;
    // The context of the calls queued to the event loop; gone with the library.
    std::unique_ptr<QObject> m_context;
    // Numbers the opens, so a queued call for a port that was closed meanwhile is dropped.
    quint64 m_opens = 0;
    int m_connectTimeoutMs = DefaultConnectTimeoutMs;
    std::function<void(const QString &)> m_log;
};
