/*
 * Turns the text of a settings file into a Snapshot and back. Parsing goes from cheap checks to
 * detailed ones: empty text, Qt's JSON parser, the strict scan for repeated keys, the header
 * members, then the register values. The first fault ends it, with its reason passed up through an
 * error string. Values in "line" and in "values" share one conversion to raw register numbers, so
 * both follow the same rules. Formatting builds the text by hand, with the spellings that this
 * conversion reads.
 */
#include "client/snapshot/Snapshot.h"

#include "client/reading/Values.h"
#include "client/snapshot/JsonKeys.h"
#include "platform/core/OneLine.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace tkv::client {

namespace {

using catalogue::Register;

// Serves the messages, and also gives rawOf the number text it hands to parseValue. The shortest
// form that reads back to the same double is used, so 25.3 stays "25.3" and doesn't grow digits
// that would break the limit on decimals. Strings are quoted without escaping, so line breaks in
// them survive until parseSnapshot folds the message.
QString jsonText(const QJsonValue &v)
{
    if (v.isString())
        return '"' + v.toString() + '"';
    if (v.isDouble())
        return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (v.isNull())
        return QStringLiteral("null");
    return v.isArray() ? QStringLiteral("an array") : QStringLiteral("an object");
}

QString entryNames(const Register &r)
{
    QStringList names;
    for (const catalogue::ListEntry &e : r.entries)
        names << QString::fromUtf8(e.name);
    return names.join(", ");
}

// A whole number that a JSON double holds exactly, or nothing.
std::optional<std::int64_t> wholeNumber(const QJsonValue &v)
{
    // A missing member reads as undefined, which is not a double, so it ends here as well.
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // 1e15 lies below 2^53 (about 9.007e15), up to which a double holds every whole number, so the
    // cast is exact. 9600.0 passes as 9600, and 9600.5 gives nothing.
    if (!std::isfinite(d) || std::floor(d) != d || std::fabs(d) > 1e15)
        return std::nullopt;
    return std::int64_t(d);
}

// The raw value of r that v spells, as get --json writes it; nothing with the reason in error.
// where names the member for messages ("values.offset").
std::optional<std::int32_t> rawOf(const Register &r, const QJsonValue &v, const QString &where,
                                  QString &error)
{
    // Has to come before the type checks below, which refuse null. For other registers null is an
    // error.
    if (r.address == catalogue::reg::Temperature && v.isNull())
        return catalogue::SensorFault;
    if (r.address == catalogue::reg::Baud) {
        const auto rate = wholeNumber(v);
        // The bounds are tested before the cast, so the rate fits an int. The raw value is the
        // rate's index and not the rate itself.
        const auto index = rate && *rate > 0 && *rate < 1'000'000'000
            ? catalogue::rateIndex(int(*rate))
            : std::nullopt;
        if (!index) {
            error = where + " must be one of the module's rates ("
                + QString::fromStdString(catalogue::ratesText(" ")) + "), not " + jsonText(v);
            return std::nullopt;
        }
        return std::int32_t(*index);
    }
    if (r.isList()) {
        // Only the name is taken: a number is refused for a list register even when it equals an
        // entry's raw value. Stop bits are therefore the string "1" and not the number 1.
        const auto *e = v.isString() ? r.entryForName(v.toString().toStdString()) : nullptr;
        if (!e) {
            error = where + " must be one of " + entryNames(r) + ", not " + jsonText(v);
            return std::nullopt;
        }
        return e->value;
    }
    if (!v.isDouble()) {
        error = where + " must be a number, not " + jsonText(v);
        return std::nullopt;
    }
    // The number's shortest text, checked as set checks its argument: a whole number for a
    // plain register, at most one decimal for tenths, within the range.
    QString why;
    const auto raw = parseValue(r, jsonText(v), why);
    if (!raw) {
        // Swaps the subject of parseValue's message for the member's place: what follows " must be
        // " (nine characters) is kept, giving "values.offset must be -12.8 to 12.7 °C, not 20".
        // The wording in parseValue has to keep that phrase for the cut to fall right.
        error = where + " must be " + why.mid(why.indexOf(" must be ") + 9);
        return std::nullopt;
    }
    return raw;
}

QString parseError(const QJsonParseError &e, const QByteArray &text)
{
    switch (e.error) {
    case QJsonParseError::UnterminatedObject:
    case QJsonParseError::UnterminatedArray:
    case QJsonParseError::UnterminatedString:
    case QJsonParseError::MissingObject:
        return QStringLiteral("truncated at byte %1 (%2)").arg(e.offset).arg(e.errorString());
    default:
        // Other error codes count as truncation too when the parser got to the end of the text.
        // The length is taken trimmed so that a final newline doesn't hide this.
        if (e.offset >= text.trimmed().size())
            return QStringLiteral("truncated at byte %1 (%2)").arg(e.offset).arg(e.errorString());
        return QStringLiteral("not JSON: %1 at byte %2").arg(e.errorString()).arg(e.offset);
    }
}

// What QJsonDocument accepted, read again as strict JSON for a key given twice in one object,
// which it would take silently with the last of its values.
QString strictJsonError(const QByteArray &text)
{
    const JsonKeyScan scan
        = scanJsonKeys(std::string_view(text.constData(), std::size_t(text.size())));
    // Qt has already accepted the text at this point, so a fault here is something Qt tolerates
    // and strict JSON does not, such as the number "1.".
    if (!scan.wellFormed)
        return QStringLiteral("not JSON: %1 at byte %2")
            .arg(QString::fromStdString(scan.fault))
            .arg(scan.faultAt);
    if (!scan.duplicate)
        return {};
    const QString in = QString::fromStdU16String(scan.duplicateIn);
    return "key '" + QString::fromStdU16String(*scan.duplicate) + "' given twice"
        + (in.isEmpty() ? QString() : " in " + in);
}

bool lineFromJson(const QJsonValue &v, const catalogue::Catalogue &c, LineSettings &line,
                  QString &error)
{
    if (!v.isObject()) {
        error = "line must be an object, not " + jsonText(v);
        return false;
    }
    const QJsonObject o = v.toObject();
    std::int32_t raws[3] = {0, 0, 0};
    // The order here is the order of raws, and so of the arguments to lineOfRegisters. The
    // catalogue must hold all three keys, since byKey's result is dereferenced unchecked.
    const char *keys[3] = {"baud", "stop_bits", "parity"};
    for (const QString &k : o.keys()) {
        if (k != "baud" && k != "stop_bits" && k != "parity") {
            error = "unknown key '" + k + "' in line";
            return false;
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (!o.contains(keys[i])) {
            error = QStringLiteral("line has no %1").arg(QLatin1String(keys[i]));
            return false;
        }
        const auto raw = rawOf(*c.byKey(keys[i]), o.value(keys[i]),
                               QStringLiteral("line.%1").arg(QLatin1String(keys[i])), error);
        if (!raw)
            return false;
        raws[i] = *raw;
    }
    line = *lineOfRegisters(raws[0], raws[1], raws[2]);
    return true;
}

// Goes over the data twice. The first pass follows the JSON's keys, to refuse any that the
// catalogue lacks or that can't be read. The second follows the catalogue, so the values come out
// in its register order, whatever order the file had.
bool valuesFromJson(const QJsonValue &v, const catalogue::Catalogue &c, Snapshot &s, QString &error)
{
    if (!v.isObject()) {
        error = "values must be an object, not " + jsonText(v);
        return false;
    }
    const QJsonObject o = v.toObject();
    for (const QString &key : o.keys()) {
        const Register *r = parameter(c, key);
        if (!r || !r->readable) {
            error = "unknown key '" + key + "' in values (keys: " + parameterKeys(c) + ")";
            return false;
        }
    }
    bool writable = false;
    for (const Register &r : c.registers()) {
        const QString key = QString::fromUtf8(r.key);
        if (!o.contains(key))
            continue;
        const auto raw = rawOf(r, o.value(key), "values." + key, error);
        if (!raw)
            return false;
        // Keeps a pointer to the catalogue's entry, so the catalogue must outlive the snapshot.
        s.values.push_back({&r, *raw});
        writable = writable || r.writable;
    }
    // An empty object ends here too, as does one with read-only values alone: neither would leave
    // anything to write to a module.
    if (!writable) {
        error = QStringLiteral("values holds no writable parameter");
        return false;
    }
    return true;
}

// An absent member is no fault and leaves the target as it was; one that is present must be a
// string, so null is refused.
bool textMember(const QJsonObject &o, const char *key, QString &to, QString &error)
{
    if (!o.contains(key))
        return true;
    if (!o.value(key).isString()) {
        error = QStringLiteral("%1 must be a string, not %2")
                    .arg(QLatin1String(key), jsonText(o.value(key)));
        return false;
    }
    to = o.value(key).toString();
    return true;
}

bool headerFromJson(const QJsonObject &o, const catalogue::Catalogue &c, Snapshot &s,
                    QString &error)
{
    static const QStringList known {"format", "version", "program", "time",
                                    "port",   "line",    "station", "values"};
    // Unknown keys are refused before the format is looked at, so a foreign JSON object is usually
    // reported by its first unfamiliar key.
    for (const QString &k : o.keys()) {
        if (!known.contains(k)) {
            error = "unknown key '" + k + "'";
            return false;
        }
    }
    if (o.value("format") != QLatin1String(SnapshotFormat)) {
        error = o.contains("format")
            ? "another format: " + jsonText(o.value("format")) + ", not \"" + SnapshotFormat + '"'
            : QStringLiteral("not a snapshot: no format");
        return false;
    }
    const auto version = wholeNumber(o.value("version"));
    // An empty optional never equals a number, so a version that is missing, fractional or a
    // string is refused by this same comparison.
    if (version != SnapshotVersion) {
        error = "version " + jsonText(o.value("version")) + " is not one this program reads ("
            + QString::number(SnapshotVersion) + ")";
        return false;
    }
    if (!textMember(o, "program", s.program, error) || !textMember(o, "time", s.time, error)
        || !textMember(o, "port", s.port, error))
        return false;
    if (o.contains("line")) {
        LineSettings line;
        if (!lineFromJson(o.value("line"), c, line, error))
            return false;
        s.line = line;
    }
    if (o.contains("station")) {
        const auto station = wholeNumber(o.value("station"));
        if (!station || *station < 1 || *station > 247) {
            error = "station must be 1 to 247, not " + jsonText(o.value("station"));
            return false;
        }
        s.station = int(*station);
    }
    // Only presence is checked here; valuesFromJson checks the type and the content.
    if (!o.contains("values")) {
        error = QStringLiteral("no values");
        return false;
    }
    return true;
}

// Leaves quoting and escaping of the value to Qt: COM3 becomes ["COM3"], and dropping the first
// and last byte leaves "COM3". The key goes in as it is, so it must need no escaping.
QString member(const char *key, const QJsonValue &v)
{
    // A single value's JSON text: the document of a one-element array, without its brackets.
    const QByteArray a = QJsonDocument(QJsonArray {v}).toJson(QJsonDocument::Compact);
    return QStringLiteral("\"%1\": %2")
        .arg(QLatin1String(key), QString::fromUtf8(a.mid(1, a.size() - 2)));
}

} // namespace

// The pointer leads into values and holds only until that vector changes.
const SnapshotValue *Snapshot::value(std::uint16_t address) const
{
    for (const SnapshotValue &v : values) {
        if (v.reg->address == address)
            return &v;
    }
    return nullptr;
}

namespace {

SnapshotParse parseText(const QByteArray &text, const catalogue::Catalogue &c)
{
    SnapshotParse result;
    if (text.trimmed().isEmpty()) {
        result.error = QStringLiteral("empty, not a snapshot");
        return result;
    }
    QJsonParseError e;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &e);
    if (e.error != QJsonParseError::NoError) {
        result.error = parseError(e, text);
        return result;
    }
    // Runs after Qt's parser so that cut or broken text gets parseError's wording first. An empty
    // string means that no fault was found.
    result.error = strictJsonError(text);
    if (!result.error.isEmpty())
        return result;
    if (!doc.isObject()) {
        result.error = QStringLiteral("not a snapshot: the JSON is not an object");
        return result;
    }
    const QJsonObject o = doc.object();
    Snapshot s;
    // The header goes first, so a wrong format or version is reported before any complaint about
    // values. Both fill a local snapshot, and a half-filled one is dropped on failure.
    if (!headerFromJson(o, c, s, result.error)
        || !valuesFromJson(o.value("values"), c, s, result.error))
        return result;
    result.snapshot = std::move(s);
    return result;
}

} // namespace

