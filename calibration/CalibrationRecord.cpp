/*
 * Turns a CalibrationRecord into JSON and back, and hashes it. On the way out, toJson converts the
 * integer tenths and hundredths to degrees, and canonicalText fixes the bytes that sha256Hex
 * digests. On the way in, parseRecord passes one Reader to readLine and readPoints; the Reader
 * writes into the result's error string, and a record is handed out only while that string is
 * still empty. Numbers are scaled back to integers as they are read, so comparing an error with
 * its reading and reference is exact.
 */
#include "CalibrationRecord.h"

#include "CanonicalJson.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace tkv::calibration {

namespace {

namespace reg = catalogue::reg;

// Dividing two exactly held integers gives the double nearest the decimal, so 253 tenths becomes
// the same double as 25.3 read from text. Multiplying by 0.1 could differ in the last bit and
// print extra digits.
QJsonValue degrees(int value, int perDegree)
{
    return QJsonValue(double(value) / perDegree);
}

// An address without a row or a value without an entry gives a null string, not a failure.
// entryValue is the way back.
QString entryName(std::uint16_t address, std::uint16_t value)
{
    const catalogue::Register *row = catalogue::tkv40().byAddress(address);
    const catalogue::ListEntry *entry = row ? row->entryForValue(value) : nullptr;
    return entry ? QString::fromUtf8(entry->name) : QString();
}

QJsonObject lineJson(const catalogue::ModuleLine &line)
{
    // The JSON holds the rate itself, 9600 for index 5. at() throws std::out_of_range for an index
    // past the table.
    return {{"baud", catalogue::moduleRates().at(line.baudIndex)},
            {"parity", entryName(reg::Parity, line.parity)},
            {"stop_bits", entryName(reg::StopBits, line.stopBits)}};
}

QJsonObject pointJson(const PointRecord &p)
{
    // The errors are computed here, not stored: reference 2500 and asFound 253 give 2530 − 2500 =
    // 30 hundredths, written as 0.3. readReading repeats the sum when the text is read back.
    return {{"reference", degrees(p.reference, 100)},
            {"as_found",
             QJsonObject {{"reading", degrees(p.asFound, 10)},
                          {"error", degrees(p.asFoundError(), 100)},
                          {"measured", p.asFoundMeasured}}},
            {"as_left",
             QJsonObject {{"reading", degrees(p.asLeft, 10)},
                          {"error", degrees(p.asLeftError(), 100)}}}};
}

// The sign is added last, from value itself, because -3 / 10 is 0 and would lose it: -3 with one
// decimal gives "-0.3". The padding keeps 2505 hundredths at "25.05", not "25.5". Zero gets no
// plus sign.
QString decimalText(int value, int decimals, bool plus)
{
    const int scale = decimals == 2 ? 100 : 10;
    const int magnitude = std::abs(value);
    QString text = QString::number(magnitude / scale) + '.'
        + QString::number(magnitude % scale).rightJustified(decimals, '0');
    if (value < 0)
        return '-' + text;
    return plus && value > 0 ? '+' + text : text;
}

// Reads the members of one JSON object by path, remembering the first fault.
class Reader
{
public:
    // Only a reference is kept, so the string must outlive the Reader. It must also start empty,
    // since ok() takes any text in it for a fault.
    explicit Reader(QString &error)
        : m_error(error)
    { }

    bool ok() const { return m_error.isEmpty(); }
    void fail(const QString &text)
    {
        // A failed read yields default values that can trip later checks, so the first message is
        // the one that names the cause.
        if (m_error.isEmpty())
            m_error = text;
    }

