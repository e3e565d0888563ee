#pragma once

// The doctor's line part on a serial library: the default scan on one port (the scan's own
// trials), and the echo test, each opening the port for itself and closing it again.

#include "Doctor.h"

class SerialLibrary;

namespace tkv::ctl {

// The settings the default scan tries first; the echo test runs there when no module answers.
LineSettings defaultProbeLine();

class SystemLineTester : public LineTester
{
public:
    // marginMs: added to each reply's wire time, as the scan's --margin, beside what the port
    // adds itself (a network port's margin).
    explicit SystemLineTester(SerialLibrary &library, int marginMs = ScanMarginMs)
        : m_library(library)
        , m_marginMs(marginMs)
    { }
    ProbeResult probe(int port) override;
    EchoResult echoTest(int port, const LineSettings &line) override;

private:
    SerialLibrary &m_library;
    int m_marginMs;
};

} // namespace tkv::ctl
