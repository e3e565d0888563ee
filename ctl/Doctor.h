#pragma once

// The doctor of tkv40ctl: why a line is silent, as plain sentences each with its fix, in the
// order a service engineer goes through them: the device exists, this user may open it, no
// other program holds it, no modem manager probes it, the USB adapter and its latency timer,
// the adapter's echo, and a probe at the common rates and formats.
//
// The system's part is read once into PortFacts; the line's part comes from a LineTester. The
// sentences are made from those alone, so that each can be tested on made-up facts.

#include "DoctorFacts.h"
#include "PortDiagnosis.h"
#include "ProgramOptions.h"

#include "Codec.h"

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

// Everything the system tells about one device, read once.
struct PortFacts
{
    QString device; // as the port table names it
    QString canonical; // links resolved; empty when missing
    Identity who;
    PortReport access; // the port diagnosis of an open attempt
    QString owner; // the node's owner, group and mode
    gid_t gid = 0;
    mode_t mode = 0;
    // The account databases put who in the node's group (whether or not this process has it).
    bool listedInGroup = false;
    QStringList usbNodes; // the /dev/ttyUSB* and /dev/ttyACM* there are
    KernelWord kernel; // read only when the device is missing
    std::optional<UsbAdapter> adapter;
    QList<Holder> modemManagers;
    QStringList udev; // the device's udev properties
    // Where the installed example files are (the udev rule of the latency timer); empty: the
    // folder below the installation's prefix, "share/doc/tkv40/examples".
    QString examplesDir;
};

// Reads the facts of device for who; tried: what an open of it gave.
PortFacts gatherFacts(const SystemFiles &files, const Accounts &accounts, const Identity &who,
                      const QString &device, OpenResult tried);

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

struct DoctorReport
{
    QString port;
    QList<Check> checks;
    QString verdict;
    int exitCode = 0; // 0 found, 3 cannot open, 4 silence, 5 dubious bytes only
};

// The installed examples folder of the running program, found from its own path
// (PREFIX/bin/tkv40ctl: PREFIX/share/doc/tkv40/examples); empty when that cannot be read.
QString installedExamplesDir();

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

// The report when the port table has no port at all: whether any adapter is plugged in.
DoctorReport noPortReport(const SystemFiles &files);

// The exit code over several ports: 0 when any module was found, else the lowest.
int overallExitCode(const QList<DoctorReport> &reports);

// "19200 8N1".
QString settingsText(const LineSettings &line);

QJsonObject jsonOf(const DoctorReport &report);

} // namespace tkv::ctl
