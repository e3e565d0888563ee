#pragma once

// A port object's own handle on a serial library that several port objects may share. Every
// routine is passed on as it is, except the close: the handle remembers the port numbers that it
// opened itself and passes a close on only for those. A port object whose open was refused
// because another object holds the number, and which then closes that number or is released,
// so leaves the other object's port open.

#include "SerialLibrary.h"

#include <set>

class LibraryHandle final : public SerialLibrary
{
public:
    // library must outlive the handle.
    explicit LibraryHandle(SerialLibrary &library)
        : m_library(library)
    { }
    // Closes the ports that the handle still holds.
    ~LibraryHandle() override;
    LibraryHandle(const LibraryHandle &) = delete;
    LibraryHandle &operator=(const LibraryHandle &) = delete;

    // Passed on; a 0 makes the handle hold port.
    int sio_open(int port) override;
    // Passed on only when the handle holds port, which it then no longer does; otherwise 0 and
    // the library is not called.
    int sio_close(int port) override;

    bool lineSettingsFixed(int port) override { return m_library.lineSettingsFixed(port); }
    PortNotices *portNotices() override { return m_library.portNotices(); }
    bool hungUp(int port) const override { return m_library.hungUp(port); }
    PortKind portKind(int port) const override { return m_library.portKind(port); }
    PortReady waitReady(int port) override { return m_library.waitReady(port); }
    int replyMarginMs(int port) const override { return m_library.replyMarginMs(port); }
    std::string lineSettingsNote(int port) override { return m_library.lineSettingsNote(port); }

    int sio_ioctl(int port, int baudCode, int mode) override
    {
        return m_library.sio_ioctl(port, baudCode, mode);
    }
    int sio_flowctrl(int port, int mode) override { return m_library.sio_flowctrl(port, mode); }
    int sio_DTR(int port, int state) override { return m_library.sio_DTR(port, state); }
    int sio_RTS(int port, int state) override { return m_library.sio_RTS(port, state); }
    int sio_getbaud(int port) override { return m_library.sio_getbaud(port); }
    int sio_read(int port, unsigned char *buf, int len) override
    {
        return m_library.sio_read(port, buf, len);
    }
    int sio_write(int port, const unsigned char *buf, int len) override
    {
        return m_library.sio_write(port, buf, len);
    }
    int sio_GetWriteTimeouts(int port, int &totalTimeoutMs) override
    {
        return m_library.sio_GetWriteTimeouts(port, totalTimeoutMs);
    }
    int sio_SetWriteTimeouts(int port, int totalTimeoutMs) override
    {
        return m_library.sio_SetWriteTimeouts(port, totalTimeoutMs);
    }
    int sio_readwait(int port, unsigned char *buf, int len, int timeoutMs) override
    {
        return m_library.sio_readwait(port, buf, len, timeoutMs);
    }
    int sio_setline(int port, int rate, int mode) override
    {
        return m_library.sio_setline(port, rate, mode);
    }
    int sio_rs485(int port, const Rs485Mode &mode) override
    {
        return m_library.sio_rs485(port, mode);
    }

private:
    SerialLibrary &m_library;
    std::set<int> m_held;
};
