// ports: the serial devices of the port table and whether this user can open them.

#include "Commands.h"
#include "Doctor.h"
#include "ExitCodes.h"
#include "Output.h"
#include "PortAccess.h"

#include <QJsonArray>

namespace tkv::ctl {

namespace {

// Builds the JSON object of one port. problem, fix, group and lent are null when there is nothing
// to tell, so a script finds the same keys for each port.
QJsonObject jsonOf(const NumberedReport &n)
{
    const PortReport &r = n.report;
    QJsonArray holders;
    for (const Holder &h : r.holders)
        holders.append(
            QJsonObject {{"pid", h.pid}, {"command", h.command}, {"command_line", h.commandLine}});
    QJsonObject o {{"com", n.number},
                   {"name", QStringLiteral("COM%1").arg(n.number)},
                   {"device", r.device},
                   {"by_id", QJsonArray::fromStringList(r.byId)},
                   {"description", r.description},
                   {"available", r.available},
                   {"holders", holders}};
    o["problem"] = r.problem.isEmpty() ? QJsonValue::Null : QJsonValue(r.problem);
    o["fix"] = r.fix.isEmpty() ? QJsonValue::Null : QJsonValue(r.fix);
    o["group"] = r.group.isEmpty() ? QJsonValue::Null : QJsonValue(r.group);
    o["lent"] = n.lent
        ? QJsonValue(QJsonObject {{"service_port", QString::fromStdString(n.lent->name)},
                                  {"line", settingsText(client::lineOf(*n.lent))},
                                  {"allow_line_changes", n.lent->allowLineChanges}})
        : QJsonValue::Null;
    return o;
}

void printHuman(QTextStream &out, const NumberedReport &n)
{
    const PortReport &r = n.report;
    // Seven columns hold COM100 and a space; the second line is indented by the same width.
    out << QStringLiteral("COM%1").arg(n.number).leftJustified(7) << r.device;
    for (const QString &id : r.byId)
        out << "  by-id/" << id;
    if (!r.description.isEmpty())
        out << "  " << r.description;
    out << '\n' << "       ";
    // The loan is looked at first: for a port that the service holds, neither "can be opened" nor
    // a problem is printed.
    if (n.lent)
        out << "held by the service: " << client::lentText(*n.lent);
    else if (r.available)
        out << "can be opened";
    else
        out << r.problem << "\n       fix: " << r.fix;
    // An open can succeed while other programs have the device open too, so they are named here.
    if (!n.lent && r.available && !r.holders.isEmpty())
        out << "; also open in " << holdersText(r.holders);
    out << '\n';
}

} // namespace

int runPorts(Session &s)
{
    // Refused before surveyPorts, which would open each port in turn.
    if (!s.settings().arguments.isEmpty()) {
        return s.usageError(QStringLiteral("ports takes no arguments"));
    }
    // One survey feeds whichever form is chosen; json goes before csv, and csv before quiet.
    const QList<NumberedReport> reports = surveyPorts();
    if (s.settings().json) {
        QJsonArray ports;
        for (const NumberedReport &n : reports)
            ports.append(jsonOf(n));
        s.setJsonResult(QJsonObject {{"ports", ports}});
    } else if (s.settings().csv) {
        // The rows leave out holders, group and loan. Several by-id names share one field,
        // separated by spaces.
        printCsvRow(s.out(),
                    {"com", "device", "by_id", "description", "available", "problem", "fix"});
        for (const NumberedReport &n : reports)
            printCsvRow(s.out(),
                        {QString::number(n.number), n.report.device, n.report.byId.join(' '),
                         n.report.description, n.report.available ? "true" : "false",
                         n.report.problem, n.report.fix});
    } else if (s.settings().quiet) {
        // The bare listing: the number and the device, one port a line.
        for (const NumberedReport &n : reports)
            s.out() << QStringLiteral("COM%1 ").arg(n.number) << n.report.device << '\n';
    } else if (reports.isEmpty()) {
        // Only this form says that there are none: json gives an empty array, csv its header row
        // and quiet nothing.
        s.error(QStringLiteral("no serial ports found"));
    } else {
        for (const NumberedReport &n : reports)
            printHuman(s.out(), n);
    }
    // Ports that cannot be opened do not change the exit code; their state is in the output.
    return exitcode::Ok;
}

} // namespace tkv::ctl
