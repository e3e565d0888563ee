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
// Beyond the routines, two questions for ports that are not local serial devices (a network port
// behind a serial device server), whose defaults suit a library of local ports only, and one
// about any port that is open, whose default suits a library whose ports never hang up.
class PortNotices;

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
