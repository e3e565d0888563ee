/*
 * Cuts text into lines, splits a line into fields and writes fields back as a line. Text goes
 * through csvLines before splitCsvLine sees a line, so a quoted field cannot run over a line
 * break; csvLine keeps to that by writing breaks as spaces.
 */
#include "Csv.h"

namespace tkv::commissioning {

std::optional<QStringList> splitCsvLine(const QString &line)
{
    QStringList fields;
    QString field;
    bool quoted = false; // inside a quoted field
    // Tells a closed empty pair of quotes from a field not yet begun. After the closing quote only
    // a comma or the end of the line may follow, so "a"b is refused.
    bool wasQuoted = false; // the field so far was quoted and has been closed
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c != '"') {
                field += c;
            } else if (i + 1 < line.size() && line[i + 1] == '"') {
                field += '"';
                ++i;
            } else {
                quoted = false;
                wasQuoted = true;
            }
        } else if (c == ',') {
            fields << field;
            field.clear();
            wasQuoted = false;
        } else if (c == '"') {
            if (!field.isEmpty() || wasQuoted)
                return std::nullopt;
            quoted = true;
        } else {
            if (wasQuoted)
                return std::nullopt;
            field += c;
        }
    }
    if (quoted)
        return std::nullopt;
    // The last field has no comma after it to store it: "x," gives two fields, and an empty line
    // gives one empty field.
    fields << field;
    return fields;
}

QByteArray csvLine(const QStringList &fields)
{
    QByteArray line;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += ',';
        // One record a line: a line break in a field (a tag, a reason) is a space.
        QString f = fields[i];
        f.replace('\n', ' ').replace('\r', ' ');
        if (f.contains(',') || f.contains('"'))
            f = '"' + f.replace('"', QStringLiteral("\"\"")) + '"';
        line += f.toUtf8();
    }
    return line + '\n';
}

CsvLines csvLines(const QByteArray &text)
{
    CsvLines result;
    if (text.isEmpty())
        return result;
    result.complete = text.endsWith('\n');
    QList<QByteArray> parts = text.split('\n');
    // A text ending in \n splits with an empty part after the last break, which is no line.
    if (result.complete)
        parts.removeLast();
    for (QByteArray &part : parts) {
        if (part.endsWith('\r'))
            part.chop(1);
        result.lines << QString::fromUtf8(part);
    }
    return result;
}

} // namespace tkv::commissioning
