#pragma once

// What both ends of the lending agree on beyond the messages: where the service's socket is,
// which frames change a module's line, and which transactions the service refuses for the ports
// it holds. No I/O.

#include "Catalogue.h"
#include "LendProtocol.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tkv::lend {

// The socket of the system's service (systemd's RuntimeDirectory=tkv40).
constexpr const char *SystemSocketPath = "/run/tkv40/tkv40d.sock";
// The socket of a user's service: $XDG_RUNTIME_DIR/tkv40/tkv40d.sock; "" when runtimeDir is
// null or not an absolute path.
std::string userSocketPath(const char *runtimeDir);
// Where a client looks, in order: the user's service's socket (when there is a runtime
// folder), then the system's.
std::vector<std::string> socketPaths(const char *runtimeDir);

// A write of frame to one register.
struct RegisterWrite
{
    std::uint8_t station = 0;
    std::uint16_t address = 0;
    // The word written; none where the frame does not say it whole (a mask write, a frame cut
    // short).
    std::optional<std::uint16_t> value;
};

// The writes of frame to the registers that change how the module is reached
// (catalogue::changesLine): by every function that writes holding registers (06, 16, 22, 23),
// to any station, whatever the CRC, since a module that takes the frame takes it whole. In
// address order.
std::vector<RegisterWrite> lineWrites(const ByteArray &frame,
                                      const catalogue::Catalogue &catalogue = catalogue::tkv40());
// True when frame writes the restart command (catalogue reg::Restart with RestartGuardWord) by
// function 06: the moment the module takes up a line written before.
bool writesRestart(const ByteArray &frame);

// Why the service refuses transaction, given the ports it holds; nothing when it may run:
// - NotLent: no held port has the transaction's name;
// - OtherLine: the transaction expects a line other than the port's;
// - LineChange: the frame writes a line register and the port does not allow line changes.
std::optional<Refused> refusalOf(const Transact &transaction, const std::vector<HeldPort> &ports,
                                 const catalogue::Catalogue &catalogue = catalogue::tkv40());

// The texts of the refusals, which tkv40ctl shows as they are.
std::string notLentText(const std::string &portName);
std::string otherLineText(const HeldPort &port, const Line &asked);
// keys: the catalogue's keys of the registers written ("station", "baud").
std::string lineChangeText(const HeldPort &port, const std::vector<std::string> &keys);

} // namespace tkv::lend
