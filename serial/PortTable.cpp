/*
 * Builds the map from port numbers to device paths or network addresses out of several sources.
 * loadFor() starts with the user's file, lays the runtime table and then the run's own entries
 * over it, and at last lets addSystemDevices() fill free numbers. The order matters: an overlay
 * replaces what is there, while the system's devices take only what is left. Text from either file
 * passes through fromText(), which drops unusable lines one by one instead of failing as a whole.
 */
#include "PortTable.h"

#include "ConfigFile.h"
#include "NetworkAddress.h"
#include "Settings.h"

#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QSet>

#include <algorithm>

namespace {

// Device names are ASCII: the toolkit's isDigit() also takes digits of other scripts, which
// would sort as numbers against ASCII numbers and as characters against letters, and so
// break the order.
bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isUsbOrAcm(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    return name.startsWith(QLatin1String("ttyUSB")) || name.startsWith(QLatin1String("ttyACM"));
}

// The path a link ends at, or the path itself when it does not exist (yet).
QString resolved(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

} // namespace

PortKind PortTable::kindOf(const QString &entry)
{
    const std::optional<NetworkAddress> address = NetworkAddress::parse(entry);
    return address ? address->kind : PortKind::Local;
}

bool PortTable::malformedAddress(const QString &entry)
{
    return NetworkAddress::looksLikeUrl(entry) && !NetworkAddress::parse(entry);
}

void PortTable::set(int port, const QString &path)
{
    if (port < FirstPort || port > LastPort)
        return;
    // An empty path removes the key instead of storing "", because loadFor() and
    // addSystemDevices() take a key's presence to mean that the number is in use.
    if (path.isEmpty())
        m_paths.remove(port);
    else
        m_paths.insert(port, path);
}

QString PortTable::devicePath(int port) const
{
    return m_paths.value(port);
}

QString PortTable::devicePathOf(const QString &path)
{
    // A network port is taken only when its address is well formed.
    if (NetworkAddress::looksLikeUrl(path))
        return NetworkAddress::parse(path) ? path : QString();
    return path.contains(QLatin1Char('/')) ? path : QLatin1String("/dev/") + path;
}

void PortTable::overlay(const PortTable &other)
{
    for (auto it = other.m_paths.cbegin(); it != other.m_paths.cend(); ++it)
        m_paths.insert(it.key(), it.value());
}

bool PortTable::naturalLess(const QString &a, const QString &b)
{
    int i = 0;
    int j = 0;
    while (i < a.size() && j < b.size()) {
        if (isAsciiDigit(a[i]) && isAsciiDigit(b[j])) {
            int ie = i;
            while (ie < a.size() && isAsciiDigit(a[ie]))
                ++ie;
            int je = j;
            while (je < b.size() && isAsciiDigit(b[je]))
                ++je;
            // Leading zeros do not count; then the longer run is the larger number.
            QStringView da = QStringView(a).mid(i, ie - i);
            QStringView db = QStringView(b).mid(j, je - j);
            while (da.size() > 1 && da[0] == QLatin1Char('0'))
                da = da.mid(1);
            while (db.size() > 1 && db[0] == QLatin1Char('0'))
                db = db.mid(1);
            // With zeros stripped, lengths decide first: "2" against "10" is 1 digit against 2, so
            // ttyUSB2 comes first. At equal length the character order is the numeric order, and
            // no number is ever converted, so long runs cannot overflow.
            if (da.size() != db.size())
                return da.size() < db.size();
            const int c = da.compare(db);
            if (c != 0)
                return c < 0;
            // Equal values may have runs of different length, "01" and "1", so each index moves
            // past its own run.
            i = ie;
            j = je;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    // One name has run out: the one with nothing left comes first, "tty" before "tty1". "a01" and
    // "a1" both end here with 0 left, so neither is less and they count as equivalent.
    return (a.size() - i) < (b.size() - j);
}

PortTable PortTable::fromText(const QString &text)
{
    PortTable table;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // The first '=' splits the line, so a path may itself contain one: "3=/dev/a=b" gives
        // "/dev/a=b".
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        bool ok = false;
        const int port = line.left(eq).trimmed().toInt(&ok, 10);
        QString path = line.mid(eq + 1).trimmed();
        if (!ok || port < FirstPort || port > LastPort || path.isEmpty())
            continue;
        // A malformed address gives "" and must not reach set(), which would then remove the entry
        // that an earlier line gave the number.
        const QString device = devicePathOf(path);
        if (!device.isEmpty())
            table.set(port, device);
    }
    return table;
}

void PortTable::addSystemDevices(const QStringList &devicePaths)
{
    QSet<QString> named;
    // Holds each path both as written and with links resolved, so a device is recognised whether
    // the table or the system names it by the link.
    for (const QString &path : std::as_const(m_paths)) {
        named.insert(path);
        named.insert(resolved(path));
    }

    QStringList usb;
    QStringList others;
    for (const QString &path : devicePaths) {
        if (named.contains(path) || named.contains(resolved(path)))
            continue;
        (isUsbOrAcm(path) ? usb : others).append(path);
    }
    auto byName = [](const QString &a, const QString &b) {
        return naturalLess(QFileInfo(a).fileName(), QFileInfo(b).fileName());
    };
    // Stable, so names that naturalLess() holds equivalent keep the order in which the system
    // reported them.
    std::stable_sort(usb.begin(), usb.end(), byName);
    std::stable_sort(others.begin(), others.end(), byName);

    // port is not reset between devices, since the numbers below it are already taken. With 1 and
    // 3 in use, two new devices get 2 and 4.
    int port = FirstPort;
    for (const QString &path : usb + others) {
        // The system may report one device twice, by its name and through a link.
        const QString target = resolved(path);
        if (named.contains(path) || named.contains(target))
            continue;
        while (port <= LastPort && m_paths.contains(port))
            ++port;
        if (port > LastPort)
            return;
        m_paths.insert(port, path);
        named.insert(path);
        named.insert(target);
    }
}

PortTable PortTable::load(const QString &appKey, const PortTable &runEntries)
{
    // 0 is below FirstPort and so never a key in the table; the early return in loadFor() is not
    // taken and the system's devices are listed.
    return loadFor(appKey, 0, runEntries);
}

PortTable PortTable::loadFor(const QString &appKey, int port, const PortTable &runEntries)
{
#ifdef Q_OS_WIN
    Q_UNUSED(appKey);
    Q_UNUSED(port);
    PortTable table;
    for (int n = FirstPort; n <= LastPort; ++n)
        table.set(n, QStringLiteral("COM%1").arg(n));
    table.overlay(runEntries);
    return table;
#else
    const QString path = tkv::configDirectory(appKey) + QLatin1String("/ports.conf");
    const tkv::ConfigFileRead file = tkv::readConfigFile(path, MaxConfBytes);
    if (file.outcome == tkv::ConfigFileRead::Refused)
        tkv::reportIgnoredConfigFile(path, file.reason);
    PortTable table = fromText(file.text);
    // The later overlay wins: a number named in the file, the runtime table and runEntries ends
    // with the path from runEntries.
    table.overlay(runtimeTable(appKey));
    table.overlay(runEntries);
    // Tested only after both overlays, so an entry from any of the three sources counts. The table
    // returned here lacks the system's devices, so only the entry of port can be relied on.
    if (table.m_paths.contains(port))
        return table;

    QStringList devices;
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports)
        devices.append(info.systemLocation());
    table.addSystemDevices(devices);
    return table;
#endif
}

PortTable PortTable::runtimeTable(const QString &appKey)
{
    const QString folder = tkv::runtimeDirectory(appKey);
    if (folder.isEmpty())
        return {};
    const QString name = QStringLiteral("ports.conf");
    const tkv::ConfigFileRead file = tkv::readPrivateFile(folder, name, MaxConfBytes);
    if (file.outcome == tkv::ConfigFileRead::Refused)
        tkv::reportIgnoredConfigFile(folder + QLatin1Char('/') + name, file.reason);
    PortTable table;
    // Parsed as a whole before the existence test, so of two lines for one number only the later
    // is tested; if its device is gone, the earlier line does not come back.
    const PortTable written = fromText(file.text);
    for (auto it = written.m_paths.cbegin(); it != written.m_paths.cend(); ++it) {
        // A run that was killed leaves its table behind, naming a link to a terminal that is
        // gone: the number goes back to the user's file or the system's devices.
        if (NetworkAddress::looksLikeUrl(it.value()) || QFileInfo::exists(it.value()))
            table.set(it.key(), it.value());
    }
    return table;
}

QString PortTable::describe() const
{
    QString text;
    // QMap iterates by ascending key, which gives the order of the lines. The path is put in by
    // the last arg(), so a '%' sequence inside it, as in an IPv6 zone, is not taken for a place
    // marker.
    for (auto it = m_paths.cbegin(); it != m_paths.cend(); ++it)
        text += QStringLiteral("COM%1 = %2\n").arg(it.key()).arg(it.value());
    return text;
}
