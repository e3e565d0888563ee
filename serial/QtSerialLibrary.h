#pragma once

// The serial library of the program: the routines of SerialLibrary over Qt Serial Port, on the
// devices that a PortTable gives the port numbers 1 to 100.
//
// - Use is exclusive: a device that is open here, through this or another library object or
//   another program that locks it, does not open again, also not through another path or link
//   to the same device (Qt Serial Port's lock file and exclusive terminal mode, plus an
//   advisory lock on the device that also holds when the user is privileged).
// - Pseudo-terminals and other virtual ports have no modem lines and ignore parity: there DTR,
//   RTS and parity count as set. Real ports get every setting for real, or report a failure.
//   On a pseudo-terminal the parity asked for shows in its input flags (parity checking on,
//   the odd flag for odd), where a virtual device on its far end can see it.
// - When the far end hangs up (USB adapter unplugged, the peer of a pseudo-terminal closed) the
//   device is let go at the first read, write or resource error, so no error storm keeps the
//   CPU busy. The port number stays open for its caller: it yields no more bytes and writes
//   fail, until the caller closes it; it can then be opened again once the device is back.
// - A read never waits: it takes what has already arrived, with or without a running event
//   loop. A write waits until the bytes are out or the write time-out has run out.
//
// Port numbers whose table entry is a network address are none of this library's: the program's
// library (SystemSerialLibrary.h) routes them to the network ports.
//
// Needs a QCoreApplication (Qt's serial port uses socket notifiers); everything runs on the
// thread that made the object.

#include "PortTable.h"
#include "SerialLibrary.h"
#include "cComm.h"

#include <map>
#include <memory>

class QtSerialLibrary final : public SerialLibrary
{
public:
    // Non-zero results of the routines.
    // Non-zero results of the routines (SerialError).
    enum Error {
        NotOpen = SerialError::NotOpen,
        NoDevice = SerialError::NoDevice,
        InUse = SerialError::InUse,
        NoPermission = SerialError::NoPermission,
        NotSupported = SerialError::NotSupported,
        DeviceFailed = SerialError::DeviceFailed,
    };

    // The most that is held of what a port has received and nobody has read yet: half a second
    // of what the port object takes (1024 bytes every 50 ms). Beyond it the library stops taking
    // bytes from the system, which then holds the sender back as flow control would; so a
    // flood faster than the port object reads (a pseudo-terminal, a network stream) costs no
    // memory. Half a second, because the system's own buffer of a pseudo-terminal (20 KiB) adds
    // about another second: what is stale when a flood stops is read within some 1.5 s, and a
    // reply sent 2 s after the flood's last byte arrives after a silence, as a frame of its own.
    static constexpr qint64 ReadBufferBytes
        = qint64(cComm::ReadChunk) * (500 / cComm::PollInterval);

    // The write time-out of a port that was just opened, until sio_SetWriteTimeouts.
    static constexpr int DefaultWriteTimeoutMs = 100;

    explicit QtSerialLibrary(PortTable table);
    // Closes every port still open.
    ~QtSerialLibrary() override;
    QtSerialLibrary(const QtSerialLibrary &) = delete;
    QtSerialLibrary &operator=(const QtSerialLibrary &) = delete;

    // True while port is open from the caller's view but its far end has hung up.
    bool hungUp(int port) const override;

    // 0 opened. Bytes received before the open are discarded. A port that is already open here
    // is refused; the library knows port numbers, not callers, so a close of that number closes
    // it whoever calls it (each port object passes on only the closes of its own ports).
    int sio_open(int port) override;
    // Harmless for a port that is closed or was never opened.
    int sio_close(int port) override;
    // baudCode: a code of the rate table; mode: SerialMode bits.
    int sio_ioctl(int port, int baudCode, int mode) override;
    // mode: 0 none, SerialFlow::Hardware or SerialFlow::Software (both at once is not offered).
    int sio_flowctrl(int port, int mode) override;
    int sio_DTR(int port, int state) override;
    int sio_RTS(int port, int state) override;
    // The rate last set, in bit/s; 0 when the port is not open.
    int sio_getbaud(int port) override;
    // At most len bytes that have already arrived; 0 when none; negative when the port is not
    // open or its far end has hung up.
    int sio_read(int port, unsigned char *buf, int len) override;
    // Waits until every byte is written or the write time-out has run out. The count of bytes
    // written (len when all of them; every byte counted reaches the far end), or negative when
    // the port is not open or its far end has hung up. Bytes not written by the time-out are
    // discarded, never sent late.
    int sio_write(int port, const unsigned char *buf, int len) override;
    // The time-out last set (DefaultWriteTimeoutMs after the open); 0 and NotOpen when closed.
    int sio_GetWriteTimeouts(int port, int &totalTimeoutMs) override;
    // Milliseconds; with 0 or less a write sends only what the system takes at once.
    int sio_SetWriteTimeouts(int port, int totalTimeoutMs) override;
    // Waits on the device itself (no event loop, no polling interval) until bytes arrive or
    // timeoutMs has passed, then reads as sio_read. Negative when the port is not open or its
    // far end hangs up.
    int sio_readwait(int port, unsigned char *buf, int len, int timeoutMs) override;
    // Any rate the device takes (Qt Serial Port sets rates outside the system's list as custom
    // rates on Linux). Linux has no 1.5 stop bits at 8 data bits: the port then sends 2, which
    // a receiver set to 1.5 takes, and its own receiver takes either.
    int sio_setline(int port, int rate, int mode) override;
    // TIOCSRS485 on the device: NotSupported where the driver has no RS-485 mode (ENOTTY or
    // EINVAL, as a pseudo-terminal and most USB adapters answer), DeviceFailed when it refused
    // otherwise. The driver may round the delays to what it can time; that is its own.
    int sio_rs485(int port, const Rs485Mode &mode) override;

private:
    struct Port;

    // Sets rate and the SerialMode bits of mode on p.
    static int applyLine(Port &p, int rate, int mode);

    // The open port of that number, or null.
    Port *openPort(int port) const;

    PortTable m_table;
    std::map<int, std::unique_ptr<Port>> m_ports;
};
