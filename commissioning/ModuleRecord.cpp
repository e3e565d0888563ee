/*
 * Turns module records into log lines and JSON, and reads the log back. The column list built from
 * the catalogue is shared by the heading, the record writer and the reader, so the three agree on
 * order and count. LogFile reads and checks the whole log on opening, and from that settles what
 * has to go before the first record appended.
 */
#include "ModuleRecord.h"

#include "Csv.h"
#include "ValueText.h"

#include <QJsonArray>

#include <unistd.h>

namespace tkv::commissioning {

namespace {

using catalogue::Register;

// The number of parameter columns depends on the catalogue, so the reader finds the result by
// counting back from the end of the line.
constexpr int FixedColumnsAfter = 3; // result, failed, note

// The parameters the log has a column of: every readable register but the commands, the ID
// and the station, which have columns of their own.
std::vector<const Register *> valueColumns(const catalogue::Catalogue &c)
{
    std::vector<const Register *> rows;
    for (const Register &r : c.registers()) {
        if (r.readable && !r.isCommand && r.address != catalogue::reg::Id
            && r.address != catalogue::reg::Station)
            rows.push_back(&r);
    }
    return rows;
}

QString lineText(const std::optional<catalogue::ModuleLine> &line, const catalogue::Catalogue &c)
{
    if (!line)
        return {};
    return QString::fromStdString(catalogue::lineName(*line, c).value_or(""));
}

// A value with no list entry, or an address with no row, comes out as the bare number instead of
// being lost.
QJsonValue entryJson(const catalogue::Catalogue &c, std::uint16_t address, std::uint16_t value)
{
    const Register *row = c.byAddress(address);
    const catalogue::ListEntry *entry = row ? row->entryForValue(value) : nullptr;
    return entry ? QJsonValue(QString::fromUtf8(entry->name)) : QJsonValue(value);
}

// The order of the cases matters: a sensor fault is null before its raw value could pass for a
// reading, and a baud index becomes its rate as a number before the list case could give a name.
// Other values are divided by their scale, so raw 250 at scale 10 gives 25.
QJsonValue valueJson(const Register &r, std::int32_t raw)
{
    if (catalogue::isSensorFault(r, raw))
        return QJsonValue::Null;
    if (r.address == catalogue::reg::Baud && raw >= 0
        && std::size_t(raw) < catalogue::moduleRates().size())
        return catalogue::moduleRates()[std::size_t(raw)];
    if (r.isList()) {
        const catalogue::ListEntry *e = r.entryForValue(raw);
        return e ? QJsonValue(QString::fromUtf8(e->name)) : QJsonValue(raw);
    }
    return r.scale == 1 ? QJsonValue(raw) : QJsonValue(double(raw) / r.scale);
}

// Decodes only what LoggedResult holds; the parameter values are not checked. A wrong field count,
// an ID that is no decimal number up to 65535, or a result other than PASS or FAIL makes the line
// no record.
std::optional<LoggedResult> parseRecordLine(const QString &line, int number, int columns)
{
    const std::optional<QStringList> fields = splitCsvLine(line);
    if (!fields || fields->size() != columns)
        return std::nullopt;
    bool ok = false;
    const uint id = fields->at(1).toUInt(&ok, 10);
    const QString result = fields->at(columns - FixedColumnsAfter);
    if (!ok || id > 0xFFFF || (result != "PASS" && result != "FAIL"))
        return std::nullopt;
    LoggedResult r;
    r.time = fields->at(0);
    r.id = static_cast<std::uint16_t>(id);
    r.tag = fields->at(2);
    // An empty station is normal for a module that was not found again, so a failed conversion
    // leaves it unset and keeps the record.
    const int station = fields->at(3).toInt(&ok, 10);
    if (ok)
        r.station = station;
    r.pass = result == "PASS";
    r.line = number;
    return r;
}

} // namespace

// A field added to the record has to be added here too, or records differing only in it compare
// equal.
bool ModuleRecord::operator==(const ModuleRecord &o) const
{
    return time == o.time && id == o.id && tag == o.tag && station == o.station && line == o.line
        && values == o.values && pass == o.pass && failed == o.failed && note == o.note;
}

// parseRecordLine goes by position: ID, tag and station at 1, 2 and 3, the result third from the
// end. Moving a column means changing it and logLine as well.
QStringList logColumns(const catalogue::Catalogue &c)
{
    QStringList columns {"time", "id", "tag", "station", "line"};
    for (const Register *r : valueColumns(c))
        columns << QString::fromUtf8(r->key);
    return columns << "result"
                   << "failed"
                   << "note";
}

QByteArray logHeading(const catalogue::Catalogue &c)
{
    return csvLine(logColumns(c));
}

QByteArray logLine(const ModuleRecord &r, const catalogue::Catalogue &c)
{
    QStringList fields {r.time, QString::number(r.id), r.tag,
                        r.station ? QString::number(*r.station) : QString(), lineText(r.line, c)};
    for (const Register *row : valueColumns(c)) {
        const auto it = r.values.find(row->address);
        // A value that was not read still gets its empty field; without it the later fields would
        // shift and the field count would be wrong on reading back.
        fields << (it == r.values.end()
                       ? QString()
                       : QString::fromStdString(catalogue::plainText(*row, it->second)));
    }
    fields << (r.pass ? "PASS" : "FAIL") << r.failed.join(' ') << r.note;
    return csvLine(fields);
}

QJsonObject toJson(const ModuleRecord &r, const catalogue::Catalogue &c)
{
    QJsonObject values;
    for (const auto &[address, raw] : r.values) {
        // Addresses the catalogue does not know are left out, as there is no key to file them
        // under.
        if (const Register *row = c.byAddress(address))
            values[QString::fromUtf8(row->key)] = valueJson(*row, raw);
    }
    QJsonValue line = QJsonValue::Null;
    if (r.line) {
        const auto &rates = catalogue::moduleRates();
        line
            = QJsonObject {{"baud",
                            r.line->baudIndex < rates.size() ? QJsonValue(rates[r.line->baudIndex])
                                                             : QJsonValue(r.line->baudIndex)},
                           {"parity", entryJson(c, catalogue::reg::Parity, r.line->parity)},
                           {"stop_bits", entryJson(c, catalogue::reg::StopBits, r.line->stopBits)}};
    }
    return {{"time", r.time},
            {"id", int(r.id)},
            {"tag", r.tag},
            {"station", r.station ? QJsonValue(*r.station) : QJsonValue()},
            {"line", line},
            {"values", values},
            {"result", r.pass ? "PASS" : "FAIL"},
            {"failed", QJsonArray::fromStringList(r.failed)},
            {"note", r.note}};
}

// An empty text returns with no error, so a new file is accepted. Otherwise the heading must match
// in every column and in order, since the records are read by position.
LogRead readLog(const QByteArray &text, const catalogue::Catalogue &c)
{
    LogRead read;
    const CsvLines lines = csvLines(text);
    if (lines.lines.isEmpty())
        return read;
    const QStringList columns = logColumns(c);
    const auto heading = splitCsvLine(lines.lines.front());
    if (!heading || *heading != columns) {
        read.error = "its heading is not that of a commissioning log of this tool ("
            + columns.join(',') + ")";
        return read;
    }
    read.torn = !lines.complete;
    for (qsizetype i = 1; i < lines.lines.size(); ++i) {
        // The cut-off line is skipped without trying to parse it: one cut inside the note already
        // has all its commas and would pass as a whole record.
        if (read.torn && i == lines.lines.size() - 1) {
            ++read.skipped;
            break;
        }
        if (auto r = parseRecordLine(lines.lines[i], int(i) + 1, int(columns.size())))
            read.records.push_back(*r);
        else
            ++read.skipped;
    }
    return read;
}

LogFile::LogFile(const catalogue::Catalogue &c)
    : m_catalogue(c)
{ }

bool LogFile::open(const QString &path, QString &error)
{
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadWrite | QIODevice::Append)) {
        error = path + ": " + m_file.errorString();
        return false;
    }
    // Append mode starts at the end of the file, so reading has to go back to the start; writes
    // still go to the end.
    m_file.seek(0);
    const QByteArray text = m_file.readAll();
    m_read = readLog(text, m_catalogue);
    if (!m_read.error.isEmpty()) {
        error = path + ": " + m_read.error + "; give a log of its own";
        m_file.close();
        return false;
    }
    // The heading is only noted as missing here and goes out with the first record, so opening a
    // new log and recording nothing leaves it empty.
    m_needsHeading = text.isEmpty();
    m_needsLineBreak = !text.isEmpty() && !text.endsWith('\n');
    return true;
}

// The line break or heading still owed goes out in the same write as the record. What read()
// returns is not updated: it stays the log as it was when opened.
bool LogFile::append(const ModuleRecord &record, QString &error)
{
    QByteArray bytes;
    if (m_needsLineBreak)
        bytes += '\n';
    if (m_needsHeading)
        bytes += logHeading(m_catalogue);
    bytes += logLine(record, m_catalogue);
    // Each step carries the bytes further: write into QFile's buffer, flush to the system, fsync
    // to the disk. Only after all three does the record count as kept.
    if (m_file.write(bytes) != bytes.size() || !m_file.flush() || ::fsync(m_file.handle()) != 0) {
        error = m_file.fileName() + ": " + m_file.errorString();
        return false;
    }
    m_needsHeading = false;
    m_needsLineBreak = false;
    return true;
}

} // namespace tkv::commissioning
