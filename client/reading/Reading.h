#pragma once

// Reading parameters in as few requests as the registers allow: adjacent addresses go in one
// read (function 03) of up to the protocol's count.

#include "catalogue/Catalogue.h"
#include "client/link/Link.h"

#include <QString>

#include <optional>
#include <vector>

namespace tkv::client {

// The outcome of one key.
struct Reading
{
    const catalogue::Register *reg;
    std::optional<std::int32_t> raw;
    QString problem; // why there is no value: "no reply", "exception 02 (illegal data address)"
};

// Why an exchange gave no value, for messages: "no reply", "bad reply (crc)", "exception 02
// (illegal data address)", "port hung up", "connection lost".
QString problemOf(const Exchange &e);
// What to do about a lost line: "plug the adapter in again (or start what serves the port)";
// empty for None.
QString remedyOf(Loss loss);
// What to do about an exchange's problem, for a failure's fix: the remedy of a lost line, then
// running the command again; empty for any other problem.
QString fixOf(const Exchange &e);

// The registers in runs of adjacent addresses, in the order given, each run one read.
std::vector<std::vector<const catalogue::Register *>>
runsOf(const std::vector<const catalogue::Register *> &regs);

// Reads run (adjacent registers) in one request to station and appends one Reading per
// register to out: the value, or the problem. The exchange.
Exchange readRun(Link &link, std::uint8_t station,
                 const std::vector<const catalogue::Register *> &run, std::vector<Reading> &out);

// Every readable parameter (not the command registers), in address order.
std::vector<const catalogue::Register *> readableParameters(const catalogue::Catalogue &c);

} // namespace tkv::client
