#pragma once

// The doctor of tkv40ctl: why a line is silent, as plain sentences each with its fix, in the
// order a service engineer goes through them: the device exists, this user may open it, no
// other program holds it, no modem manager probes it, the USB adapter and its latency timer,
// the adapter's echo, and a probe at the common rates and formats.
//
// The system's part is read once into PortFacts; the line's part comes from a LineTester. The
// sentences are made from those alone, so that each can be tested on made-up facts.

#include "DoctorFacts.h"
#include "LineTester.h"
#include "PortDiagnosis.h"
#include "ProgramOptions.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

class SerialLibrary;

namespace tkv::ctl {

struct Check
{
    QString check; // "device", "permission", "held", "modem-manager", "adapter", "latency",
                   // "echo", "probe"
    bool ok = true;
    QString says; // one sentence
    QString fix; // one sentence; empty when ok
};

struct DoctorReport
{
    QString port;
    QList<Check> checks;
    QString verdict;
    int exitCode = 0; // 0 found, 3 cannot open, 4 silence, 5 dubious bytes only
};

// The system's checks in order (device, permission, held, modem manager, adapter, latency).
// blocked: true when the line cannot be tried (missing, no permission, held, refused). The
// device check of a pseudo-terminal names the program on its master side, the line's far end.
QList<Check> systemChecks(const PortFacts &facts, bool &blocked);

// The echo check from the echo test.
Check echoCheck(const EchoResult &echo);
// The probe's check.
Check probeCheck(const ProbeResult &probe, const QString &device);

// The whole report on one device: the system's checks, then, unless blocked, the echo test
// (at the settings a module was found at, else at the default scan's first) and the probe. A
// blocked port's verdict names the first check that blocks it, in the order missing,
// permission, held, refused.
DoctorReport doctorReport(const PortFacts &facts, LineTester &tester, int port,
                          const LineSettings &firstTrial);

// The report on a network port (tcp://, rfc2217://): whether its device server was reached
// (failure: why not; empty when it was), then, over RFC 2217, the echo test and the probe as on
// a local port. Where the line settings are the server's (raw TCP, or COM Port Control refused)
// every rate would seem to answer, so only the echo test runs, at firstTrial.
DoctorReport networkDoctorReport(const QString &address, const QString &failure,
                                 bool lineSettingsFixed, LineTester &tester, int port,
                                 const LineSettings &firstTrial);

// The report on a port that the service tkv40d holds and lends (lent: client::lentText of it):
// the system's checks with the service as the port's holder, where this user's own permission on
// the device is not needed, then the probe through the service at its line alone: tester's probe
// tries that line only. No echo test: the service's transport reads past its adapter's echo.
DoctorReport lentDoctorReport(const PortFacts &facts, const QString &lent, LineTester &tester,
                              int port);

// The report when the port table has no port at all: whether any adapter is plugged in.
DoctorReport noPortReport(const SystemFiles &files);

// The exit code over several ports: 0 when any module was found, else the lowest.
int overallExitCode(const QList<DoctorReport> &reports);

// "19200 8N1".
QString settingsText(const LineSettings &line);

QJsonObject jsonOf(const DoctorReport &report);

} // namespace tkv::ctl
