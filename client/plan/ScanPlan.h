#pragma once

// The scan's plan, free of I/O: which line settings and stations to try on a port and in which
// order, from the lists that scripts and files give (rates, formats, stations).

#include "codec/Codec.h"
#include "rtu/LineSettings.h"
#include "rtu/RtuFrame.h"

#include <QString>

#include <optional>
#include <vector>

namespace tkv::client::scan {

using rtu::LineSettings;
using rtu::Parity;
using rtu::StopBits;

// Added to each trial's wire time for USB adapters (their latency timers hand over what arrived
// up to 16 ms late) and the module's turnaround; a caller's margin is at most MostScanMarginMs.
constexpr int ScanMarginMs = 30;
constexpr int MostScanMarginMs = 50;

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

} // namespace tkv::client::scan
