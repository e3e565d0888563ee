/*
 * Builds the service's configuration in two stages: readIni splits the text into sections, then
 * readSection gives each one to setters looked up by key, which check a value and write it through
 * a captured reference. A setter answers with an empty text when it took the value, and
 * applyEntries joins any other answer to the entry's line. Port and mqtt sections are filled in a
 * local struct and reach the configuration only after the checks that span several keys. The other
 * sections write straight into the configuration being built, which parseServiceConfig gives out
 * only if no section failed. Two configurations can then be compared, with ports matched by name.
 */
#include "ServiceConfig.h"

#include "Catalogue.h"
#include "ConfigFile.h"
#include "IniReader.h"
#include "StationList.h"

#include <QDir>
#include <QRegularExpression>
#include <QSysInfo>

#include <arpa/inet.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace tkv::service {

namespace {

constexpr qint64 MaxConfigBytes = 1024 * 1024;
// In milliseconds this is 86,400,000, which still fits the int that setInterval computes with.
constexpr int MaxIntervalSeconds = 86'400;
constexpr int MaxRetentionDays = 36'500;

// The key must be one the catalogue holds, since the lookup's result is dereferenced without a
// test. The callers pass fixed keys, not text from the configuration; setKeys, which looks up the
// user's text, calls byKey itself and tests for null.
const catalogue::Register &row(const char *key)
{
    return *catalogue::tkv40().byKey(key);
}

bool isName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return pattern.match(name).hasMatch();
}

// Case does not matter, so "Yes" is true. Other texts, "1" and "0" among them, give no value, and
// setBool turns that into a fault.
std::optional<bool> boolOf(const QString &value)
{
    const QString v = value.toLower();
    if (v == "true" || v == "yes" || v == "on")
        return true;
    if (v == "false" || v == "no" || v == "off")
        return false;
    return std::nullopt;
}

// A decimal number of digits only, within [low, high].
std::optional<int> intOf(const QString &value, int low, int high)
{
    // Nine digits at most keep toInt within a 32-bit int: 999999999 is below 2147483647. Signs,
    // blanks and an empty text fail here, while leading zeros pass, so "007" is 7.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(value).hasMatch())
        return std::nullopt;
    const int n = value.toInt();
    if (n < low || n > high)
        return std::nullopt;
    return n;
}

