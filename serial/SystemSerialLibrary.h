#pragma once

// The program's serial library, as every front end gets it: the ports of a port table, each
// served by the library for its kind, the local ports by QtSerialLibrary (Qt Serial Port), the
// network ports (tcp://, rfc2217://, modbus-tcp://) by the network ports' library, made only when
// one of them is first used. A front end holds it as a SerialLibrary and asks it, not its parts,
// whether a port is ready, how long its replies may take and what its far end is.
//
// Needs a QCoreApplication; everything runs on the thread that made the library.

#include "PortTable.h"
#include "SerialLibrary.h"

#include <QString>

#include <functional>
#include <memory>

struct SerialLibraryOptions
{
    // How long a network port's connection may take before it counts as failed (values below 1
    // count as 1).
    int connectTimeoutMs = NetworkPort::DefaultConnectTimeoutMs;
    // Where the network ports' lines about their streams go (malformed Telnet, a peer that
    // closed inside a command, dropped bytes); qWarning when unset.
    std::function<void(const QString &)> log;
};

std::unique_ptr<SerialLibrary> systemSerialLibrary(PortTable table,
                                                   SerialLibraryOptions options = {});
