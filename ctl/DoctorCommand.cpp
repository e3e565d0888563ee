// doctor: why a port is silent, check by check, each with its fix.

#include "Commands.h"
#include "Doctor.h"
#include "ExitCodes.h"
#include "LineTester.h"
#include "Output.h"
#include "PortAccess.h"
#include "SystemSerialLibrary.h"

#include <QJsonArray>

#include <algorithm>

namespace tkv::ctl {

namespace {

struct Target
{
    int number;
    QString device;
    QString spec; // as given; empty for a port of the table
};

// The ports to look at: those asked for, or every port of the table. Empty with a reason in
// error when one asked for has no number.
QList<Target> targets(PortTable &table, const QStringList &specs, QString &error)
{
    QList<Target> list;
    for (const QString &spec : specs) {
        const int n = choosePort(table, spec, error);
        if (!n)
            return {};
        list.append({n, table.devicePath(n), spec});
    }
    for (int n = PortTable::FirstPort; specs.isEmpty() && n <= PortTable::LastPort; ++n) {
        if (!table.devicePath(n).isEmpty())
            list.append({n, table.devicePath(n), {}});
    }
    return list;
}

QString portName(const DoctorReport &r)
{
    return r.port.isEmpty() ? QStringLiteral("(no port)") : r.port;
}

// The report as a failure: its verdict, and the fix of its first failing check.
Failure failureOf(const DoctorReport &r)
{
    Failure f {r.exitCode, portName(r) + ": " + r.verdict, {}};
    for (const Check &c : r.checks) {
        if (!c.ok && !c.fix.isEmpty()) {
            f.fix = c.fix;
            break;
        }
    }
    return f;
}

void printHuman(QTextStream &out, const DoctorReport &r)
{
    out << portName(r) << '\n';
    for (const Check &c : r.checks) {
        out << "  " << (c.ok ? "ok    " : "FAIL  ") << c.check << ": " << c.says << '\n';
        if (!c.fix.isEmpty())
            out << "        fix: " << c.fix << '\n';
    }
    out << "  verdict: " << r.verdict << '\n';
}

} // namespace

int runDoctor(Session &s)
{
    // The ports as arguments, or as -p.
    const QStringList specs
        = s.settings().arguments.isEmpty() ? s.settings().ports : s.settings().arguments;
    const bool allPaths
        = std::all_of(specs.begin(), specs.end(), [](const QString &p) { return p.contains('/'); });
    PortTable table = portTableFor(allPaths && !specs.isEmpty() ? specs.first() : QString());
    QString error;
    const QList<Target> ports = targets(table, specs, error);
    if (!error.isEmpty())
        return s.fail({exitcode::CannotOpen, error, {}});
    const SystemFiles files;
    const SystemAccounts accounts;
    const Identity who = Identity::current();
    QList<DoctorReport> reports;
    for (const Target &t : ports) {
        // A network port's failure is the report's own sentence.
        SerialLibraryOptions options;
        options.log = [](const QString &) {};
        const client::PortLibrary made = client::portLibrary(table, t.number, options);
        SerialLibrary &library = *made.library;
        if (made.lent) {
            // The service has the device open: what the system tells of it, as though it opened.
            PortFacts facts = gatherFacts(files, accounts, who, t.device, OpenResult::Opened);
            facts.examplesDir = installedExamplesDir();
            SystemLineTester tester(library);
            tester.probeOnly(client::lineOf(*made.lent));
            DoctorReport report
                = lentDoctorReport(facts, client::lentText(*made.lent), tester, t.number);
            if (!t.spec.isEmpty())
                report.port = t.spec;
            reports.append(report);
            continue;
        }
        if (library.portKind(t.number) != PortKind::Local) {
            // Connected once to learn whether the server answers and takes COM Port Control.
            library.sio_open(t.number);
            library.sio_setline(t.number, defaultProbeLine().baud, 0);
            const PortReady ready = library.waitReady(t.number);
            const QString failure = ready.ready ? QString() : QString::fromStdString(ready.why);
            const bool fixed = library.lineSettingsFixed(t.number);
            library.sio_close(t.number);
            SystemLineTester tester(library);
            reports.append(networkDoctorReport(t.spec.isEmpty() ? t.device : t.spec, failure, fixed,
                                               tester, t.number, defaultProbeLine()));
            continue;
        }
        const OpenResult tried = openResultOf(library.sio_open(t.number));
        library.sio_close(t.number);
        PortFacts facts = gatherFacts(files, accounts, who, t.device, tried);
        facts.examplesDir = installedExamplesDir();
        SystemLineTester tester(library);
        DoctorReport report = doctorReport(facts, tester, t.number, defaultProbeLine());
        if (!t.spec.isEmpty())
            report.port = t.spec;
        reports.append(report);
    }
    if (reports.isEmpty())
        reports.append(noPortReport(files));
    for (const DoctorReport &r : reports) {
        if (r.exitCode != exitcode::Ok)
            s.noteFailure(failureOf(r));
    }
    if (s.settings().json) {
        if (specs.size() == 1) {
            s.setJsonResult(jsonOf(reports.first()));
        } else {
            QJsonArray all;
            for (const DoctorReport &r : reports)
                all.append(jsonOf(r));
            s.setJsonResult(QJsonObject {{"ports", all}});
        }
    } else if (s.settings().quiet) {
        for (const DoctorReport &r : reports)
            s.out() << portName(r) << ": " << r.verdict << '\n';
    } else {
        for (const DoctorReport &r : reports)
            printHuman(s.out(), r);
    }
    return overallExitCode(reports);
}

} // namespace tkv::ctl
