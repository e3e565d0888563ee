#pragma once

// One serial library over two: each port number goes to the library that serves it, the local
// one or the remote one, chosen once by the number. The remote library is made when one of its
// numbers is first used (opened or asked about), by the factory passed in, so a program that
// only ever uses local ports never makes it. The notices of both come through this library's.

#include "Event.h"
#include "PortNotices.h"
#include "SerialLibrary.h"

#include <functional>
#include <memory>
#include <set>

class RoutedSerialLibrary final : public SerialLibrary
{
public:
    using Factory = std::function<std::unique_ptr<SerialLibrary>()>;

    // local serves every number but those of remotePorts, which makeRemote's library serves.
    RoutedSerialLibrary(std::unique_ptr<SerialLibrary> local, std::set<int> remotePorts,
                        Factory makeRemote);
    ~RoutedSerialLibrary() override;
    RoutedSerialLibrary(const RoutedSerialLibrary &) = delete;
    RoutedSerialLibrary &operator=(const RoutedSerialLibrary &) = delete;

    // True once the remote library has been made.
    bool remoteMade() const { return m_remote != nullptr; }

    bool lineSettingsFixed(int port) override { return route(port).lineSettingsFixed(port); }
    PortNotices *portNotices() override { return &m_notices; }
    PortKind portKind(int port) const override { return route(port).portKind(port); }
    PortReady waitReady(int port) override { return route(port).waitReady(port); }
    int replyMarginMs(int port) const override { return route(port).replyMarginMs(port); }
    std::string lineSettingsNote(int port) override { return route(port).lineSettingsNote(port); }
    bool hungUp(int port) const override { return route(port).hungUp(port); }

    int sio_open(int port) override { return route(port).sio_open(port); }
    int sio_close(int port) override { return route(port).sio_close(port); }
    int sio_ioctl(int port, int baudCode, int mode) override
    {
        return route(port).sio_ioctl(port, baudCode, mode);
    }
    int sio_flowctrl(int port, int mode) override { return route(port).sio_flowctrl(port, mode); }
    int sio_DTR(int port, int state) override { return route(port).sio_DTR(port, state); }
    int sio_RTS(int port, int state) override { return route(port).sio_RTS(port, state); }
    int sio_getbaud(int port) override { return route(port).sio_getbaud(port); }
    int sio_read(int port, unsigned char *buf, int len) override
    {
        return route(port).sio_read(port, buf, len);
    }
    int sio_write(int port, const unsigned char *buf, int len) override
    {
        return route(port).sio_write(port, buf, len);
    }
    int sio_GetWriteTimeouts(int port, int &totalTimeoutMs) override
    {
        return route(port).sio_GetWriteTimeouts(port, totalTimeoutMs);
    }
    int sio_SetWriteTimeouts(int port, int totalTimeoutMs) override
    {
        return route(port).sio_SetWriteTimeouts(port, totalTimeoutMs);
    }
    int sio_readwait(int port, unsigned char *buf, int len, int timeoutMs) override
    {
        return route(port).sio_readwait(port, buf, len, timeoutMs);
    }
    int sio_setline(int port, int rate, int mode) override
    {
        return route(port).sio_setline(port, rate, mode);
    }
    int sio_rs485(int port, const Rs485Mode &mode) override
    {
        return route(port).sio_rs485(port, mode);
    }

private:
    // The library that serves port; makes the remote one at the first of its numbers.
    SerialLibrary &route(int port) const;
    // Raises library's notices as this library's.
    tkv::Connection relay(SerialLibrary &library) const;

    std::unique_ptr<SerialLibrary> m_local;
    const std::set<int> m_remotePorts;
    Factory m_makeRemote;
    mutable std::unique_ptr<SerialLibrary> m_remote;
    mutable PortNotices m_notices;
    // Gone before the libraries they listen to.
    tkv::Connection m_localNotices;
    mutable tkv::Connection m_remoteNotices;
};
