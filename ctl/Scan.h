#pragma once

// The scan of tkv40ctl: which settings to try on a port and in which order (the plan, free of
// I/O), and the trials on one port over the serial library.
//
// A trial is one line setting (rate, parity, stop bits) and one station: the probe, a read of
// the station register, is sent and its reply waited for as long as the probe and the reply
// take on the wire at that setting, with the frame silence between them, plus a margin
// for USB adapters; the wait ends as soon as the reply's last byte is in. A valid reply is
// confirmed by reading the module's ID at the same setting. Bytes that make no valid reply make
// the trial dubious, with what they suggest.

#include "Link.h"
#include "ProgramOptions.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class SerialLibrary;

namespace tkv::ctl::scan {

struct Trial
{
    LineSettings line;
    int station = 0;
};

struct Plan
{
    std::vector<int> rates; // in the order they are tried
    std::vector<LineSettings> formats; // parity and stop bits; their rate is not used
    std::vector<int> stations;
    int marginMs = ScanMarginMs;
    std::optional<int> timeoutMs; // a fixed wait for every reply instead of the wire time
    bool all = false; // go on after the first module found
};

// The plan without options: the window's scan rates, 8N1, the broadcast station.
Plan defaultPlan();

// The trials of plan on one port, most common settings first: format by format (8N1 first),
// within a format rate by rate, within a rate station by station.
std::vector<Trial> planTrials(const Plan &plan);

// The rates most common first: the rate a module ships with, then the others by their distance
// from it (the ratio, faster first where two are as far).
std::vector<int> commonFirst(std::vector<int> rates);

// "8N1", "8E2", "8O1.5".
QString formatName(const LineSettings &line);
// "9600 8N1, station 0".
QString trialText(const Trial &trial);

// The option values; nothing with a one-line reason in error. Rates must be module rates;
// formats are 8 data bits with N, E or O (any case) and 1, 1.5 or 2 stop bits; stations 0 to
// 247, ranges "1-20". "all" gives every module rate (most common first) or the six formats of
// none, even and odd parity with 1 and 2 stop bits.
std::optional<std::vector<int>> parseRates(const QString &text, QString &error);
std::optional<std::vector<LineSettings>> parseFormats(const QString &text, QString &error);
std::optional<std::vector<int>> parseStations(const QString &text, QString &error);

// The probe: a read of the station register, which every module answers with its own address.
ByteArray probeRequest(int station);
// The confirmation: a read of the ID register.
ByteArray idRequest(int station);

// The wait for request's reply at line: the request, the frame silence and the reply on the
// wire, rounded up, plus marginMs.
using rtu::replyWaitMs;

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

} // namespace tkv::ctl::scan
