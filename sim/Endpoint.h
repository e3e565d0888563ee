#pragma once

// The virtual module's end of the line: a pseudo-terminal whose slave a symbolic link names, or
// a real serial port.

#include "ModuleModel.h"

#include <memory>
#include <optional>
#include <string>

namespace tkv::sim {

class Endpoint
{
public:
    virtual ~Endpoint() = default;

    // The descriptor to poll and read; non-blocking.
    virtual int fd() const = 0;
    // The path the PC opens (the link or the device).
    virtual std::string path() const = 0;
    // How the PC's end is set, for the module to judge whether a frame could reach it intact.
    virtual ObservedLine observed(const RunningLine &moduleLine) const = 0;
    // The module now runs on line. False when the port refuses.
    virtual bool setLine(const RunningLine &line) = 0;
    // False while nobody holds the other end open: bytes written then are lost.
    virtual bool peerPresent() const = 0;
    // A descriptor that polls readable as soon as somebody opens the PC's end, so that a client
    // that has just opened is heard at once; -1 when the endpoint offers none. Call
    // clearPeerWatch() before checking peerPresent() and waiting on it, so no open is missed.
    virtual int peerWatchFd() const { return -1; }
    virtual void clearPeerWatch() { }
};

// A fresh pseudo-terminal, raw at line's settings, with linkPath a symbolic link to its slave.
// A dangling link at linkPath is replaced; a live link or anything else there is left alone
// and is an error. The link is removed on destruction if it still points to this terminal.
// Empty with a one-line reason in error on failure.
std::unique_ptr<Endpoint> openPseudoTerminal(const std::string &linkPath, const RunningLine &line,
                                             std::string &error);

// The serial port at devicePath, set to line, taken exclusively as the tool's serial library
// takes a port (advisory lock on the device, exclusive terminal mode): a port held by another
// program is an error.
std::unique_ptr<Endpoint> openSerialDevice(const std::string &devicePath, const RunningLine &line,
                                           std::string &error);

} // namespace tkv::sim
