#pragma once

// The one request the service's polling makes of a module, behind an interface so that the
// scheduler runs the same over the client library's link and over a scripted transport in
// virtual time.

#include "Catalogue.h"
#include "RtuFrame.h"

#include <cstdint>
#include <optional>

namespace tkv::service {

struct ReadResult
{
    rtu::Verdict verdict = rtu::Verdict::Timeout;
    std::optional<std::uint16_t> word; // the register's word, with a valid reply
    // From the request's first byte written to the reply's last byte read; none when nothing
    // came back.
    std::optional<std::int64_t> roundTripMicros;
};

class ModuleTransport
{
public:
    virtual ~ModuleTransport() = default;
    // Reads reg of the module at station: one request, its reply or time-out. Blocks for as long
    // as the line takes.
    virtual ReadResult read(int station, const catalogue::Register &reg) = 0;
};

} // namespace tkv::service