// A listing of a list register's entry names: "none, odd or even".
QString namesOf(const catalogue::Register &r)
{
    QStringList names;
    for (const catalogue::ListEntry &e : r.entries)
        names << QString::fromUtf8(e.name);
    // takeLast needs a list that is not empty, so r must have at least one entry. The last name is
    // taken off so that "or" stands before it instead of a comma.
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

// What each key of a section does with its value: an empty text when it took it, else the
// reason it did not.
using Setter = std::function<QString(const QString &value)>;
using Setters = std::map<QString, Setter>;

// out is written only once the value is known to be good; a refused value leaves it as it was.
QString setBool(bool &out, const QString &key, const QString &value)
{
    const auto b = boolOf(value);
    if (!b)
        return QStringLiteral("%1 must be true or false, not '%2'").arg(key, value);
    out = *b;
    return {};
}

// The allowed names come from the catalogue's register, both for the test and for the message, so
// a name added there is taken here too. The name itself is stored, not the entry's number.
QString setListName(QString &out, const char *key, const QString &value)
{
    const catalogue::Register &r = row(key);
    if (!r.entryForName(value.toStdString()))
        return QStringLiteral("%1 must be %2, not '%3'")
            .arg(QString::fromUtf8(key), namesOf(r), value);
    out = value;
    return {};
}

QString setStations(PortConfig &p, const QString &value)
{
    if (value == QLatin1String("scan")) {
        // Scanning and a fixed list exclude each other, so each branch sets both fields. readPort
        // relies on this: an empty list is accepted only with scan set.
        p.scan = true;
        p.stations.clear();
        return {};
    }
    const catalogue::Register &station = row("station");
    // The reading stops at a bad item: a station named twice before it comes first.
    const client::StationList list = client::parseStationList(value, station.min, station.max);
    if (list.repeated)
        return QStringLiteral("stations name station %1 twice").arg(*list.repeated);
    if (list.badItem)
        return QStringLiteral("stations must be scan or a list of stations %1 to %2 and ranges "
                              "such as 1-8,12, not '%3'")
            .arg(station.min)
            .arg(station.max)
            .arg(*list.badItem);
    p.scan = false;
    p.stations = list.stations;
    // Sorted so that the order of writing does not count: "8,1-3" and "1-3,8" give ports that
    // compare equal, and compareConfigs reports no change.
    std::sort(p.stations.begin(), p.stations.end());
    return {};
}

QString setKeys(PortConfig &p, const QString &value)
{
    // Collected apart from p.keys, which holds the default from readPort: the user's list replaces
    // that default and is not added to it.
    std::vector<QString> keys;
    for (const QString &rawPart : value.split(QLatin1Char(','))) {
        const QString key = rawPart.trimmed();
        const catalogue::Register *r = catalogue::tkv40().byKey(key.toStdString());
        if (!r || !r->readable || r->isCommand)
            return QStringLiteral("keys: '%1' is no parameter the module can read").arg(key);
        if (std::find(keys.begin(), keys.end(), key) != keys.end())
            return QStringLiteral("keys name %1 twice").arg(key);
        keys.push_back(key);
    }
    // The order stays as written, unlike that of the stations, so the same keys in another order
    // make the port count as changed.
    p.keys = keys;
    return {};
}

QString setInterval(PortConfig &p, const QString &value)
{
    // Seconds to the millisecond, read as text so that 0.1 is 100 ms exactly.
    static const QRegularExpression pattern(QStringLiteral("^([0-9]{1,5})(?:\\.([0-9]{1,3}))?$"));
    const auto m = pattern.match(value);
    const QString reason = QStringLiteral("interval must be seconds above 0 and up to %1, to the "
                                          "millisecond at most (such as 1 or 0.5), not '%2'")
                               .arg(MaxIntervalSeconds)
                               .arg(value);
    if (!m.hasMatch())
        return reason;
    // The fraction is filled up with zeros on the right to three digits before it is read as
    // milliseconds: "0.5" gives "500" and so 500 ms, "0.05" gives "050" and so 50 ms. Without a
    // fraction the group is empty and becomes "000". The pattern's five digits bound the sum at
    // 99,999,999, within an int.
    const int ms = m.captured(1).toInt() * 1000 + m.captured(2).leftJustified(3, '0').toInt();
    // The pattern lets "0" and "0.000" through, as well as numbers above the maximum: 86400 passes
    // here, 86400.001 does not.
    if (ms <= 0 || ms > MaxIntervalSeconds * 1000)
        return reason;
    p.intervalMs = ms;
    return {};
}

QString setBaud(PortConfig &p, const QString &value)
{
    const auto baud = intOf(value, 1, 10'000'000);
    // The bounds given to intOf only limit the number; rateIndex decides whether it is a rate of
    // the module. The test for a value comes first because *baud needs one.
    if (!baud || !catalogue::rateIndex(*baud))
        return QStringLiteral("baud must be one of the module's rates (%1), not '%2'")
            .arg(QString::fromStdString(catalogue::ratesText(" ")), value);
    p.baud = *baud;
    return {};
}

// Only the leading '/' is tested: whether the file exists is not looked at here, and "~/x" is
// refused because nothing expands it.
QString setAbsolutePath(QString &out, const QString &key, const QString &value)
{
    if (!value.startsWith(QLatin1Char('/')))
        return QStringLiteral("%1 must be an absolute path, not '%2'").arg(key, value);
    out = value;
    return {};
}

QString setListen(HttpConfig &h, const QString &value)
{
    const QString reason = QStringLiteral("listen must be ADDRESS:PORT with an IPv4 address or "
                                          "an IPv6 one in brackets (such as 127.0.0.1:%1 or "
                                          "[::1]:%1), not '%2'")
                               .arg(DefaultHttpPort)
                               .arg(value);
    // The last colon divides address and port, since an IPv6 address has colons of its own:
    // "[::1]:8080" gives "[::1]" and "8080".
    const int colon = value.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return reason;
    QString address = value.left(colon);
    const auto port = intOf(value.mid(colon + 1), 0, 65535);
    // The brackets choose the address family below. "::1:8080" without them leaves "::1" to be
    // read as IPv4, which fails. Port 0 passes here, while the mqtt port starts at 1.
    const bool bracketed = address.startsWith('[') && address.endsWith(']');
    if (bracketed)
        address = address.mid(1, address.size() - 2);
    // Room for an IPv6 address, the larger of the two forms. inet_pton serves only as a check and
    // the bytes are dropped; the address is kept as text, without its brackets.
    unsigned char bytes[16];
    const QByteArray text = address.toLatin1();
    const bool valid = bracketed ? inet_pton(AF_INET6, text.constData(), bytes) == 1
                                 : inet_pton(AF_INET, text.constData(), bytes) == 1;
    if (!port || !valid)
        return reason;
    h.address = address;
    h.port = *port;
    return {};
}

// A comma list of host names for the Host header: letters, digits, '-' and '.'.
QString setHosts(HttpConfig &h, const QString &value)
{
    static const QRegularExpression hostName(QStringLiteral("^[A-Za-z0-9.-]{1,253}$"));
    // The list is filled in place, so a bad name can leave part of it behind; parseServiceConfig
    // then discards the whole configuration.
    h.hosts.clear();
    for (const QString &rawPart : value.split(QLatin1Char(','))) {
        const QString part = rawPart.trimmed();
        if (!hostName.match(part).hasMatch())
            return QStringLiteral("hosts must be a comma list of host names (such as "
                                  "plant-pc-1, plant-pc-1.example.org), not '%1'")
                .arg(part);
        // A repeated name is dropped without a fault, unlike a repeated key in setKeys. The
        // comparison heeds case, so two spellings of one name both stay.
        if (std::find(h.hosts.begin(), h.hosts.end(), part) == h.hosts.end())
            h.hosts.push_back(part);
    }
    return {};
}

// The setters hold a reference to p, so p must outlive the table and stay where it is while they
// run. readPort therefore copies its port into the vector only after applyEntries is done. A new
// key for port sections needs an entry here, or applyEntries reports it as unknown.
Setters portSetters(PortConfig &p)
{
    return {
        {"path",
         [&p](const QString &v) {
             // Taken as written, with no demand for a leading '/'. An empty value cannot come here
             // from a configuration text, as readIni refuses it.
             p.path = v;
             return QString();
         }},
        {"baud", [&p](const QString &v) { return setBaud(p, v); }},
        {"parity", [&p](const QString &v) { return setListName(p.parity, "parity", v); }},
        {"stop_bits", [&p](const QString &v) { return setListName(p.stopBits, "stop_bits", v); }},
        {"stations", [&p](const QString &v) { return setStations(p, v); }},
        {"keys", [&p](const QString &v) { return setKeys(p, v); }},
        {"interval", [&p](const QString &v) { return setInterval(p, v); }},
        {"allow_line_changes",
         [&p](const QString &v) { return setBool(p.allowLineChanges, "allow_line_changes", v); }},
        {"rs485", [&p](const QString &v) { return setBool(p.rs485, "rs485", v); }},
    };
}

// The name written here replaces the default that parseServiceConfig put in beforehand.
Setters serviceSetters(ServiceConfig &c)
{
    return {{"name", [&c](const QString &v) {
                 if (!isName(v))
                     return QStringLiteral("name must be up to 64 letters, digits, '-' and '_', "
                                           "not '%1'")
                         .arg(v);
                 c.serviceName = v;
                 return QString();
             }}};
}

Setters historySetters(HistoryConfig &h)
{
    return {{"path", [&h](const QString &v) { return setAbsolutePath(h.path, "path", v); }},
            {"retention_days", [&h](const QString &v) {
                 // The least is one day: 0 is refused, so no value of this key stands for keeping
                 // nothing. Without the key the struct's own default stays.
                 const auto days = intOf(v, 1, MaxRetentionDays);
                 if (!days)
                     return QStringLiteral("retention_days must be whole days 1 to %1, not '%2'")
                         .arg(MaxRetentionDays)
                         .arg(v);
                 h.retentionDays = *days;
                 return QString();
             }}};
}

// portGiven tells a port that was written from one left at its default, which the number alone
// cannot show when both are the same. readMqtt needs the difference to choose the port for TLS.
Setters mqttSetters(MqttConfig &m, bool &portGiven)
{
    return {
        {"host",
         [&m](const QString &v) {
             // A blank inside the name is the only thing refused; the name is not resolved here.
             if (v.contains(QLatin1Char(' ')))
                 return QStringLiteral("host must be a host name or address, not '%1'").arg(v);
             m.host = v;
             return QString();
         }},
        {"port",
         [&m, &portGiven](const QString &v) {
             const auto port = intOf(v, 1, 65535);
             if (!port)
                 return QStringLiteral("port must be 1 to 65535, not '%1'").arg(v);
             m.port = *port;
             portGiven = true;
             return QString();
         }},
        {"username",
         [&m](const QString &v) {
             m.username = v;
             return QString();
         }},
        {"password_file",
         [&m](const QString &v) { return setAbsolutePath(m.passwordFile, "password_file", v); }},
        {"ca_file", [&m](const QString &v) { return setAbsolutePath(m.caFile, "ca_file", v); }},
    };
}

// Hands each entry of section to its setter: the first fault, or none.
std::optional<IniFault> applyEntries(const IniSection &section, const Setters &setters)
{
    // Entries go in the order of the text, so the fault reported is the section's first one.
    // Values set before it stay in the target, which the callers then abandon. A required key that
    // is absent is no fault here: readPort and readMqtt look for those afterwards.
    for (const IniEntry &e : section.entries) {
        const auto setter = setters.find(e.key);
        if (setter == setters.end())
            return IniFault {e.line,
                             QStringLiteral("unknown key %1 in [%2]").arg(e.key, section.name)};
        const QString reason = setter->second(e.value);
        if (!reason.isEmpty())
            return IniFault {e.line, reason};
    }
    return std::nullopt;
}

// Null when the section has no such key. The callers dereference the result only after a field
// that this key fills was found not empty.
const IniEntry *entry(const IniSection &section, const char *key)
{
    for (const IniEntry &e : section.entries)
        if (e.key == QLatin1String(key))
            return &e;
    return nullptr;
}

std::optional<IniFault> readPort(const IniSection &section, ServiceConfig &c)
{
    PortConfig p;
    // readSection has checked the prefix, so "port.bus1" gives "bus1". A bare "port." gives an
    // empty name, which isName refuses.
    p.name = section.name.mid(int(qstrlen("port.")));
    p.line = section.line;
    // Set before the entries are applied, so that a keys entry can replace it.
    p.keys = {QStringLiteral("temperature")};
    if (!isName(p.name))
        return IniFault {section.line,
                         QStringLiteral("a port's name (after 'port.') must be up to 64 "
                                        "letters, digits, '-' and '_', not '%1'")
                             .arg(p.name)};
    if (const auto fault = applyEntries(section, portSetters(p)))
        return fault;
    // No entry exists to point at, so the fault takes the line of the section's header.
    if (p.path.isEmpty())
        return IniFault {section.line, QStringLiteral("[%1] has no path").arg(section.name)};
    if (p.stations.empty() && !p.scan)
        return IniFault {section.line,
                         QStringLiteral("[%1] has no stations (a list such as 1-8,12, or scan)")
                             .arg(section.name)};
    // Two ports may not share a path, compared as text. Names need no such loop: readIni refuses a
    // section given twice, so port names are unique, and compareConfigs depends on that.
    for (const PortConfig &other : c.ports) {
        if (other.path == p.path)
            return IniFault {entry(section, "path")->line,
                             QStringLiteral("path %1 is [port.%2]'s already (line %3)")
                                 .arg(p.path, other.name)
                                 .arg(other.line)};
    }
    c.ports.push_back(p);
    return std::nullopt;
}

std::optional<IniFault> readMqtt(const IniSection &section, ServiceConfig &c)
{
    MqttConfig m;
    bool portGiven = false;
    if (const auto fault = applyEntries(section, mqttSetters(m, portGiven)))
        return fault;
    if (m.host.isEmpty())
        return IniFault {section.line, QStringLiteral("[mqtt] has no host")};
    // The reverse is allowed: a username may stand without a password file.
    if (!m.passwordFile.isEmpty() && m.username.isEmpty())
        return IniFault {entry(section, "password_file")->line,
                         QStringLiteral("password_file needs a username")};
    // Decided after all entries are applied, because port and ca_file may come in either order. A
    // port that was written wins: "port = 1883" beside a ca_file stays 1883.
    if (!portGiven && !m.caFile.isEmpty())
        m.port = DefaultMqttTlsPort;
    c.mqtt = m;
    return std::nullopt;
}

// Section names must match exactly, case included, so "[HTTP]" is unknown. Service, http and
// history have no required keys; an empty section of these leaves the defaults.
std::optional<IniFault> readSection(const IniSection &section, ServiceConfig &c)
{
    if (section.name.startsWith(QLatin1String("port.")))
        return readPort(section, c);
    if (section.name == QLatin1String("service"))
        return applyEntries(section, serviceSetters(c));
    if (section.name == QLatin1String("http")) {
        return applyEntries(section,
                            {{"listen", [&c](const QString &v) { return setListen(c.http, v); }},
                             {"hosts", [&c](const QString &v) { return setHosts(c.http, v); }}});
    }
    if (section.name == QLatin1String("history"))
        return applyEntries(section, historySetters(c.history));
    if (section.name == QLatin1String("mqtt"))
        return readMqtt(section, c);
    return IniFault {section.line,
                     QStringLiteral("unknown section [%1] (known: [service], [port.NAME], "
                                    "[http], [history], [mqtt])")
                         .arg(section.name)};
}

} // namespace

