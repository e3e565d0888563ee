/*
 * Writes results to a text stream as compact JSON, CSV rows or aligned lines, each ended by a line
 * break.
 */
#include "Output.h"

#include <QJsonDocument>

namespace tkv::ctl {

void printJson(QTextStream &out, const QJsonObject &object)
{
    out << QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) << '\n';
}

void printCsvRow(QTextStream &out, const QStringList &fields)
{
    QStringList quoted;
    for (QString f : fields) {
        if (f.contains(',') || f.contains('"') || f.contains('\n')) {
            f.replace('"', QStringLiteral("\"\""));
            f = '"' + f + '"';
        }
        quoted << f;
    }
    out << quoted.join(',') << '\n';
}

void HumanTable::print(QTextStream &out) const
{
    qsizetype width = 0;
    for (const auto &row : m_rows)
        width = std::max(width, row.first.size());
    // The width leaves room for the colon and one space: with "verdict" as the longest key, values
    // start after 9 characters.
    for (const auto &row : m_rows)
        out << (row.first + ':').leftJustified(width + 2) << row.second << '\n';
}

} // namespace tkv::ctl
