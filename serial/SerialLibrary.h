#pragma once

// The serial library that the port object calls, as a table of routines passed in rather than
// hard-wired: QtSerialLibrary reaches real ports (and pseudo-terminals), a test hands in a
// scripted one. Ports are numbered 1 to 100; every routine takes the port number first.
//
// Contracts the port object relies on:
// - sio_open: 0 = opened; anything else = not opened (absent, or held by another program or
//   another port object: use is exclusive). Bytes received before the open are discarded.
// - sio_close: closes; harmless for a port that is closed or never opened.
// - sio_ioctl(port, rate code, mode word), sio_flowctrl(port, flow word), sio_DTR, sio_RTS:
//   0 = done.
// - sio_getbaud: the port's current rate in bit/s (0 when the port is not open).
// - sio_read: copies at most len bytes already received into buf and returns their count at
//   once; 0 when none; negative on error. A closed port never gives a positive count.
// - sio_write: returns once the bytes are written or the write time-out has run out.
// - sio_GetWriteTimeouts / sio_SetWriteTimeouts: the total write time-out in milliseconds.
// - sio_readwait: as sio_read, but when nothing has arrived it waits up to timeoutMs for the
//   first bytes and returns as soon as they come (0 after the time-out). For a caller that does
//   one transaction at a time and runs no event loop.
// - sio_setline(port, rate, mode): as sio_ioctl with the rate in bit/s, also rates outside the
//   rate table (43000, 56000), and SerialMode::Stop1_5 among the mode bits. 0 = done.
// - sio_rs485(port, mode): the driver's RS-485 direction control (Rs485Mode) on an open port.
//   0 = done; SerialError::NotSupported where the port has none (a pseudo-terminal, an adapter
//   whose driver lacks the mode, a network port).
// Beyond the routines, questions about what stands behind a port (a local serial device, or a
// network port behind a serial device server or a gateway) and whether it carries bytes yet,
// whose defaults suit a library of local ports, and one about any port that is open, whose
// default suits a library whose ports never hang up. A caller asks these of the library it
// holds, whatever library that is; none asks for a part of it.

#include <string>

class PortNotices;

// What stands behind a port number: a local serial device (or pseudo-terminal), or a network
// port (PortTable.h): raw TCP to a serial device server, Telnet with COM Port Control
// (RFC 2217) to one, or a Modbus TCP gateway.
enum class PortKind { Local, RawTcp, Rfc2217, ModbusTcp };

// Whether an open port carries bytes, and if not why: in words for a person ("connection
// refused", "no connection within 3000 ms").
struct PortReady
{
    bool ready = true;
    std::string why;
};

// The driver's RS-485 direction control: the driver itself raises RTS to switch the line's
// transmitter on for each frame it sends and drops it once the last stop bit is out, so the
// module's reply, which starts a few milliseconds later, finds the line free. Without it, an
// adapter or UART that switches by RTS keeps its transmitter on and talks over the reply.
struct Rs485Mode
{
    bool enabled = true;
    // RTS while sending high (and low after), the level common transceivers switch on.
    bool rtsOnSend = true;
    bool rtsAfterSend = false;
    // Milliseconds RTS is held before the first bit and after the last one of a frame.
    int delayBeforeSendMs = 0;
    int delayAfterSendMs = 0;
    bool operator==(const Rs485Mode &o) const
    {
        return enabled == o.enabled && rtsOnSend == o.rtsOnSend && rtsAfterSend == o.rtsAfterSend
            && delayBeforeSendMs == o.delayBeforeSendMs && delayAfterSendMs == o.delayAfterSendMs;
    }
};

// The non-zero results of the program's libraries, local and network ports alike.
namespace SerialError {
constexpr int NotOpen = -1; // the port number is not open here
constexpr int NoDevice = -2; // no such port number, no device or address behind it, or gone
// Held by another port object or another program (a lock file, exclusive mode, a lock on the
// device), or open here already.
constexpr int InUse = -3;
// This process may not read and write the device (its mode, owner and groups against the
// process's own ids).
constexpr int NoPermission = -4;
constexpr int NotSupported = -5; // a rate code, mode word or flow word that the port cannot take
// The device refused a setting, the far end has hung up, or a network port's connection failed
// or was lost.
constexpr int DeviceFailed = -6;
} // namespace SerialError

