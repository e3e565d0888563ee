#pragma once

// Writes into the monitor box what the serial library reports about its ports on its own: that
// a network port's connection failed or was lost, and that a port's rate, parity and stop bits
// are its device server's (once for each open of such a port), and that a Modbus TCP gateway may
// not pass back the replies to station 0.

#include "Event.h"
#include "PortNotices.h"

#include <QString>

#include <functional>

class SerialLibrary;

class PortNoticeLog
{
public:
    // Listens to library's notices, if it has any, and hands each line to append; both must
    // outlive the object.
    PortNoticeLog(SerialLibrary &library, std::function<void(const QString &)> append);

    // The monitor line of a notice about port.
    static QString line(int port, PortNotice notice);

private:
    std::function<void(const QString &)> m_append;
    tkv::Connection m_connection;
};
