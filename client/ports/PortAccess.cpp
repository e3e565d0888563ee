#include "PortAccess.h"

#include "SystemSerialLibrary.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>

namespace tkv::client {

namespace {

// The window's program name, whose settings folder holds the port table it shares with the
// command line.
const char *const WindowAppKey = "tkv40";

QString lineText(const LineSettings &line)
{
    return QStringLiteral("%1 baud %2")
        .arg(line.baud)
        .arg(QString::fromStdString(rtu::formatName(line)));
}

std::function<std::int64_t()> monotonicMs()
{
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    return [timer] { return timer->elapsed(); };
}

} // namespace

int choosePort(PortTable &table, const QString &spec, QString &error)
{
    static const QRegularExpression com(QStringLiteral("^(?i)com([0-9]{1,3})$"));
    if (const auto m = com.match(spec); m.hasMatch()) {
        const int n = m.captured(1).toInt();
        if (n < PortTable::FirstPort || n > PortTable::LastPort || table.devicePath(n).isEmpty()) {
            error = spec + ": no such port in the port table, which tkv40ctl ports lists";
            return 0;
        }
        return n;
    }
    const QString wanted = QFileInfo(spec).canonicalFilePath();
    int free = 0;
    for (int n = PortTable::FirstPort; n <= PortTable::LastPort; ++n) {
        const QString path = table.devicePath(n);
        if (path.isEmpty()) {
            free = free ? free : n;
            continue;
        }
        if (path == spec || (!wanted.isEmpty() && QFileInfo(path).canonicalFilePath() == wanted))
            return n;
    }
    if (!free) {
        error = "every port number is taken; name " + spec + " by its COM number";
        return 0;
    }
    table.set(free, spec);
    return free;
}

PortTable portTableFor(const QString &spec)
{
    return spec.contains('/') ? PortTable() : PortTable::load(QLatin1String(WindowAppKey));
}

PortTable windowPortTable()
{
    return PortTable::load(QLatin1String(WindowAppKey));
}

OpenResult openResultOf(int libraryResult)
{
    switch (libraryResult) {
    case 0:
        return OpenResult::Opened;
    case SerialError::NoDevice:
        return OpenResult::Missing;
    case SerialError::NoPermission:
        return OpenResult::NoPermission;
    case SerialError::InUse:
        return OpenResult::Busy;
    default:
        return OpenResult::Failed;
    }
}

namespace {

QString networkDescription(PortKind kind)
{
    switch (kind) {
    case PortKind::RawTcp:
        return QStringLiteral("network port, raw TCP");
    case PortKind::Rfc2217:
        return QStringLiteral("network port, RFC 2217");
    case PortKind::ModbusTcp:
        return QStringLiteral("network port, Modbus TCP gateway");
    case PortKind::Local:
        break;
    }
    return {};
}

// Whether the device server of a network port can be reached now.
PortReport networkPortReport(SerialLibrary &library, int number, const QString &address)
{
    PortReport r;
    r.device = address;
    r.description = networkDescription(library.portKind(number));
    library.sio_open(number);
    const PortReady ready = library.waitReady(number);
    r.available = ready.ready;
    r.result = r.available ? OpenResult::Opened : OpenResult::Failed;
    if (!r.available) {
        r.problem = "the device server cannot be reached: " + QString::fromStdString(ready.why);
        r.fix = QStringLiteral("check the address and port in ports.conf and that the device "
                               "server is on and on this network");
    }
    library.sio_close(number);
    return r;
}

} // namespace

OpenedLink openLink(const PortRequest &request, PortProblem &problem)
{
    if (PortTable::malformedAddress(request.port)) {
        problem = {true,
                   request.port
                       + ": not a network port (tcp://HOST:PORT, rfc2217://HOST:PORT or "
                         "modbus-tcp://HOST[:PORT], an IPv6 address in brackets)",
                   {}};
        return {};
    }
    PortTable table = portTableFor(request.port);
    QString unnumbered;
    const int number = choosePort(table, request.port, unnumbered);
    if (!number) {
        problem = {false, unnumbered, {}};
        return {};
    }
    const QString device = table.devicePath(number);
    OpenedLink opened;
    // What the network ports say of their streams goes with the link's frames; a failed
    // connection is told as the open's problem.
    SerialLibraryOptions libraryOptions;
    libraryOptions.log = [log = request.log, prefix = request.logPrefix](const QString &line) {
        if (log)
            *log << prefix << line << Qt::endl;
    };
    opened.library = systemSerialLibrary(table, libraryOptions);
    opened.link
        = std::make_unique<Link>(*opened.library, number, request.link, monotonicMs(), request.log);
    const int result = opened.link->open();
    if (result == 0) {
        opened.notice = QString::fromStdString(opened.library->lineSettingsNote(number));
        return opened;
    }
    const QString &port = request.port;
    if (!opened.link->isOpen()) {
        const PortReport r = diagnoseHere(device, openResultOf(result));
        problem = {false, "cannot open " + port + ": " + r.problem, r.fix};
    } else if (!opened.link->readiness().ready) {
        problem
            = {false,
               "cannot open " + port + ": " + QString::fromStdString(opened.link->readiness().why),
               {}};
    } else {
        problem = {false, "cannot set " + port + " to " + lineText(request.link.line), {}};
    }
    opened.link.reset();
    return {};
}

QList<NumberedReport> surveyPorts()
{
    const PortTable table = PortTable::load(QLatin1String(WindowAppKey));
    // A network port's failure is its report's own line.
    SerialLibraryOptions libraryOptions;
    libraryOptions.log = [](const QString &) {};
    const std::unique_ptr<SerialLibrary> library = systemSerialLibrary(table, libraryOptions);
    QList<NumberedReport> reports;
    const SystemFiles files;
    const SystemAccounts accounts;
    const Identity who = Identity::current();
    for (int n = PortTable::FirstPort; n <= PortTable::LastPort; ++n) {
        const QString device = table.devicePath(n);
        if (device.isEmpty())
            continue;
        if (table.kind(n) != PortKind::Local) {
            reports.append({n, networkPortReport(*library, n, device)});
            continue;
        }
        const int result = library->sio_open(n);
        library->sio_close(n);
        reports.append({n, diagnose(files, accounts, who, device, openResultOf(result))});
    }
    return reports;
}

} // namespace tkv::client