// What network ports add to a line's timing.
namespace NetworkPort {
// How long a network port's connection may take to stand before it counts as failed.
constexpr int DefaultConnectTimeoutMs = 3000;
// Added to a reply's wait on a network port: a serial device server or a gateway holds received
// bytes for its packing timer (tens of ms on common boxes) before it sends them, a TCP
// acknowledgement may be delayed by up to 200 ms on some servers' stacks, and a site network
// adds its round trip; 400 ms covers them together with room to spare.
constexpr int ReplyMarginMs = 400;
} // namespace NetworkPort

class SerialLibrary
{
public:
    virtual ~SerialLibrary() = default;

    // True when port's line settings (rate, data bits, parity, stop bits) are those of its far
    // end and cannot be set from here: sio_ioctl then takes any setting without error.
    virtual bool lineSettingsFixed(int port)
    {
        (void)port;
        return false;
    }
    // What the library reports about its ports on its own (PortNotices.h); null when nothing.
    virtual PortNotices *portNotices() { return nullptr; }
    // What stands behind port, open or not.
    virtual PortKind portKind(int port) const
    {
        (void)port;
        return PortKind::Local;
    }
    // Whether the open port carries bytes yet. A network port's connection is made in the
    // background after the open; this waits until it stands (and COM Port Control is settled)
    // or has failed, at most as long as that can take, running the event loop meanwhile. A
    // local port is ready at once; a port that is not open is not.
    virtual PortReady waitReady(int port)
    {
        (void)port;
        return {};
    }
    // How much longer a reply may take on port than on a local line at its rate
    // (NetworkPort::ReplyMarginMs on a network port).
    virtual int replyMarginMs(int port) const
    {
        (void)port;
        return 0;
    }
    // When port's line settings are its far end's (lineSettingsFixed): one line for a person on
    // whose they are and what the far end was seen to do ("tcp:// port: the line settings are
    // the device server's"); empty otherwise.
    virtual std::string lineSettingsNote(int port)
    {
        (void)port;
        return {};
    }
    // True while port is open from the caller's view but nothing passes any more: its far end
    // hung up (a USB adapter unplugged, the peer of a pseudo-terminal closed) or, for a network
    // port, its connection failed or was lost. Reads then give what had arrived and then fail,
    // writes fail, until the caller closes the port. A caller that stops at the first failed
    // routine asks this to tell a lost line from a silent one.
    virtual bool hungUp(int port) const
    {
        (void)port;
        return false;
    }

    virtual int sio_open(int port) = 0;
    virtual int sio_close(int port) = 0;
    virtual int sio_ioctl(int port, int baudCode, int mode) = 0;
    virtual int sio_flowctrl(int port, int mode) = 0;
    virtual int sio_DTR(int port, int state) = 0;
    virtual int sio_RTS(int port, int state) = 0;
    virtual int sio_getbaud(int port) = 0;
    virtual int sio_read(int port, unsigned char *buf, int len) = 0;
    virtual int sio_write(int port, const unsigned char *buf, int len) = 0;
    virtual int sio_GetWriteTimeouts(int port, int &totalTimeoutMs) = 0;
    virtual int sio_SetWriteTimeouts(int port, int totalTimeoutMs) = 0;
    // Libraries without them give no wait and take no rate by value.
    virtual int sio_readwait(int port, unsigned char *buf, int len, int /*timeoutMs*/)
    {
        return sio_read(port, buf, len);
    }
    virtual int sio_setline(int /*port*/, int /*rate*/, int /*mode*/) { return -5; }
    // Libraries of ports without a driver's direction control.
    virtual int sio_rs485(int /*port*/, const Rs485Mode & /*mode*/)
    {
        return SerialError::NotSupported;
    }
};

// Line mode word bits of sio_ioctl.
namespace SerialMode {
constexpr int ParityNone = 0;
constexpr int ParityOdd = 8;
constexpr int ParityEven = 24;
constexpr int ParityMark = 40;
constexpr int ParitySpace = 56;
constexpr int ParityMask = 56;
constexpr int Bits5 = 0;
constexpr int Bits6 = 1;
constexpr int Bits7 = 2;
constexpr int Bits8 = 3;
constexpr int BitsMask = 3;
constexpr int Stop1 = 0;
constexpr int Stop2 = 4;
constexpr int StopMask = 4;
// 1.5 stop bits; sio_setline only.
constexpr int Stop1_5 = 64;
} // namespace SerialMode

// Flow-control word bits of sio_flowctrl.
namespace SerialFlow {
constexpr int Hardware = 3; // CTS and RTS
constexpr int Software = 12; // XON/XOFF in both directions
} // namespace SerialFlow
