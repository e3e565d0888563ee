#pragma once

// The running system's ports for a front end: the window's port table (its ports.conf), the
// program's serial library, a port opened by the name a person gives it with a link on it, and
// the diagnosis of a port that does not open. A port that the service tkv40d holds is opened
// through the service, which lends its line between its polls.

#include "client/diagnosis/PortDiagnosis.h"
#include "client/link/Link.h"
#include "lend/protocol/LendProtocol.h"
#include "serial/PortTable.h"
#include "serial/SystemSerialLibrary.h"

#include <QList>
#include <QString>
#include <QTextStream>

#include <functional>
#include <memory>
#include <optional>

class SerialLibrary;

namespace tkv::client {

// The port number for spec in table: "COMn" (n in 1 to 100, case ignored) when the table has a
// device for it; a path or link the table already numbers (compared after resolving links);
// else a free number, which is given the path. 0 with a one-line reason in error.
int choosePort(PortTable &table, const QString &spec, QString &error);

// The port table for spec: for "COMn" the window's table as far as n goes (the system's serial
// devices are listed only when the user's tables do not name n); an empty one for a path,
// relative or not, or a network address, which needs no number of the window's table; the
// window's whole table for an empty spec.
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
    // The port as the service lends it, when the service holds it.
    std::optional<lend::HeldPort> lent;
};

// The serial library of a port, and whether the service lends it.
struct PortLibrary
{
    std::unique_ptr<SerialLibrary> library;
    // The port as the service lends it: library is then the lent line's alone, at the port's
    // number, and takes the service's line only.
    std::optional<lend::HeldPort> lent;
    // A service's socket that was there but could not be used (the service refuses this user,
    // does not answer): worth a word when the port then does not open.
    QString lendProblem;
};

// The serial library for port number of table: the lent line when the service holds the device
// (every link followed) or network address that number names, else the program's own library
// over the table. replyWaitMs: how long the service may gather the reply to a request on a lent
// line (unset: LentSerialLibrary's default).
PortLibrary portLibrary(const PortTable &table, int number, const SerialLibraryOptions &options,
                        std::function<int(const ByteArray &request)> replyWaitMs = {});

// The line of a lent port, as a link takes it.
LineSettings lineOf(const lend::HeldPort &port);
// "polled by the service tkv40d as its port bus1 at 9600 8N1, which lends its line".
QString lentText(const lend::HeldPort &port);
// The refusal of station, baud, parity or stop bits (the catalogue's keys) written through a
// lent port whose section does not allow line changes; empty when it may, or for other keys.
QString lineChangeRefusal(const lend::HeldPort &port, const QStringList &keys);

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
    // The port as the service lends it, when the service holds it: it is used through the
    // service, and not tried with an open.
    std::optional<lend::HeldPort> lent;
};
// Every port of the window's port table, each tried with an open and diagnosed (or found held
// by the service).
QList<NumberedReport> surveyPorts();

} // namespace tkv::client
