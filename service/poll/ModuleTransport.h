#pragma once

// The requests the service makes on a port's line, behind an interface so that the scheduler runs
// the same over the client library's link and over a scripted transport in virtual time: the
// read that polling makes, the write of one register with its read-back that a set over MQTT
// makes, and the raw exchange of a frame lent to tkv40ctl, both between two polls.

#include "Catalogue.h"
#include "RtuFrame.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tkv::service {

struct ReadResult
{
    rtu::Verdict verdict = rtu::Verdict::Timeout;
    std::optional<std::uint16_t> word; // the register's word, with a valid reply
    // From the request's first byte written to the reply's last byte read; none when nothing
    // came back.
    std::optional<std::int64_t> roundTripMicros;
};

// One frame written as it is, then the line's bytes as they come, for another program's
// transaction.
struct RawExchange
{
    ByteArray frame;
    // How long the line's bytes are gathered after the frame is written, at most.
    int waitMs = 0;
    // Once the frame is on the line: the gathering starts.
    std::function<void()> written;
    // Each piece the line gives; false once no more is wanted, and the gathering ends.
    std::function<bool(const std::uint8_t *bytes, std::size_t count)> received;
};

struct RawOutcome
{
    bool ok = false; // the frame was written and the gathering ran its course
    std::string why; // else: why the line could not be had, or how it was lost
};

struct WriteResult
{
    // Of the write, or of the read-back when the write went through.
    rtu::Verdict verdict = rtu::Verdict::Timeout;
    // What the register holds after the write; none when the write or the read-back failed.
    std::optional<std::uint16_t> readBack;
};

class ModuleTransport
{
public:
    virtual ~ModuleTransport() = default;
    // Reads reg of the module at station: one request, its reply or time-out. Blocks for as long
    // as the line takes.
    virtual ReadResult read(int station, const catalogue::Register &reg) = 0;
    // Writes exchange.frame and hands on what the line gives until exchange.waitMs have passed
    // since or exchange.received wants no more. Blocks for as long as that takes. Before the
    // frame, bytes waiting from earlier are dropped. A transport without a line to lend (a
    // scripted one for polling) answers every exchange that the line cannot be had.
    virtual RawOutcome exchange(const RawExchange &exchange)
    {
        (void)exchange;
        return {false, "this port's line cannot be lent"};
    }
    // Writes word to reg of the module at station, then reads the register back. Blocks for as
    // long as the line takes. A transport that only reads (a scripted one for polling) answers
    // every write with a time-out and nothing read back.
    virtual WriteResult write(int station, const catalogue::Register &reg, std::uint16_t word)
    {
        (void)station;
        (void)reg;
        (void)word;
        return {};
    }
};

} // namespace tkv::service
