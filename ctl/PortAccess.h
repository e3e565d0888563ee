#pragma once

// The running system's ports for tkv40ctl: the window's port table (its ports.conf), the serial
// library over Qt Serial Port, and the diagnosis of a port that does not open.

#include "PortDiagnosis.h"
#include "PortTable.h"
#include "Session.h"

#include <QList>

namespace tkv::ctl {

// The port number for spec in table: "COMn" (n in 1 to 100, case ignored) when the table has a
// device for it; a path or link the table already numbers (compared after resolving links);
// else a free number, which is given the path. 0 with a one-line reason in error.
int choosePort(PortTable &table, const QString &spec, QString &error);

// The port table for spec: an empty one for a path, which needs no number of the window's
// table (this spares the listing of the system's serial devices); else the window's table.
PortTable portTableFor(const QString &spec);
// The window's port table: its ports.conf, then the system's serial devices.
PortTable windowPortTable();

// What QtSerialLibrary's open result means for the diagnosis.
OpenResult openResultOf(int libraryResult);

// Opens settings.port on the system's serial library: the LinkOpener of the program.
OpenedLink openSystemLink(const Settings &settings, QTextStream *log, Failure &failure);

struct NumberedReport
{
    int number;
    PortReport report;
};
// Every port of the window's port table, each tried with an open and diagnosed.
QList<NumberedReport> surveyPorts();

} // namespace tkv::ctl
