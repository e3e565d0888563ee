/*
 * Turns the facts gathered about a serial port, and the results of tests on its line, into a list
 * of named checks, a verdict and an exit code. The system checks come first and need no traffic on
 * the line; if one of them blocks, the report ends there with that check as its verdict. Otherwise
 * the LineTester probes for a module, and what it finds decides the verdict. Local ports, device
 * servers on the network and ports lent by the service each have their own report function, built
 * from the same checks. Nothing is kept between calls: all state is in the facts passed in and the
 * report being filled.
 */
#include "Doctor.h"

#include "ExitCodes.h"
#include "ScanPlan.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <algorithm>
#include <sys/stat.h>

#ifndef TKV_EXAMPLES_DIR
// A fallback for builds that do not define the directory. It is a relative path, and a directory
// given in the port's facts goes before either.
#define TKV_EXAMPLES_DIR "share/doc/tkv40/examples"
#endif

namespace tkv::ctl {

namespace {

// Named in the fixes of both the modem manager check and the latency check, so it must match the
// name of the installed example file.
constexpr const char *LatencyRule = "99-tkv40-ftdi-latency.rules";

// A passed check has an empty fix, which jsonOf writes as null.
Check pass(const char *name, const QString &says)
{
    return {QLatin1String(name), true, says, {}};
}

// The name is more than a label: blocks() and lentDoctorReport compare it as text, so renaming a
// check here without them changes which failures stop the diagnosis.
Check fail(const char *name, const QString &says, const QString &fix)
{
    return {QLatin1String(name), false, says, fix};
}

// Where the example udev rule is installed.
QString examplesDir(const PortFacts &f)
{
    return f.examplesDir.isEmpty() ? QStringLiteral(TKV_EXAMPLES_DIR) : f.examplesDir;
}

// Judged by the canonical path, so a symbolic link to a pseudo-terminal, such as one made by
// socat, is recognized too.
bool isPseudoTerminal(const PortFacts &f)
{
    return f.canonical.startsWith(QLatin1String("/dev/pts/"));
}

// Octal, padded with zeros to at least four digits: mode 0660, which is 432 in decimal, gives
// "0660". Nothing is masked off, so file type bits left in the mode would show as further digits.
QString modeText(mode_t mode)
{
    return QStringLiteral("%1").arg(mode, 4, 8, QLatin1Char('0'));
}

// says: "/dev/ttyUSB0 does not exist", or that the port table has no port.
Check missingCheck(const PortFacts &f, const QString &says)
{
    // The causes go from the most telling to the least: another USB port that does exist, then the
    // kernel log's last line, then what is known of the drivers. The first that applies gives the
    // message and its fix.
    if (!f.usbNodes.isEmpty())
        return fail("device", says + ", but " + f.usbNodes.join(", ") + " does",
                    QStringLiteral("use that port (tkv40ctl ports lists them), or plug the "
                                   "adapter in again"));
    const KernelWord &k = f.kernel;
    if (k.logReadable && !k.lines.isEmpty())
        return fail("device",
                    says
                        + ", there is no /dev/ttyUSB* or /dev/ttyACM*, and the kernel log's "
                          "last word on USB serial adapters is: "
                        + k.lines.last(),
                    QStringLiteral("plug the adapter in again and watch 'dmesg -w' for the port "
                                   "it is given"));
    // A readable log reaches this point only without lines, as the case with lines has returned
    // above. When the log cannot be read, the list of loaded drivers is the next best evidence,
    // and the text says that the log was not available.
    const QString driverWord = k.logReadable
        ? QStringLiteral("the kernel log names no USB serial driver")
        : k.drivers.isEmpty()
        ? QStringLiteral("no USB serial driver is loaded (the kernel log is not readable here)")
        : "the loaded USB serial drivers (" + k.drivers.join(", ")
            + ") have no adapter (the kernel log is not readable here)";
    return fail("device",
                says + ", there is no /dev/ttyUSB* or /dev/ttyACM*, and " + driverWord
                    + ": the adapter is not plugged in",
                QStringLiteral("plug the adapter in (another socket or cable if it stays "
                               "missing), then run the doctor again"));
}

// Passes in every case, since systemChecks has already turned a missing device into missingCheck.
// It records which device the name leads to.
Check deviceCheck(const PortFacts &f)
{
    QString says = f.device + " exists";
    // The resolved path is added only when it differs, as when the port was given by a symbolic
    // link.
    if (f.canonical != f.device && !f.canonical.isEmpty())
        says += " (" + f.canonical + ")";
    if (!f.access.byId.isEmpty())
        says += ", by-id " + f.access.byId.join(", ");
    // The program on a pseudo-terminal's master side is the far end of the line (socat, a
    // virtual module): what answers is whatever it connects the line to.
    for (const Holder &h : f.access.farEnds) {
        const QString name = h.command.isEmpty() ? QStringLiteral("a program") : h.command;
        says += QStringLiteral("; a pseudo-terminal of %1, PID %2: its far end is whatever that "
                               "program connects")
                    .arg(name)
                    .arg(h.pid);
    }
    return pass("device", says);
}

Check permissionCheck(const PortFacts &f)
{
    const Identity &who = f.who;
    const QString &group = f.access.group;
    // Only a refusal for lack of permission fails here. A port that is busy or failed to open for
    // another reason passes this check, and heldCheck or refusedCheck reports it instead.
    if (f.access.result != OpenResult::NoPermission) {
        if (who.uid == 0)
            return pass("permission", who.userName + " may open every device");
        return pass("permission", who.userName + " may read and write " + f.device);
    }
    const QString cannot = who.userName + " may not open " + f.device;
    // 0060 is read and write for the group, and both bits are needed: 0640 & 0060 gives 0040, so
    // the group could only read and joining it would not help, while 0660 gives 0060 and goes on
    // to the group advice. Group 0 is turned away as well, so that nobody is told to join root's
    // group.
    if (f.gid == 0 || (f.mode & 0060) != 0060)
        return fail("permission",
                    cannot + ": it belongs to " + f.owner + ':' + group + " with mode "
                        + modeText(f.mode) + ", which lets no group in",
                    "ask the administrator for access to " + f.device);
    // Comes after the mode test, because a new login helps only if the group's bits let it in. A
    // process gets its groups at login, so a membership added later is not in force in a running
    // session.
    if (f.listedInGroup)
        return fail("permission",
                    cannot + " yet: " + who.userName + " is in group " + group
                        + ", but not in this login session, which began before",
                    "log out and log in again (or run: newgrp " + group + ")");
    return fail("permission",
                cannot + ": it belongs to group " + group + " (mode " + modeText(f.mode) + "), and "
                    + who.userName + " is not in " + group,
                "sudo usermod -aG " + group + ' ' + who.userName
                    + ", then log out and log in again");
}

Check heldCheck(const PortFacts &f)
{
    const QList<Holder> &holders = f.access.holders;
    if (!holders.isEmpty())
        return fail("held",
                    f.device + " is held by " + holdersText(holders)
                        + ": it takes the module's replies and sends its own requests",
                    holders.size() == 1 ? QStringLiteral("close it first")
                                        : QStringLiteral("close them first"));
    // The port can be busy with no holder to name; the problem and fix found by the access test
    // are then used as they are. Named holders come first because they tell the user which program
    // to close.
    if (f.access.result == OpenResult::Busy)
        return fail("held", f.device + " is " + f.access.problem, f.access.fix);
    return pass("held", "no other program has " + f.device + " open");
}

// A failure here is advice and does not block: the line is still tried. The check passes if no
// manager runs, if the port is a pseudo-terminal, or if udev already carries the ignore tag.
Check modemManagerCheck(const PortFacts &f)
{
    if (f.modemManagers.isEmpty())
        return pass("modem-manager", QStringLiteral("no modem manager runs"));
    QStringList pids;
    for (const Holder &h : f.modemManagers)
        pids << QString::number(h.pid);
    const QString who = "ModemManager (PID " + pids.join(", ") + ")";
    if (isPseudoTerminal(f))
        return pass("modem-manager", who + " runs, but it leaves pseudo-terminals alone");
    if (modemManagerIgnores(f.udev))
        return pass("modem-manager",
                    who + " runs, but udev tags " + f.device
                        + " ID_MM_DEVICE_IGNORE, so it leaves the port alone");
    // The tag on the port's tty device, where the modem manager reads it; for this adapter alone,
    // so that a modem elsewhere on the machine is still served.
    QString rule = QStringLiteral("SUBSYSTEM==\"tty\", ");
    // With a known adapter of 0403:6001 the rule matches idVendor 0403 and idProduct 6001 on the
    // tty's parent devices. Without adapter facts these two matches are left out, and the rule
    // then applies to every tty device.
    if (f.adapter)
        rule += QStringLiteral("ATTRS{idVendor}==\"%1\", ATTRS{idProduct}==\"%2\", ")
                    .arg(f.adapter->vendorId, f.adapter->productId);
    // In a udev rule a double equals sign matches and a single one assigns, so this part sets the
    // tag and must not be written like the matches before it.
    rule += QStringLiteral("ENV{ID_MM_DEVICE_IGNORE}=\"1\"");
    QString fix = "a udev rule in /etc/udev/rules.d/ that tags the port: " + rule
        + "; then sudo udevadm control --reload-rules and plug the adapter in again";
    // The example rule is offered only for ports on the ftdi_sio driver.
    if (f.adapter && f.adapter->driver == QLatin1String("ftdi_sio"))
        fix += "; for FTDI adapters the example rule " + examplesDir(f) + '/'
            + QLatin1String(LatencyRule) + " has it";
    return fail("modem-manager",
                who + " probes new serial devices and nothing tells it to leave " + f.device
                    + " alone (no ID_MM_DEVICE_IGNORE in its udev data): its AT commands disturb "
                      "the line for the first seconds after plugging in",
                fix);
}

// Informative only, it passes in every case: having no USB adapter is no fault, as a built-in port
// or a pseudo-terminal has none.
Check adapterCheck(const PortFacts &f)
{
    if (!f.adapter) {
        const bool pty = f.canonical.startsWith(QLatin1String("/dev/pts/"));
        return pass("adapter",
                    pty ? f.device + " is a pseudo-terminal, not a USB adapter"
                        : f.device + " is no USB adapter (a built-in serial port)");
    }
    const UsbAdapter &a = *f.adapter;
    // trimmed() removes the joining space when one of the two names is empty: "" and "X" join to "
    // X" and give "X". Two empty names leave an empty text, which the general name below replaces.
    QString name = QStringList {a.manufacturer, a.product}.join(' ').trimmed();
    if (name.isEmpty())
        name = QStringLiteral("a USB serial adapter");
    QString says = QStringLiteral("%1 (%2:%3), driver %4")
                       .arg(name, a.vendorId, a.productId,
                            a.driver.isEmpty() ? QStringLiteral("unknown") : a.driver);
    if (isRs485Adapter(a))
        says += QStringLiteral("; an RS-485 adapter, half-duplex: some hand each request back "
                               "(the echo test tells)");
    return pass("adapter", says);
}

// Empty when there is no adapter or no timer value was found. The check is then left out of the
// report, as neither a pass nor a failure would be true.
std::optional<Check> latencyCheck(const PortFacts &f)
{
    if (!f.adapter || !f.adapter->latencyTimerMs)
        return std::nullopt;
    const int ms = *f.adapter->latencyTimerMs;
    // 1 ms is the value the udev rule in the fix sets, so following the fix makes this check pass.
    // A timer of 16 ms fails, and the message then gives 16 ms in both places.
    if (ms <= 1)
        return pass("latency", QStringLiteral("the adapter's latency timer is %1 ms").arg(ms));
    const QString rule = examplesDir(f) + '/' + QLatin1String(LatencyRule);
    // Both %1 markers are filled by the single arg(ms), since QString replaces every occurrence of
    // the lowest-numbered marker.
    return fail("latency",
                QStringLiteral("the adapter's latency timer is %1 ms: it holds each reply up to "
                               "%1 ms before handing it over, and a tight time-out misses it")
                    .arg(ms),
                "install the udev rule that sets it to 1 ms: sudo cp " + rule
                    + " /etc/udev/rules.d/, sudo udevadm control --reload-rules, then plug the "
                      "adapter in again; to set it at once, until the adapter is next plugged in: "
                      "echo 1 | sudo tee "
                    + f.adapter->latencyTimerPath);
}

// A failed check that keeps the line from being tried.
bool blocks(const Check &c)
{
    // Matched by name. A failed modem manager, latency, echo or probe check is not listed, so it
    // stays in the report as advice without stopping the diagnosis.
    return !c.ok
        && (c.check == QLatin1String("device") || c.check == QLatin1String("permission")
            || c.check == QLatin1String("held") || c.check == QLatin1String("open"));
}

// The open failed for a reason the diagnosis has no name for.
Check refusedCheck(const PortFacts &f)
{
    return fail("open", f.device + ": " + f.access.problem, f.access.fix);
}

} // namespace

QString settingsText(const LineSettings &line)
{
    return QString::number(line.baud) + ' ' + scan::formatName(line);
}

// Gives the checks that need no traffic on the line and tells through blocked whether the line may
// be tried. The order counts: the report functions take the first blocking check as the reason in
// their verdict.
QList<Check> systemChecks(const PortFacts &f, bool &blocked)
{
    // Set before the early return, so that a missing device leaves it true; for all other results
    // it is worked out at the end.
    blocked = true;
    // With no device there is nothing for the other checks to look at, so this one stands alone.
    // It is named "device", which makes blocks() match it.
    if (f.access.result == OpenResult::Missing)
        return {missingCheck(f, f.device + " does not exist")};
    QList<Check> checks {deviceCheck(f)};
    checks << permissionCheck(f);
    checks << heldCheck(f);
    checks << modemManagerCheck(f) << adapterCheck(f);
    if (const auto latency = latencyCheck(f))
        checks << *latency;
    // Added last, so that a more exact reason, such as a holder, is found before it and becomes
    // the verdict.
    if (f.access.result == OpenResult::Failed)
        checks << refusedCheck(f);
    blocked = std::any_of(checks.begin(), checks.end(), blocks);
    return checks;
}

// A returning echo is marked as failed, but the exit code is not taken from this check: a report
// can hold a failed echo check and still end with Ok when a module answers. Silence passes,
// because it shows no echo; whether a module is there is for the probe to say.
Check echoCheck(const EchoResult &echo)
{
    const QString at = settingsText(echo.line);
    if (!echo.ran)
        return fail("echo", "the echo test could not set the line to " + at,
                    QStringLiteral("unplug the adapter and plug it in again"));
    if (echo.echo)
        return fail("echo",
                    "the request comes back before the reply at " + at
                        + ": the adapter hears its own transmitter (a half-duplex adapter "
                          "without echo suppression)",
                    QStringLiteral("--echo auto (the default) skips it"));
    if (!echo.anyBytes)
        return pass("echo",
                    "the request does not come back at " + at + " (nothing came back at all)");
    return pass("echo", "the request does not come back at " + at + ": only the reply does");
}

// A valid reply goes before dubious bytes, and dubious bytes before silence. The settings tried
// are named only for silence, where no reply points to any one of them.
Check probeCheck(const ProbeResult &p, const QString &device)
{
    if (p.found)
        return pass("probe",
                    QStringLiteral("a module answers at %1, station %2, ID %3")
                        .arg(settingsText(p.found->line))
                        .arg(p.found->station)
                        .arg(p.found->id));
    if (p.dubious)
        return fail("probe",
                    "bytes came back at " + settingsText(p.dubious->line) + " but no valid reply: "
                        + QString::fromStdString(GetHEXString(p.dubious->bytes)) + "; "
                        + p.dubious->suggests,
                    QStringLiteral("set the line to what the module was given (tkv40ctl scan "
                                   "--formats all --rates all), and make sure no second master "
                                   "or device answers on the line"));
    return fail("probe", "no reply on " + device + " at " + p.tried,
                QStringLiteral("check the A/B wiring (A to A, B to B; swap them once), the "
                               "module's power, the 120 ohm terminator at the line's far end, "
                               "the station (tkv40ctl scan --stations 1-247), and a module "
                               "set to parity or two stop bits, which a probe at 8N1 does not "
                               "reach (tkv40ctl scan --formats all --rates all)"));
}

namespace {

// The echo test and the probe on an open port, their checks and the verdict, into r.
void probeLine(DoctorReport &r, LineTester &tester, int port, const LineSettings &firstTrial,
               const QString &device)
{
    // The probe runs before the echo test because it supplies the line settings for it. Settings
    // at which a module answers let the echo test see a reply as well as a possible echo; without
    // a module the first trial's settings are used.
    const ProbeResult probe = tester.probe(port);
    // The echo test is skipped as well, since it would need the same port.
    if (probe.openResult != 0) {
        r.checks << fail("open", device + " would not open for the probe",
                         QStringLiteral("unplug the adapter and plug it in again"));
        r.verdict = "cannot open " + device;
        r.exitCode = exitcode::CannotOpen;
        return;
    }
    // A copy whose station can be replaced by the one the echo test reports. If the probe gives
    // station 1 and the echo test 17, both the probe check and the verdict say 17, as both read
    // this copy.
    ProbeResult probed = probe;
    const EchoResult echo = tester.echoTest(port, probe.found ? probe.found->line : firstTrial);
    if (probed.found && echo.station)
        probed.found->station = *echo.station;
    // The echo check is listed first although its test ran second.
    r.checks << echoCheck(echo) << probeCheck(probed, device);
    if (probed.found) {
        r.verdict = QStringLiteral("module found: %1, station %2, ID %3")
                        .arg(settingsText(probed.found->line))
                        .arg(probed.found->station)
                        .arg(probed.found->id);
        // The exit code follows the probe alone: a module found gives Ok, dubious bytes BadReply
        // and silence NoReply, whatever advice the other checks carry.
        r.exitCode = exitcode::Ok;
    } else if (probe.dubious) {
        r.verdict = "dubious bytes only: " + probe.dubious->suggests;
        r.exitCode = exitcode::BadReply;
    } else {
        r.verdict = QStringLiteral("silence: no module answers");
        r.exitCode = exitcode::NoReply;
    }
}

} // namespace

// For a port this program opens itself. The line is not touched unless all blocking checks passed,
// so a port held by another program is not disturbed by a probe.
DoctorReport doctorReport(const PortFacts &facts, LineTester &tester, int port,
                          const LineSettings &firstTrial)
{
    DoctorReport r;
    r.port = facts.device;
    bool blocked = true;
    r.checks = systemChecks(facts, blocked);
    if (blocked) {
        // The checks come in the order missing, permission, held, refused, with those that do
        // not block (a modem manager, the latency timer) between them.
        const Check &why = *std::find_if(r.checks.begin(), r.checks.end(), blocks);
        r.verdict = "cannot open " + facts.device + ": " + why.says;
        r.exitCode = exitcode::CannotOpen;
        return r;
    }
    probeLine(r, tester, port, firstTrial, facts.device);
    return r;
}

// No system checks here, as a network address has no device node, owner or holder on this machine.
// An empty failure means that the connection was made; otherwise its text goes into both the check
// and the verdict.
DoctorReport networkDoctorReport(const QString &address, const QString &failure,
                                 bool lineSettingsFixed, LineTester &tester, int port,
                                 const LineSettings &firstTrial)
{
    DoctorReport r;
    r.port = address;
    if (!failure.isEmpty()) {
        r.checks << fail("network",
                         "the device server at " + address + " cannot be reached: " + failure,
                         QStringLiteral("check the address and port, that the device server is "
                                        "on and on this network, and that its serial port is set "
                                        "to a TCP server (raw) or to RFC 2217"));
        r.verdict = "cannot open " + address + ": " + failure;
        r.exitCode = exitcode::CannotOpen;
        return r;
    }
    r.checks << pass("network", "the device server at " + address + " accepts the connection");
    // When the line settings can be changed from here, the diagnosis is the same as for a local
    // port, with the address in place of the device name.
    if (!lineSettingsFixed) {
        probeLine(r, tester, port, firstTrial, address);
        return r;
    }
    // With fixed settings a probe at other rates would change nothing on the line, so the echo
    // test alone does the work. Its station, if it got one, is the proof that a module answers,
    // and the verdict names the server's settings instead of a rate and format.
    const EchoResult echo = tester.echoTest(port, firstTrial);
    r.checks << pass("line",
                     QStringLiteral("the line settings are the device server's: the "
                                    "probe at several rates does not apply"))
             << echoCheck(echo);
    if (echo.station) {
        r.verdict = QStringLiteral("module found: the device server's line settings, station %1")
                        .arg(*echo.station);
        r.exitCode = exitcode::Ok;
    } else if (echo.anyBytes) {
        r.verdict = QStringLiteral("dubious bytes only");
        r.exitCode = exitcode::BadReply;
    } else {
        r.verdict = QStringLiteral("silence: no module answers");
        r.exitCode = exitcode::NoReply;
    }
    return r;
}

// For a port that the service has open and lends. The system checks are those of a local port, but
// a holder or a lack of permission is no obstacle here, so these two are rewritten before the
// decision to go on. There is no echo test on this path: the probe alone gives the verdict.
DoctorReport lentDoctorReport(const PortFacts &facts, const QString &lent, LineTester &tester,
                              int port)
{
    DoctorReport r;
    r.port = facts.device;
    bool blocked = true;
    r.checks = systemChecks(facts, blocked);
    // By reference, so that the checks are replaced in place and keep their position. The held
    // check is replaced whether it failed or not; the permission check only when it failed, with
    // its finding kept in the new text.
    for (Check &c : r.checks) {
        if (c.check == QLatin1String("held"))
            c = pass("held", facts.device + " is " + lent);
        else if (c.check == QLatin1String("permission") && !c.ok)
            c = pass("permission",
                     c.says + "; not needed here: the service opens it and lends its line");
    }
    // Worked out again because the value from systemChecks still counts the checks just rewritten.
    // A port held by the service comes back as blocked and is let through here, while a missing
    // device or an open refused for another reason still blocks.
    blocked = std::any_of(r.checks.begin(), r.checks.end(), blocks);
    if (blocked) {
        const Check &why = *std::find_if(r.checks.begin(), r.checks.end(), blocks);
        r.verdict = "cannot open " + facts.device + ": " + why.says;
        r.exitCode = exitcode::CannotOpen;
        return r;
    }
    const ProbeResult probe = tester.probe(port);
    // The port is reached through the service, so a failed open is reported as a port not lent,
    // and the fix points to the service, not to the cable.
    if (probe.openResult != 0) {
        r.checks << fail("open", "the service does not lend " + facts.device + " now",
                         QStringLiteral("check the service with systemctl status tkv40d"));
        r.verdict = "cannot open " + facts.device + " through the service";
        r.exitCode = exitcode::CannotOpen;
        return r;
    }
    r.checks << probeCheck(probe, facts.device);
    if (probe.found) {
        r.verdict = QStringLiteral("module found: %1, station %2, ID %3")
                        .arg(settingsText(probe.found->line))
                        .arg(probe.found->station)
                        .arg(probe.found->id);
        r.exitCode = exitcode::Ok;
    } else if (probe.dubious) {
        r.verdict = "dubious bytes only: " + probe.dubious->suggests;
        r.exitCode = exitcode::BadReply;
    } else {
        r.verdict = QStringLiteral("silence: no module answers");
        r.exitCode = exitcode::NoReply;
    }
    return r;
}

// For a machine with no port to examine. Only the USB nodes and the kernel's word are gathered,
// which is all that missingCheck reads from the facts. The report's port is left unset, and jsonOf
// writes an empty one as null.
DoctorReport noPortReport(const SystemFiles &files)
{
    PortFacts f;
    f.access.result = OpenResult::Missing;
    f.usbNodes = usbSerialNodes(files);
    f.kernel = kernelWord(files);
    DoctorReport r;
    r.checks << missingCheck(f, QStringLiteral("the port table has no serial port"));
    r.verdict = QStringLiteral("no serial port at all");
    r.exitCode = exitcode::CannotOpen;
    return r;
}

// The lowest code among the reports: 5, 0 and 4 give 0, so one port with a module is enough for
// success. The first report sets the starting value, because starting from Failure could let that
// code win although no report has it. With no reports at all the result is Failure.
int overallExitCode(const QList<DoctorReport> &reports)
{
    int code = exitcode::Failure;
    for (int i = 0; i < reports.size(); ++i)
        code = i == 0 ? reports[i].exitCode : std::min(code, reports[i].exitCode);
    return code;
}

// An empty port or fix becomes null rather than an empty string, so a reader can tell that there
// is none. The keys are the same for each report and each check, whatever the outcome.
QJsonObject jsonOf(const DoctorReport &report)
{
    QJsonArray checks;
    for (const Check &c : report.checks)
        checks.append(
            QJsonObject {{"check", c.check},
                         {"ok", c.ok},
                         {"says", c.says},
                         {"fix", c.fix.isEmpty() ? QJsonValue::Null : QJsonValue(c.fix)}});
    return {{"port", report.port.isEmpty() ? QJsonValue::Null : QJsonValue(report.port)},
            {"checks", checks},
            {"verdict", report.verdict},
            {"exit_code", report.exitCode}};
}

} // namespace tkv::ctl
