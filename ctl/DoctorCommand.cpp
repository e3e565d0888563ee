// doctor: why a port is silent, check by check, each with its fix.

#include "Commands.h"
#include "Doctor.h"
#include "DoctorProbe.h"
#include "ExitCodes.h"
#include "NetworkSerialLibrary.h"
#include "Output.h"
#include "PortAccess.h"
#include "QtSerialLibrary.h"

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

void printHuman(QTextStream &out, const DoctorReport &r)
{
    out << (r.port.isEmpty() ? QStringLiteral("(no port)") : r.port) << '\n';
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
    if (!error.isEmpty()) {
        s.error(error);
        return exitcode::CannotOpen;
    }
    const SystemFiles files;
    const Identity who = Identity::current();
    QList<DoctorReport> reports;
    for (const Target &t : ports) {
        QtSerialLibrary library(table);
        NetworkSerialLibrary &network = library.network();
        if (network.handles(t.number)) {
            // The failure is the report's own sentence.
            network.setLog([](const QString &) {});
            // Connected once to learn whether the server answers and takes COM Port Control.
            library.sio_open(t.number);
            library.sio_setline(t.number, defaultProbeLine().baud, 0);
            network.waitForConnection(t.number, network.connectTimeoutMs());
            const QString failure = network.hungUp(t.number)
                    || network.link(t.number) != NetworkSerialLibrary::Link::Ready
                ? (network.failure(t.number).isEmpty()
                       ? QStringLiteral("no connection within %1 ms")
                             .arg(network.connectTimeoutMs())
                       : network.failure(t.number))
                : QString();
            const bool fixed = network.lineSettingsFixed(t.number);
            library.sio_close(t.number);
            SystemLineTester tester(library, NetworkMarginMs);
            reports.append(networkDoctorReport(t.spec.isEmpty() ? t.device : t.spec, failure, fixed,
                                               tester, t.number, defaultProbeLine()));
            continue;
        }
        const OpenResult tried = openResultOf(library.sio_open(t.number));
        library.sio_close(t.number);
        PortFacts facts = gatherFacts(files, who, t.device, tried);
        facts.examplesDir = installedExamplesDir();
        SystemLineTester tester(library);
        DoctorReport report = doctorReport(facts, tester, t.number, defaultProbeLine());
        if (!t.spec.isEmpty())
            report.port = t.spec;
        reports.append(report);
    }
    if (reports.isEmpty())
        reports.append(noPortReport(files));
    if (s.settings().json) {
        if (specs.size() == 1) {
            printJson(s.out(), jsonOf(reports.first()));
        } else {
            QJsonArray all;
            for (const DoctorReport &r : reports)
                all.append(jsonOf(r));
            printJson(s.out(), QJsonObject {{"ports", all}});
        }
    } else {
        for (const DoctorReport &r : reports)
            printHuman(s.out(), r);
    }
    return overallExitCode(reports);
}

} // namespace tkv::ctl
