/*
 * Takes a port as the user names it to an open Link, or to a reason in words and, where there is
 * one, a remedy. openLink picks a port table by the kind of name, finds or assigns the port's
 * number in it, and then goes through the service that lends the device or, failing that, through
 * the system's serial library. surveyPorts reports on each entry of the window's table instead,
 * asking the services first so that a port they hold is not opened.
 */
#include "client/ports/PortAccess.h"

#include "catalogue/Catalogue.h"
#include "lend/client/LendConnection.h"
#include "lend/client/LentSerialLibrary.h"
#include "lend/protocol/LendRules.h"
#include "serial/SystemSerialLibrary.h"

#include <QElapsedTimer>

#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cstdlib>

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
    // The timer is shared because the returned function outlives this call and may be copied: each
    // copy must count from the same start, or times taken through two of them could not be
    // compared.
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    return [timer] { return timer->elapsed(); };
}

// The number of a port named "COMn" (case ignored), or nothing.
std::optional<int> comNumber(const QString &spec)
{
    static const QRegularExpression com(QStringLiteral("^(?i)com([0-9]{1,3})$"));
    const auto m = com.match(spec);
    return m.hasMatch() ? std::optional(m.captured(1).toInt()) : std::nullopt;
}

} // namespace

int choosePort(PortTable &table, const QString &spec, QString &error)
{
    if (const std::optional<int> number = comNumber(spec)) {
        const int n = *number;
        if (n < PortTable::FirstPort || n > PortTable::LastPort || table.devicePath(n).isEmpty()) {
            error = spec + ": no such port in the port table, which tkv40ctl ports lists";
            return 0;
        }
        return n;
    }
    // Canonical paths let a symbolic link, such as one under /dev/serial/by-id, find the entry of
    // the device it points to. A file that does not exist has an empty canonical path, so without
    // the check for empty an absent device would match the first entry that is absent too.
    const QString wanted = QFileInfo(spec).canonicalFilePath();
    int free = 0;
    for (int n = PortTable::FirstPort; n <= PortTable::LastPort; ++n) {
        const QString path = table.devicePath(n);
        if (path.isEmpty()) {
            // The lowest free number is kept, but the search goes on: a later entry may already
            // name the device.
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
    // This changes the caller's table, which must then be the one the library is made from, or the
    // number means nothing there.
    table.set(free, spec);
    return free;
}

PortTable portTableFor(const QString &spec)
{
    // No name means the window's table, a COM name the table loaded for that number, and anything
    // else a default-constructed one, in which choosePort can enter the path.
    if (spec.isEmpty())
        return windowPortTable();
    if (const std::optional<int> number = comNumber(spec))
        return PortTable::loadFor(QLatin1String(WindowAppKey), *number);
    return PortTable();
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
    // The open's own result is not used: waitReady tells whether the connection stands and gives
    // the reason for the report.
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

// Why port did not take the driver's RS-485 mode.
QString rs485Refusal(const SerialLibrary &library, int port, int result)
{
    if (library.portKind(port) != PortKind::Local)
        return QStringLiteral("a network port's line is its device server's to switch");
    if (result == SerialError::NotSupported)
        return QStringLiteral("its driver has no RS-485 mode (a pseudo-terminal, or an adapter "
                              "that switches by itself)");
    return QStringLiteral("its driver refused the mode");
}

} // namespace

// The casts check nothing and rest on both sides numbering parity and stop bits alike; a change of
// order on one side would still compile and show a wrong line.
LineSettings lineOf(const lend::HeldPort &port)
{
    LineSettings line;
    line.baud = int(port.line.baud);
    line.dataBits = port.line.dataBits;
    // The protocol's values are the module's register values, in rtu's order.
    line.parity = rtu::Parity(port.line.parity);
    line.stopBits = rtu::StopBits(port.line.stopBits);
    return line;
}

QString lentText(const lend::HeldPort &port)
{
    return "polled by the service tkv40d as its port " + QString::fromStdString(port.name) + " at "
        + lineText(lineOf(port)) + ", which lends its line";
}

QString lineChangeRefusal(const lend::HeldPort &port, const QStringList &keys)
{
    // An empty text means no objection: the service allows line changes, or none of the keys is a
    // register that touches the line.
    if (port.allowLineChanges)
        return {};
    std::vector<std::string> changing;
    for (const QString &key : keys) {
        const catalogue::Register *r = catalogue::tkv40().byKey(key.toStdString());
        if (r && catalogue::changesLine(*r))
            changing.push_back(r->key);
    }
    if (changing.empty())
        return {};
    return QString::fromStdString(lend::lineChangeText(port, changing));
}

PortLibrary portLibrary(const PortTable &table, int number, const SerialLibraryOptions &options,
                        std::function<int(const ByteArray &request)> replyWaitMs)
{
    PortLibrary made;
    lend::LentPort lent = lend::findLentPort(table.devicePath(number).toStdString());
    if (lent) {
        // The port is copied out first, since lent is moved into the library below.
        made.lent = lent.port;
        lend::LentSerialLibrary::Options lentOptions;
        lentOptions.portNumber = number;
        lentOptions.replyWaitMs = std::move(replyWaitMs);
        made.library = std::make_unique<lend::LentSerialLibrary>(std::move(lent), lentOptions);
        return made;
    }
    made.lendProblem = QString::fromStdString(lent.problem);
    made.library = systemSerialLibrary(table, options);
    return made;
}

namespace {

// Why a lent port did not open: the line asked for is not the service's, or the service is
// gone or refuses.
PortProblem lentProblem(SerialLibrary &library, const lend::HeldPort &lent, const QString &port,
                        const LineSettings &asked)
{
    // The cast holds only for a library that portLibrary made for a lent port; openLink comes here
    // only when opened.lent is set.
    const auto &lentLibrary = static_cast<lend::LentSerialLibrary &>(library);
    const QString why = QString::fromStdString(lentLibrary.refusal());
    const LineSettings line = lineOf(lent);
    // A differing line is told before the service's own reason, because the user can cure it with
    // options: asked for 19200 where the service runs at 9600, the remedy starts with -b 9600.
    // Data bits are not compared.
    if (asked.baud != line.baud || asked.parity != line.parity || asked.stopBits != line.stopBits)
        return {false, "cannot use " + port + " at " + lineText(asked) + ": " + lentText(lent),
                QStringLiteral("give its line: -b %1 --parity %2 --stop-bits %3")
                    .arg(line.baud)
                    .arg(rtu::parityName(line.parity))
                    .arg(rtu::stopBitsName(line.stopBits))};
    return {false, "cannot open " + port + " through the service tkv40d: " + why,
            QStringLiteral("check the service with systemctl status tkv40d")};
}

} // namespace

OpenedLink openLink(const PortRequest &request, PortProblem &problem)
{
    // Decided first and from the text alone, since choosePort would otherwise take a mistyped
    // address for a device path.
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
    // The service gathers a lent request's reply for as long as the link waits for it.
    const LinkOptions linkOptions = request.link;
    // The options are captured as a copy because a lent library needs the function for later
    // requests, when request may be gone.
    PortLibrary made
        = portLibrary(table, number, libraryOptions, [linkOptions](const ByteArray &frame) {
              return linkOptions.timeoutMs.value_or(defaultTimeoutMs(frame, linkOptions.line));
          });
    // Link holds a reference to the library, so the library is put in its lasting place first and
    // must live as long as the link.
    opened.library = std::move(made.library);
    opened.lent = made.lent;
    opened.link
        = std::make_unique<Link>(*opened.library, number, request.link, monotonicMs(), request.log);
    const int result = opened.link->open();
    if (result == 0) {
        opened.notice = QString::fromStdString(opened.library->lineSettingsNote(number));
        return opened;
    }
    const QString &port = request.port;
    // The result alone does not tell which step of Link::open() gave it, so the link is asked how
    // far it came. A lent port is handled before that, as its reason lies with the service and not
    // with the device.
    if (opened.lent) {
        problem = lentProblem(*opened.library, *opened.lent, port, request.link.line);
    } else if (!opened.link->isOpen()) {
        const PortReport r = diagnoseHere(device, openResultOf(result));
        problem = {false, "cannot open " + port + ": " + r.problem, r.fix};
        if (!made.lendProblem.isEmpty())
            problem.says += " (the service's socket: " + made.lendProblem + ")";
    } else if (opened.link->rs485Refused()) {
        problem = {false,
                   "cannot turn on RS-485 mode on " + port + ": "
                       + rs485Refusal(*opened.library, number, result),
                   {}};
    } else if (!opened.link->readiness().ready) {
        problem
            = {false,
               "cannot open " + port + ": " + QString::fromStdString(opened.link->readiness().why),
               {}};
    } else {
        problem = {false, "cannot set " + port + " to " + lineText(request.link.line), {}};
    }
    // The link goes first: its destructor closes the port through the library, which opened still
    // owns at this point.
    opened.link.reset();
    return {};
}

namespace {

// The ports the services hold, the user's service's first; none where no service answers.
std::vector<lend::HeldPort> portsServicesHold()
{
    std::vector<lend::HeldPort> held;
    // A socket that nobody answers on is skipped without a word, as a machine without the service
    // is an ordinary case. Each connection lasts for one pass.
    for (const std::string &path : lend::socketPaths(std::getenv("XDG_RUNTIME_DIR"))) {
        std::string why;
        const std::unique_ptr<lend::LendConnection> c = lend::LendConnection::connect(path, why);
        if (!c)
            continue;
        if (const auto ports = c->heldPorts())
            held.insert(held.end(), ports->begin(), ports->end());
    }
    return held;
}

} // namespace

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
    const std::vector<lend::HeldPort> held = portsServicesHold();
    for (int n = PortTable::FirstPort; n <= PortTable::LastPort; ++n) {
        const QString device = table.devicePath(n);
        if (device.isEmpty())
            continue;
        // The first match is taken, so where two services name the same device the user's own is
        // the one reported.
        const auto lent = std::find_if(held.begin(), held.end(), [&](const lend::HeldPort &p) {
            return lend::samePort(device.toStdString(), p);
        });
        if (lent != held.end()) {
            // What the system tells of the device, as though it opened: the service has it.
            PortReport r = table.kind(n) == PortKind::Local
                ? diagnose(files, accounts, who, device, OpenResult::Opened)
                : PortReport {};
            // These override what diagnose found, so that a lent port does not show a fault in the
            // user's own access to the device, which is not used.
            r.device = device;
            r.available = true;
            r.result = OpenResult::Opened;
            r.problem.clear();
            r.fix.clear();
            reports.append({n, r, *lent});
            continue;
        }
        if (table.kind(n) != PortKind::Local) {
            reports.append({n, networkPortReport(*library, n, device), std::nullopt});
            continue;
        }
        // A local port is really opened for a moment, which shows whether it can be had now. The
        // close also follows a failed open, and it comes before the diagnosis.
        const int result = library->sio_open(n);
        library->sio_close(n);
        reports.append(
            {n, diagnose(files, accounts, who, device, openResultOf(result)), std::nullopt});
    }
    return reports;
}

} // namespace tkv::client
