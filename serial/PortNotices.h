#pragma once

// What a serial library reports about its ports on its own, outside any routine's result: the
// network ports' connection happens in the background, so its failure is told this way.

#include "Event.h"

enum class PortNotice {
    ConnectFailed, // a network port's connection could not be made (refused, time-out, no host)
    ConnectionLost, // an established connection ended (peer closed, reset, broken stream)
    LineSettingsFixed, // the port's rate, parity and stop bits are its device server's
    UnitZero, // a request went to unit 0 of a Modbus TCP gateway, which may not pass replies back
};

class PortNotices
{
public:
    // The port number and what happened. Raised from the event loop, never from within one of
    // the library's routines, so a listener may call any routine, close and open included.
    tkv::Event<int, PortNotice> Raised;
};
