#pragma once

// What a line gives to the two tests a doctor or a bench runs on it: the default scan on one port
// (the scan's own trials), and the echo test (the probe at one setting, the adapter's own copy
// looked for before the reply), each opening the port for itself and closing it again.

#include "client/plan/ScanPlan.h"
#include "codec/Codec.h"
#include "rtu/LineSettings.h"

#include <QString>

#include <cstdint>
#include <optional>

class SerialLibrary;

namespace tkv::client {

using rtu::LineSettings;

struct FoundModule
{
    LineSettings line;
    int station = 0; // the module's own, from its station register
    std::uint16_t id = 0;
};

struct DubiousBytes
{
    LineSettings line;
    ByteArray bytes; // all that came back, an echo included
    QString suggests; // what they suggest
};

// What the default scan on one port gave.
struct ProbeResult
{
    int openResult = 0; // the serial library's; nothing was tried unless 0
    std::optional<FoundModule> found;
    std::optional<DubiousBytes> dubious; // the first dubious trial, when none was found
    QString tried; // what was tried, for a sentence: "9600, 19200, ... baud 8N1, station 0"
};

// The echo test: the probe at line, the adapter's own copy looked for before the reply.
struct EchoResult
{
    bool ran = false; // false when the port or its line could not be set
    bool echo = false; // the request came back before any reply
    bool anyBytes = false; // anything came back at all
    LineSettings line;
    // The module's own address: the probe reads the station register.
    std::optional<int> station;
};

// The line's part of the doctor, on an opened port of a serial library.
class LineTester
{
public:
    virtual ~LineTester() = default;
    // The default scan on port.
    virtual ProbeResult probe(int port) = 0;
    // The echo test on port at line.
    virtual EchoResult echoTest(int port, const LineSettings &line) = 0;
};

// The settings the default scan tries first; the echo test runs there when no module answers.
LineSettings defaultProbeLine();

class SystemLineTester : public LineTester
{
public:
    // marginMs: added to each reply's wire time, as the scan's --margin, beside what the port
    // adds itself (a network port's margin).
    explicit SystemLineTester(SerialLibrary &library, int marginMs = scan::ScanMarginMs)
        : m_library(library)
        , m_marginMs(marginMs)
    { }
    ProbeResult probe(int port) override;
    EchoResult echoTest(int port, const LineSettings &line) override;
    // From now on the probe tries line alone (its rate and format), as on a port whose line is
    // another's to set (one the service lends).
    void probeOnly(const LineSettings &line) { m_only = line; }

private:
    SerialLibrary &m_library;
    int m_marginMs;
    std::optional<LineSettings> m_only;
};

} // namespace tkv::client