// The port's line is left out on purpose of the comparison: a port that only moved within the text
// is unchanged. A field added to PortConfig must be added here too, or compareConfigs would list a
// port as unchanged when that field differs.
bool PortConfig::operator==(const PortConfig &o) const
{
    return name == o.name && path == o.path && baud == o.baud && parity == o.parity
        && stopBits == o.stopBits && scan == o.scan && stations == o.stations && keys == o.keys
        && intervalMs == o.intervalMs && allowLineChanges == o.allowLineChanges && rs485 == o.rs485;
}

// The pointer leads into ports and holds only while that vector is neither changed nor destroyed;
// null when no port has the name.
const PortConfig *ServiceConfig::port(const QString &name) const
{
    for (const PortConfig &p : ports)
        if (p.name == name)
            return &p;
    return nullptr;
}

// Does no file access: fileName only labels the errors, as in "FILE:12: reason", and is kept in
// the result. load.config is assigned on success alone. defaultName is taken without a check, so
// the caller must pass a fitting one.
ConfigLoad parseServiceConfig(const QString &text, const QString &fileName,
                              const QString &defaultName)
{
    ConfigLoad load;
    const auto failed = [&](const IniFault &f) {
        load.error = QStringLiteral("%1:%2: %3").arg(fileName).arg(f.line).arg(f.reason);
        return load;
    };
    const IniRead ini = readIni(text);
    if (ini.fault)
        return failed(*ini.fault);
    ServiceConfig c;
    c.file = fileName;
    c.serviceName = defaultName;
    for (const IniSection &section : ini.sections)
        if (const auto fault = readSection(section, c))
            return failed(*fault);
    // This error has no line number, since no single line is at fault.
    if (c.ports.empty()) {
        load.error = QStringLiteral("%1: no [port.NAME] section: nothing to poll").arg(fileName);
        return load;
    }
    load.config = c;
    return load;
}