// Every exit of parseText passes through here, which keeps the one-line rule for errors in a
// single place.
SnapshotParse parseSnapshot(const QByteArray &text, const catalogue::Catalogue &c)
{
    SnapshotParse result = parseText(text, c);
    // The reason quotes keys and values of the text, which may hold line breaks.
    result.error = oneLine(result.error);
    return result;
}

// The members are joined as text because a QJsonObject would sort them by key and lose the
// documented order.
QByteArray formatSnapshot(const Snapshot &s, const catalogue::Catalogue &c)
{
    QStringList top {member("format", QLatin1String(SnapshotFormat)),
                     member("version", SnapshotVersion)};
    top << member("program", s.program) << member("time", s.time) << member("port", s.port);
    if (s.line) {
        // Parity and stop bits are turned into register values first, so jsonValue spells them
        // with the same list names that rawOf looks up when reading.
        top << QStringLiteral("\"line\": {%1, %2, %3}")
                   .arg(member("baud", s.line->baud),
                        member("parity",
                               jsonValue(*c.byKey("parity"), rtu::parityRegister(s.line->parity))),
                        member("stop_bits",
                               jsonValue(*c.byKey("stop_bits"),
                                         rtu::stopBitsRegister(s.line->stopBits))));
    }
    // Left out when unset, and not written as null, which the parser would refuse as a station.
    if (s.station)
        top << member("station", *s.station);
    QStringList values;
    for (const SnapshotValue &v : s.values)
        values << "    " + member(v.reg->key, jsonValue(*v.reg, v.raw));
    top << "\"values\": {\n" + values.join(",\n") + "\n  }";
    return ("{\n  " + top.join(",\n  ") + "\n}\n").toUtf8();
}

} // namespace tkv::client
