/*
 * Turns a port named on the command line into an open link, and tries out the ports of the
 * window's table for a listing. openSystemLink has the spec checked, numbered in a port table and
 * opened by that number through the serial library. For a network port it then waits for the
 * connection; for a device that does not open it asks the diagnosis for a reason and a remedy. The
 * number must be chosen before the library is built, since choosing it may add the path to the
 * table. surveyPorts opens each port of the window's table through one library and closes it
 * again.
 */
#include "PortAccess.h"

#include "ExitCodes.h"
#include "NetworkAddress.h"
#include "NetworkSerialLibrary.h"
#include "QtSerialLibrary.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>

namespace tkv::ctl {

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

// The returned clock counts milliseconds from this call. The timer sits behind a shared_ptr so
// that copies of the std::function go on reading the same one.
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
    // A spec of the form COMn is settled here and not tried as a path. Up to three digits match,
    // so COM999 gets this far and then fails the range check.
    if (const auto m = com.match(spec); m.hasMatch()) {
        const int n = m.captured(1).toInt();
        if (n < PortTable::FirstPort || n > PortTable::LastPort || table.devicePath(n).isEmpty()) {
            error = spec + ": no such port in the port table, which tkv40ctl ports lists";
            return 0;
        }
        return n;
    }
    // canonicalFilePath is empty for a path that does not exist. Without the isEmpty test in the
    // loop, two missing paths would compare equal.
    const QString wanted = QFileInfo(spec).canonicalFilePath();
    int free = 0;
    for (int n = PortTable::FirstPort; n <= PortTable::LastPort; ++n) {
        const QString path = table.devicePath(n);
        if (path.isEmpty()) {
            // Remembers the lowest free number but goes on looking, since a later entry may
            // already name the device. With 1 and 3 taken, and spec a link to the device of 3,
            // free becomes 2 and yet 3 is returned.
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
    // A network URL holds slashes too, so it also gets the empty table.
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
    case QtSerialLibrary::NoDevice:
        return OpenResult::Missing;
    case QtSerialLibrary::NoPermission:
        return OpenResult::NoPermission;
    case QtSerialLibrary::InUse:
        return OpenResult::Busy;
    // Codes not listed above become Failed, which leaves it to diagnose to look for the reason.
    default:
        return OpenResult::Failed;
    }
}

namespace {

// "3 s", or "2500 ms" where the time is no whole number of seconds.
QString durationText(int ms)
{
    return ms % 1000 == 0 ? QStringLiteral("%1 s").arg(ms / 1000) : QStringLiteral("%1 ms").arg(ms);
}

// What the server of an RFC 2217 port whose line settings stay its own was seen to do, to
// follow "rfc2217:// port": it refused COM Port Control, or left it unanswered, and whether it
// sent malformed Telnet.
QString comPortSeen(const NetworkSerialLibrary &network, int number)
{
    const bool malformed = network.malformedTelnet(number);
    // The text is put straight after "port", hence the leading space or colon. An answer other
    // than Refused takes the second form: with a time-out of 3000 ms and no malformed Telnet it
    // reads ": no answer to COM Port Control within 3 s".
    if (network.comPortAnswer(number) == NetworkSerialLibrary::ComPortAnswer::Refused)
        return malformed ? QStringLiteral(": malformed Telnet from the server, which refused COM "
                                          "Port Control")
                         : QStringLiteral(" refused COM Port Control");
    return QStringLiteral(": ")
        + (malformed ? QStringLiteral("malformed Telnet from the server and ") : QString())
        + QStringLiteral("no answer to COM Port Control within ")
        + durationText(network.connectTimeoutMs());
}

// A network port's connection, made before the first request so that its time does not count
// against the reply time-out: false with failure set when it is not made.
bool connectNetworkPort(OpenedLink &opened, NetworkSerialLibrary &network, int number,
                        const QString &port, Failure &failure)
{
    // When this fails, only failure is filled in; the link in opened is left for the caller to
    // take down.
    if (!network.waitForConnection(number, network.connectionWaitMs())) {
        const QString why = network.failure(number);
        failure = {exitcode::CannotOpen,
                   "cannot open " + port + ": "
                       + (why.isEmpty() ? QStringLiteral("no connection within %1 ms")
                                              .arg(network.connectTimeoutMs())
                                        : why),
                   {}};
        return false;
    }
    // Fixed line settings are no failure: the link stays open, and the notice tells whose settings
    // apply.
    if (network.lineSettingsFixed(number)) {
        switch (network.address(number)->kind) {
        case NetworkAddress::Kind::RawTcp:
            opened.notice
                = QStringLiteral("tcp:// port: the line settings are the device server's");
            break;
        case NetworkAddress::Kind::Rfc2217:
            opened.notice = QStringLiteral("rfc2217:// port") + comPortSeen(network, number)
                + QStringLiteral(": the line settings are the device server's");
            break;
        case NetworkAddress::Kind::ModbusTcp:
            opened.notice = QStringLiteral("modbus-tcp:// port: the line settings are the "
                                           "gateway's");
            break;
        }
    }
    return true;
}

// Whether the device server of a network port can be reached now.
PortReport networkPortReport(NetworkSerialLibrary &network, int number, const QString &address)
{
    PortReport r;
    r.device = address;
    switch (network.address(number)->kind) {
    case NetworkAddress::Kind::RawTcp:
        r.description = QStringLiteral("network port, raw TCP");
        break;
    case NetworkAddress::Kind::Rfc2217:
        r.description = QStringLiteral("network port, RFC 2217");
        break;
    case NetworkAddress::Kind::ModbusTcp:
        r.description = QStringLiteral("network port, Modbus TCP gateway");
        break;
    }
    // The report rests on waitForConnection, not on what this open returns. The reason for a
    // failure is read before sio_close, which ends the attempt on both paths.
    network.sio_open(number);
    r.available = network.waitForConnection(number, network.connectionWaitMs());
    r.result = r.available ? OpenResult::Opened : OpenResult::Failed;
    if (!r.available) {
        const QString why = network.failure(number);
        r.problem = "the device server cannot be reached: "
            + (why.isEmpty()
                   ? QStringLiteral("no connection within %1 ms").arg(network.connectTimeoutMs())
                   : why);
        r.fix = QStringLiteral("check the address and port in ports.conf and that the device "
                               "server is on and on this network");
    }
    network.sio_close(number);
    return r;
}

} // namespace

OpenedLink openSystemLink(const Settings &settings, QTextStream *log, Failure &failure)
{
    // Checked first because choosePort would otherwise take a malformed URL for a path and give it
    // a number.
    if (NetworkAddress::looksLikeUrl(settings.port) && !NetworkAddress::parse(settings.port)) {
        failure = {exitcode::Usage,
                   settings.port
                       + ": not a network port (tcp://HOST:PORT, rfc2217://HOST:PORT or "
                         "modbus-tcp://HOST[:PORT], an IPv6 address in brackets)",
                   {}};
        return {};
    }
    PortTable table = portTableFor(settings.port);
    QString unnumbered;
    const int number = choosePort(table, settings.port, unnumbered);
    if (!number) {
        failure = {exitcode::CannotOpen, unnumbered, {}};
        return {};
    }
    const QString device = table.devicePath(number);
    OpenedLink opened;
    // Must come after choosePort, which may have added the path to table. The reference network
    // stays valid when library is moved into opened, as the move hands on the pointer and leaves
    // the object where it is.
    auto library = std::make_unique<QtSerialLibrary>(table);
    NetworkSerialLibrary &network = library->network();
    // What the network ports say of their streams goes with the frames of --verbose; a failed
    // connection is told as the open's error.
    network.setLog([log](const QString &line) {
        if (log)
            *log << "tkv40ctl: " << line << Qt::endl;
    });
    opened.library = std::move(library);
    LinkOptions options {settings.line, settings.timeoutMs, settings.retries, settings.echo};
    if (network.handles(number)) {
        options.marginMs = NetworkTimeoutMarginMs;
        options.network = true;
    }
    opened.link = std::make_unique<Link>(*opened.library, number, options, monotonicMs(), log);
    const int result = opened.link->open();
    // A result of 0 is not enough for a network port, whose connection has still to be waited for.
    if (result == 0 && network.handles(number)) {
        if (connectNetworkPort(opened, network, number, settings.port, failure))
            return opened;
        // The link was built on the library, so it is taken down while the library still exists.
        opened.link.reset();
        return {};
    }
    if (result == 0)
        return opened;
    // Two kinds of failure end here. With the link closed, the device did not open, and the
    // diagnosis supplies the reason and the remedy; with it open, the line settings were what
    // failed.
    if (!opened.link->isOpen()) {
        const PortReport r = diagnoseHere(device, openResultOf(result));
        failure = {exitcode::CannotOpen, "cannot open " + settings.port + ": " + r.problem, r.fix};
    } else {
        failure = {exitcode::CannotOpen,
                   "cannot set " + settings.port + " to " + lineText(settings.line),
                   {}};
    }
    opened.link.reset();
    return {};
}

QList<NumberedReport> surveyPorts()
{
    const PortTable table = PortTable::load(QLatin1String(WindowAppKey));
    QtSerialLibrary library(table);
    // A network port's failure is its report's own line.
    library.network().setLog([](const QString &) {});
    QList<NumberedReport> reports;
    const SystemFiles files;
    const SystemAccounts accounts;
    const Identity who = Identity::current();
    for (int n = PortTable::FirstPort; n <= PortTable::LastPort; ++n) {
        const QString device = table.devicePath(n);
        if (device.isEmpty())
            continue;
        // A network port has no device node to examine, so it gets its own report in place of
        // diagnose.
        if (library.network().handles(n)) {
            reports.append({n, networkPortReport(library.network(), n, device)});
            continue;
        }
        // A real open, closed again before the diagnosis; only its result is passed on.
        const int result = library.sio_open(n);
        library.sio_close(n);
        reports.append({n, diagnose(files, accounts, who, device, openResultOf(result))});
    }
    return reports;
}

} // namespace tkv::ctl