// A file that could not be read gives an error with the path but no line; a read one goes on to
// the parser, with the name made from the host's as the default.
ConfigLoad loadServiceConfig(const QString &path)
{
    const ConfigFileRead read = readConfigFile(path, MaxConfigBytes);
    if (read.outcome != ConfigFileRead::Read) {
        ConfigLoad load;
        load.error = QStringLiteral("%1: %2").arg(
            path,
            read.outcome == ConfigFileRead::Missing ? QStringLiteral("no such file") : read.reason);
        return load;
    }
    return parseServiceConfig(read.text, path, hostServiceName());
}

QString historyPathOf(const HistoryConfig &history, bool systemService)
{
    if (!history.path.isEmpty())
        return history.path;
    if (systemService)
        return QStringLiteral("/var/lib/tkv40/history.sqlite");
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // An unset variable reads as empty and fails this test just as a relative path does, and both
    // fall back to .local/state under the home directory.
    if (!state.startsWith(QLatin1Char('/')))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/tkv40/history.sqlite");
}

QString hostServiceName()
{
    // The first label of the host name, cut to 64 characters: "plant-pc-1.example.org" gives
    // "plant-pc-1". The cut and the replacement below keep the name within what isName accepts,
    // which matters because the parser does not test its default.
    QString name = QSysInfo::machineHostName().section(QLatin1Char('.'), 0, 0).left(64);
    // isLetterOrNumber also accepts letters beyond ASCII, hence the bound of 128: an umlaut
    // becomes '-'.
    for (QChar &ch : name)
        if (!(ch.isLetterOrNumber() && ch.unicode() < 128) && ch != '-' && ch != '_')
            ch = QLatin1Char('-');
    return name.isEmpty() ? QStringLiteral("tkv40d") : name;
}

// Ports are matched by name alone, so a renamed port appears once as removed and once as added,
// even if all else is equal. Each port of after lands in just one of added, changed and unchanged;
// the second loop finds those only before has. The file's name is not compared.
ConfigChanges compareConfigs(const ServiceConfig &before, const ServiceConfig &after)
{
    ConfigChanges changes;
    for (const PortConfig &p : after.ports) {
        const PortConfig *old = before.port(p.name);
        if (!old)
            changes.added.push_back(p.name);
        else if (*old != p)
            changes.changed.push_back(p.name);
        else
            changes.unchanged.push_back(p.name);
    }
    for (const PortConfig &p : before.ports)
        if (!after.port(p.name))
            changes.removed.push_back(p.name);
    changes.serviceName = before.serviceName != after.serviceName;
    changes.http = !(before.http == after.http);
    changes.history = !(before.history == after.history);
    changes.mqtt = !(before.mqtt == after.mqtt);
    return changes;
}

} // namespace tkv::service
