#pragma once

// A module on a port of the scripted serial library: it answers each read of holding registers
// (function 03, up to five, as the scan's probe asks) to its station or to the broadcast station
// with the registers' values, replyDelayMs after the request was written, and each write (06)
// with its echo after storing the value. A read whose first register answer() gives nothing for
// gets no reply, as a silent module; the registers after the first read as 0 when the module
// lacks them. Every frame written to the port is kept with the virtual time of its write.

#include "Codec.h"
#include "FakeSerialLibrary.h"
#include "VirtualClock.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class FakeModule
{
public:
    // Takes the library's responder over. library and clock must outlive the module.
    FakeModule(FakeSerialLibrary &library, tkv::VirtualClock &clock, int port,
               std::uint8_t station = 1);

    struct Written
    {
        std::uint64_t atMs; // VirtualClock::elapsed() at the write
        ByteArray frame;
    };
    std::vector<Written> written;
    // The writes that read the one register reg.
    std::vector<Written> readsOf(std::uint16_t reg) const;

    std::map<std::uint16_t, std::uint16_t> registers;
    // The value a read of reg answers with; by default the register's value, none for a
    // register the module lacks.
    std::function<std::optional<std::uint16_t>(std::uint16_t reg)> answer;
    std::uint64_t replyDelayMs = 10;

private:
    void respond(int port, const ByteArray &frame);

    FakeSerialLibrary &m_library;
    tkv::VirtualClock &m_clock;
    int m_port;
    std::uint8_t m_station;
};