    QJsonValue member(const QJsonObject &o, const QString &path, const QString &name,
                      QJsonValue::Type type)
    {
        const QString where = path.isEmpty() ? name : path + '.' + name;
        const QJsonValue v = o.value(name);
        if (v.isUndefined())
            fail(where + " is missing");
        else if (v.type() != type)
            fail(where + " must be " + typeName(type));
        // Returned even when the type is wrong: toString(), toObject() and the like then give
        // their defaults, so callers can read on without a test after each member.
        return v;
    }
    QString text(const QJsonObject &o, const QString &path, const QString &name)
    {
        return member(o, path, name, QJsonValue::String).toString();
    }
    QJsonObject object(const QJsonObject &o, const QString &path, const QString &name)
    {
        return member(o, path, name, QJsonValue::Object).toObject();
    }
    // A whole number in [low, high].
    int whole(const QJsonObject &o, const QString &path, const QString &name, int low, int high)
    {
        return steps(o, path, name, 1, low, high);
    }
    // A number in 1/perDegree steps, as that many steps, in [low, high] steps.
    int steps(const QJsonObject &o, const QString &path, const QString &name, int perDegree,
              int low, int high)
    {
        const double v = member(o, path, name, QJsonValue::Double).toDouble() * perDegree;
        const double rounded = std::round(v);
        const QString where = path.isEmpty() ? name : path + '.' + name;
        // Gives 0 after a fault in an earlier member too, so a 0 means nothing until ok() has been
        // asked.
        if (!ok())
            return 0;
        // The tolerance absorbs binary rounding in the product: 25.3 × 10 counts as 253, while
        // 25.35 × 10 is half a step off and is refused. The range test must come before the cast
        // below, as casting a double that does not fit an int is undefined.
        if (std::fabs(v - rounded) > 1e-6 || rounded < low || rounded > high) {
            fail(where + " must be "
                 + (perDegree == 1
                        ? QString("a whole number")
                        : "in steps of " + decimalText(1, perDegree == 100 ? 2 : 1, false))
                 + " from " + QString::number(low / double(perDegree)) + " to "
                 + QString::number(high / double(perDegree)));
            return 0;
        }
        return static_cast<int>(rounded);
    }

private:
    static QString typeName(QJsonValue::Type type)
    {
        switch (type) {
        case QJsonValue::String:
            return "a string";
        case QJsonValue::Double:
            return "a number";
        case QJsonValue::Bool:
            return "true or false";
        case QJsonValue::Array:
            return "an array";
        // Object is the one remaining type that the reads here ask for.
        default:
            return "an object";
        }
    }

    QString &m_error;
};

std::optional<std::uint16_t> entryValue(std::uint16_t address, const QString &name)
{
    const catalogue::Register *row = catalogue::tkv40().byAddress(address);
    const catalogue::ListEntry *entry = row ? row->entryForName(name.toStdString()) : nullptr;
    if (!entry)
        return std::nullopt;
    return entry->value;
}

catalogue::ModuleLine readLine(Reader &in, const QJsonObject &o)
{
    const QJsonObject line = in.object(o, {}, "line");
    catalogue::ModuleLine l;
    // The range is wide on purpose of the lookup below: 9601 passes here and is then refused by a
    // message that names the rate.
    const int baud = in.whole(line, "line", "baud", 1, 10'000'000);
    const QString parity = in.text(line, "line", "parity");
    const QString stop = in.text(line, "line", "stop_bits");
    // Without this stop, a missing member would be looked up as rate 0 or an empty name.
    // parseRecord drops the default line returned here.
    if (!in.ok())
        return l;
    const auto rate = catalogue::rateIndex(baud);
    const auto p = entryValue(reg::Parity, parity);
    const auto s = entryValue(reg::StopBits, stop);
    if (!rate)
        in.fail("line.baud " + QString::number(baud) + " is none of the module's rates");
    else if (!p)
        in.fail("line.parity must be none, odd or even, not '" + parity + "'");
    else if (!s)
        in.fail("line.stop_bits must be 1, 1.5 or 2, not '" + stop + "'");
    else
        l = {static_cast<std::uint16_t>(*rate), *p, *s};
    return l;
}

// A reading and its error, the error checked against reading − reference.
int readReading(Reader &in, const QJsonObject &point, const QString &path, const QString &name,
                int reference, bool *measured)
{
    const QJsonObject o = in.object(point, path, name);
    const QString where = path + '.' + name;
    const int reading = in.steps(o, where, "reading", 10, -32768, 32767);
    const int error = in.steps(o, where, "error", 100, -1'000'000, 1'000'000);
    // as_left has no such member, so its caller passes null and nothing is required.
    if (measured)
        *measured = in.member(o, where, "measured", QJsonValue::Bool).toBool();
    // Both sides are whole hundredths: reading 253 and reference 2500 give 30, so an error of 0.3
    // passes and 0.2 is refused.
    if (in.ok() && error != reading * 10 - reference)
        in.fail(where + ".error is " + decimalText(error, 2, false) + ", not reading − reference "
                + decimalText(reading * 10 - reference, 2, false));
    return reading;
}

std::vector<PointRecord> readPoints(Reader &in, const QJsonObject &o)
{
    std::vector<PointRecord> points;
    const QJsonArray array = in.member(o, {}, "points", QJsonValue::Array).toArray();
    // A missing or mistyped array has already failed and reads as empty, so it keeps its first
    // message and skips the loop.
    if (in.ok() && (array.isEmpty() || array.size() > MaxPoints))
        in.fail("points must hold 1 to " + QString::number(MaxPoints) + " points, not "
                + QString::number(array.size()));
    for (qsizetype i = 0; i < array.size() && in.ok(); ++i) {
        const QString path = QStringLiteral("points[%1]").arg(i);
        if (!array.at(i).isObject()) {
            in.fail(path + " must be an object");
            break;
        }
        const QJsonObject p = array.at(i).toObject();
        PointRecord point;
        point.reference = in.steps(p, path, "reference", 100, -1'000'000, 1'000'000);
        point.asFound
            = readReading(in, p, path, "as_found", point.reference, &point.asFoundMeasured);
        point.asLeft = readReading(in, p, path, "as_left", point.reference, nullptr);
        // A faulty point is added as well, but the loop then ends and parseRecord discards the
        // list.
        points.push_back(point);
    }
    return points;
}

} // namespace

