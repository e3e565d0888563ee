#pragma once

// Comma-separated values as RFC 4180 has them, one record a line: a field with a comma or a
// quote is quoted, a quote inside doubled; a line break inside a field is written as a space.
// Lines end with \n; a \r before it is dropped.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace tkv::commissioning {

// The fields of one line (without its line break); nothing when a quoted field is not closed
// or a quote stands inside an unquoted field.
std::optional<QStringList> splitCsvLine(const QString &line);

// The line of fields, quoted where needed, with its \n.
QByteArray csvLine(const QStringList &fields);

// The text's lines: split at \n, a \r before it dropped. complete is false when the last line
// has no \n of its own (a line cut off mid-write); that line is still among the lines.
struct CsvLines
{
    QStringList lines;
    bool complete = true;
};
CsvLines csvLines(const QByteArray &text);

} // namespace tkv::commissioning
