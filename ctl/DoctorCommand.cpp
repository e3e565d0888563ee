// doctor: why a port is silent, check by check, each with its fix.

#include "Commands.h"
#include "Doctor.h"
#include "DoctorProbe.h"
#include "ExitCodes.h"
#include "Output.h"
#include "PortAccess.h"
#include "QtSerialLibrary.h"

#include <QJsonArray>

namespace tkv::ctl {

namespace {

struct Target
{
    int number;
    QString device;
};

// The ports to look at: the one asked for, or every port of the table. Empty with a reason
// in error when the one asked for has no number.
QList<Target> targets(PortTable &table, const QString &spec, QString &error)
{
    QList<Target> list;
    if (!spec.isEmpty()) {
        const int n = choosePort(table, spec, error);
        if (n)
            list.append({n, table.devicePath(n)});
        return list;
    }
    for (int n = PortTable::FirstPort; n <= PortTable::LastPort; ++n) {
        if (!table.devicePath(n).isEmpty())
            list.append({n, table.devicePath(n)});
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
    const QStringList &args = s.settings().arguments;
    if (args.size() > 1 || (args.size() == 1 && !s.settings().port.isEmpty())) {
        s.error(QStringLiteral("doctor takes one port at most"));
        return exitcode::Usage;
    }
    const QString spec = args.isEmpty() ? s.settings().port : args.first();
    PortTable table = portTableFor(spec);
    QString error;
    const QList<Target> ports = targets(table, spec, error);
    if (!error.isEmpty()) {
        s.error(error);
        return exitcode::CannotOpen;
    }
    const SystemFiles files;
    const Identity who = Identity::current();
    QList<DoctorReport> reports;
    for (const Target &t : ports) {
        QtSerialLibrary library(table);
        const OpenResult tried = openResultOf(library.sio_open(t.number));
        library.sio_close(t.number);
        const PortFacts facts = gatherFacts(files, who, t.device, tried);
        SystemLineTester tester(library);
        DoctorReport report = doctorReport(facts, tester, t.number, defaultProbeLine());
        if (!spec.isEmpty())
            report.port = spec;
        reports.append(report);
    }
    if (reports.isEmpty())
        reports.append(noPortReport(files));
    if (s.settings().json) {
        if (reports.size() == 1 && !spec.isEmpty()) {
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