// The errors need no comparison, as they follow from the fields compared here.
bool PointRecord::operator==(const PointRecord &o) const
{
    return reference == o.reference && asFound == o.asFound && asFoundMeasured == o.asFoundMeasured
        && asLeft == o.asLeft;
}

// Covers the same fields that toJson writes and parseRecord reads; a new field belongs in all
// three.
bool CalibrationRecord::operator==(const CalibrationRecord &o) const
{
    return program == o.program && time == o.time && operatorName == o.operatorName && id == o.id
        && station == o.station && line == o.line && offsetBefore == o.offsetBefore
        && offsetAfter == o.offsetAfter && points == o.points;
}

QJsonObject toJson(const CalibrationRecord &r)
{
    QJsonArray points;
    for (const PointRecord &p : r.points)
        points.append(pointJson(p));
    // The order of members here has no effect on the file or its hash, because canonicalJson sorts
    // them.
    return {{"format", RecordFormat},
            {"version", RecordVersion},
            {"program", r.program},
            {"time", r.time},
            {"operator", r.operatorName},
            {"id", int(r.id)},
            {"station", r.station},
            {"line", lineJson(r.line)},
            {"offset",
             QJsonObject {{"before", degrees(r.offsetBefore, 10)},
                          {"after", degrees(r.offsetAfter, 10)}}},
            {"points", points}};
}

QByteArray canonicalText(const CalibrationRecord &record)
{
    return canonicalJson(toJson(record));
}

QString sha256Hex(const CalibrationRecord &record)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(canonicalText(record), QCryptographicHash::Sha256).toHex());
}

RecordParse parseRecord(const QByteArray &text)
{
    RecordParse result;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        result.error = parseError.errorString() + " at byte " + QString::number(parseError.offset);
        return result;
    }
    if (!doc.isObject()) {
        result.error = "not a JSON object";
        return result;
    }
    const QJsonObject o = doc.object();
    // From here on, each fail() sets the reason that is returned.
    Reader in(result.error);
    const QString format = in.text(o, {}, "format");
    // Format and version are settled first, so a text of another kind is refused for that and not
    // for some member it lacks. If format itself is missing, the reads go on but the first message
    // stays.
    if (in.ok() && format != RecordFormat) {
        in.fail("format is '" + format + "', not " + RecordFormat);
        return result;
    }
    const int version = in.whole(o, {}, "version", 0, 1'000'000);
    if (in.ok() && version != RecordVersion) {
        in.fail("version " + QString::number(version) + " is not "
                + QString::number(RecordVersion));
        return result;
    }
    // byAddress gives null for an unknown address, so this and the station below rely on the table
    // having both rows. The row's limits are raw steps: -128 to 127 allows -12.8 to 12.7 degrees.
    const catalogue::Register &offset = *catalogue::tkv40().byAddress(reg::Offset);
    CalibrationRecord r;
    r.program = in.text(o, {}, "program");
    r.time = in.text(o, {}, "time");
    r.operatorName = in.text(o, {}, "operator");
    r.id = static_cast<std::uint16_t>(in.whole(o, {}, "id", 0, 0xFFFF));
    const catalogue::Register &station = *catalogue::tkv40().byAddress(reg::Station);
    r.station = in.whole(o, {}, "station", station.min, station.max);
    r.line = readLine(in, o);
    const QJsonObject offsets = in.object(o, {}, "offset");
    r.offsetBefore = in.steps(offsets, "offset", "before", 10, offset.min, offset.max);
    r.offsetAfter = in.steps(offsets, "offset", "after", 10, offset.min, offset.max);
    r.points = readPoints(in, o);
    // Any fault leaves record empty, so exactly one of record and error is filled.
    if (in.ok())
        result.record = r;
    return result;
}

QString tenthsText(int tenths, bool plus)
{
    return decimalText(tenths, 1, plus);
}

// 2500 is a whole number of tenths and becomes "25.0", while 2505 keeps both decimals. The
// remainder test holds below zero too: -30 gives "-0.3".
QString hundredthsText(int hundredths, bool plus)
{
    if (hundredths % 10 == 0)
        return decimalText(hundredths / 10, 1, plus);
    return decimalText(hundredths, 2, plus);
}

} // namespace tkv::calibration
