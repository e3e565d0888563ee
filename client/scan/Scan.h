#pragma once

// The scan's trials on one port over a serial library, by the plan (ScanPlan.h).
//
// A trial is one line setting (rate, parity, stop bits) and one station: the probe, a read of
// the station register, is sent and its reply waited for as long as the probe and the reply
// take on the wire at that setting, with the frame silence between them, plus a margin
// for USB adapters; the wait ends as soon as the reply's last byte is in. A valid reply is
// confirmed by reading the module's ID at the same setting. Bytes that make no valid reply make
// the trial dubious, with what they suggest.

#include "client/link/Link.h"
#include "client/plan/ScanPlan.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class SerialLibrary;

namespace tkv::client::scan {

struct Hit
{
    Trial trial;
    std::uint16_t id = 0;
    double roundTripMs = 0; // of the ID read, from its first byte written to its reply's last
    // The station to address the module by: the one it answered at, or, when the broadcast
    // station found it, its own from its reply to the probe (the station register).
    int station = 0;
};

struct Dubious
{
    Trial trial;
    ByteArray bytes; // all that arrived, an echo included
    QString suggests;
    // What arrived is the sign of several devices answering at once.
    bool several = false;
};

// What one port gave.
struct PortScan
{
    int openResult = 0; // the library's result of the open; the port was not scanned unless 0
    std::vector<Hit> hits;
    std::optional<Dubious> dubious; // the first dubious trial
    int trialsRun = 0;
    double waitedMs = 0; // the sum of the reply waits the trials used
};

// What the bytes of a trial that gave no module suggest. probe: what was sent; e: the probe's
// exchange; bytes: all that arrived; sameReadIntact: a broadcast read that every module on the
// line answers alike (the rate register) came back intact after this one did not.
QString suggestion(const ByteArray &probe, const Exchange &e, const ByteArray &bytes,
                   bool sameReadIntact);

struct PortControl
{
    // Looked at before every trial: true ends the port's scan.
    std::function<bool()> stopRequested;
    // After every trial, whether it ran or its line could not be set.
    std::function<void()> trialDone;
    // At a confirmed module.
    std::function<void(const Hit &)> found;
};

// Opens port on library, runs trials on it one after the other and closes it again. Without
// plan.all it ends at the first confirmed module. Every reply wait (and the wait for what
// follows a bad reply) has the port's own reply margin (a network port's) beside
// plan.marginMs. nowMicros: a monotonic clock.
PortScan scanPort(SerialLibrary &library, int port, const std::vector<Trial> &trials,
                  const Plan &plan, const std::function<std::int64_t()> &nowMicros,
                  const PortControl &control = {});

} // namespace tkv::client::scan
