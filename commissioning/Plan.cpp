/*
 * Reads the two ways of saying which modules get which stations: a CSV plan, which fills the rows,
 * and a FROM-TO range, which fills first and last. Both return either a plan or a one-line error,
 * stopping at the first problem. Both check stations through parseStation, whose limits come from
 * the catalogue, as do those named in the messages.
 */
#include "Plan.h"

#include "Catalogue.h"
#include "Csv.h"

#include <QRegularExpression>

namespace tkv::commissioning {

namespace {

// The row is dereferenced unchecked, so the catalogue must keep a station register.
const catalogue::Register &stationRow()
{
    return *catalogue::tkv40().byAddress(catalogue::reg::Station);
}

// The patterns decide the form, so signs and inner spaces are refused before any conversion; 32769
// and 0x8001 give the same ID. Five digits reach 99999, hence the range check after it. When
// neither pattern matches, ok is still false.
std::optional<std::uint16_t> parseId(const QString &text)
{
    static const QRegularExpression decimal(QStringLiteral("^[0-9]{1,5}$"));
    static const QRegularExpression hex(QStringLiteral("^0[xX][0-9a-fA-F]{1,4}$"));
    bool ok = false;
    uint value = 0;
    if (decimal.match(text).hasMatch())
        value = text.toUInt(&ok, 10);
    else if (hex.match(text).hasMatch())
        value = text.mid(2).toUInt(&ok, 16);
    if (!ok || value > 0xFFFF)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// With at most three digits the conversion cannot overflow; the register's own range then decides.
std::optional<int> parseStation(const QString &text)
{
    static const QRegularExpression decimal(QStringLiteral("^[0-9]{1,3}$"));
    if (!decimal.match(text).hasMatch())
        return std::nullopt;
    const int value = text.toInt();
    if (!stationRow().accepts(value))
        return std::nullopt;
    return value;
}

QString stationRange()
{
    return QString::number(stationRow().min) + " to " + QString::number(stationRow().max);
}

bool isHeading(const QStringList &fields)
{
    return fields.size() == 3 && fields[0].trimmed().compare("id", Qt::CaseInsensitive) == 0
        && fields[1].trimmed().compare("station", Qt::CaseInsensitive) == 0
        && fields[2].trimmed().compare("tag", Qt::CaseInsensitive) == 0;
}

// One row of the plan; a reason when it is none.
std::optional<PlanRow> parseRow(const QString &line, int number, QString &why)
{
    const std::optional<QStringList> fields = splitCsvLine(line);
    if (!fields) {
        why = "a quote is not closed, or stands inside a field";
        return std::nullopt;
    }
    // A tag with a comma in it must be quoted, or it counts as a fourth field and the row is
    // refused.
    if (fields->size() != 3) {
        why = "has " + QString::number(fields->size()) + " fields, not 3 (id,station,tag)";
        return std::nullopt;
    }
    PlanRow row;
    row.line = number;
    const QString id = fields->at(0).trimmed();
    const QString station = fields->at(1).trimmed();
    const auto parsedId = parseId(id);
    if (!parsedId) {
        why = "the ID must be 0 to 65535, in decimal or as 0x and hexadecimal, not '" + id + "'";
        return std::nullopt;
    }
    const auto parsedStation = parseStation(station);
    if (!parsedStation) {
        why = "the station must be " + stationRange() + ", not '" + station + "'";
        return std::nullopt;
    }
    row.id = *parsedId;
    row.station = *parsedStation;
    row.tag = fields->at(2).trimmed();
    return row;
}

} // namespace

// The pointer is into rows and holds only until rows changes; parsePlan is done with it before
// adding the next row.
const PlanRow *Plan::rowFor(std::uint16_t id) const
{
    for (const PlanRow &row : rows) {
        if (row.id == id)
            return &row;
    }
    return nullptr;
}

// The hexadecimal is padded to four digits: 10 gives "ID 10 (0x000A)".
QString idText(std::uint16_t id)
{
    return "ID " + QString::number(id) + " (0x"
        + QString::number(id, 16).rightJustified(4, '0').toUpper() + ")";
}

PlanParse parsePlan(const QByteArray &text, const QString &name)
{
    PlanParse result;
    Plan plan;
    const QStringList lines = csvLines(text).lines;
    bool first = true;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Counted over all lines, blank ones and # lines included, so that the number in a message
        // is the one an editor shows.
        const int number = int(i) + 1;
        const QString line = lines[i];
        if (line.trimmed().isEmpty() || line.trimmed().startsWith('#'))
            continue;
        // Only the first line that is neither blank nor a # line may be a heading; further down
        // the same words fail as a bad ID. If that first line does not split, it goes on to
        // parseRow, which gives the reason.
        if (first) {
            first = false;
            const auto fields = splitCsvLine(line);
            if (fields && isHeading(*fields))
                continue;
        }
        QString why;
        const std::optional<PlanRow> row = parseRow(line, number, why);
        if (!row) {
            result.error = name + " line " + QString::number(number) + ": " + why;
            return result;
        }
        // IDs are compared as numbers, so 10 and 0x0A on two lines count as the same module.
        if (const PlanRow *earlier = plan.rowFor(row->id)) {
            result.error = name + ": " + idText(row->id) + " is on line "
                + QString::number(earlier->line) + " and on line " + QString::number(number)
                + "; a plan may name an ID once";
            return result;
        }
        plan.rows.push_back(*row);
    }
    if (plan.rows.empty()) {
        result.error = name + ": no module in the plan (rows of id,station,tag)";
        return result;
    }
    result.plan = plan;
    return result;
}

// Splits at the first dash: "1-40" gives 1 and 40, "7-7" a single station, and "1-2-3" is refused
// because "2-3" is no station.
PlanParse parseAssign(const QString &text)
{
    PlanParse result;
    const qsizetype dash = text.indexOf('-');
    const auto first = parseStation(text.left(dash).trimmed());
    const auto last = parseStation(text.mid(dash + 1).trimmed());
    // The dash needs its own test: without one, left(-1) and mid(0) both give the whole text, and
    // "5" would pass as 5 to 5.
    if (dash < 0 || !first || !last || *first > *last) {
        result.error = "--assign takes FROM-TO, stations " + stationRange()
            + " with FROM not above TO, not '" + text + "'";
        return result;
    }
    Plan plan;
    plan.first = *first;
    plan.last = *last;
    result.plan = plan;
    return result;
}

} // namespace tkv::commissioning
