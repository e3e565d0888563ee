#pragma once

// The running system's ports for a front end: the window's port table (its ports.conf), the
// program's serial library, a port opened by the name a person gives it with a link on it, and
// the diagnosis of a port that does not open.

#include "Link.h"
#include "PortDiagnosis.h"
#include "PortTable.h"

#include <QList>
#include <QString>
#include <QTextStream>

#include <functional>
#include <memory>

class SerialLibrary;

namespace tkv::client {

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

// A port to open, with its link.
struct PortRequest
{
    // As a person names it: "COM3", "/dev/ttyUSB0", a /dev/serial/by-id link, a network address
    // ("rfc2217://HOST:PORT", "tcp://HOST:PORT", "modbus-tcp://HOST[:PORT]").
    QString port;
    LinkOptions link;
    // Where the link writes its frames and a network port its stream's lines (each after
    // logPrefix), or null.
    QTextStream *log = nullptr;
    QString logPrefix;
};

// A serial library with the link opened on it, for a front end to keep.
struct OpenedLink
{
    std::unique_ptr<SerialLibrary> library;
    std::unique_ptr<Link> link;
    // A line for a person about the opened port (a network port's fixed line settings).
    QString notice;
};

// Why a port was not opened, in words for a person.
struct PortProblem
{
    bool notAPort = false; // the name is no port at all (a network address not well formed)
    QString says; // "cannot open /dev/ttyUSB0: missing"
    QString fix; // what to do about it; empty when there is nothing to suggest
};

// Opens request.port on the program's serial library and a link on it, waiting for a network
// port's connection: the link, or an empty one with problem set.
OpenedLink openLink(const PortRequest &request, PortProblem &problem);
// What opens a port: openLink, or a test's own.
using LinkOpener = std::function<OpenedLink(const PortRequest &request, PortProblem &problem)>;

struct NumberedReport
{
    int number;
    PortReport report;
};
// Every port of the window's port table, each tried with an open and diagnosed.
QList<NumberedReport> surveyPorts();

} // namespace tkv::client
