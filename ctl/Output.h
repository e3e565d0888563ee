#pragma once

// How results are printed: one JSON object, comma-separated rows, or aligned "key: value"
// lines for people.

#include <QJsonObject>
#include <QStringList>
#include <QTextStream>

namespace tkv::ctl {

// The object on one line.
void printJson(QTextStream &out, const QJsonObject &object);

// One CSV row: fields with a comma, a quote or a line break are quoted, quotes doubled.
void printCsvRow(QTextStream &out, const QStringList &fields);

// "key:   value" lines, the values lined up after the longest key.
class HumanTable
{
public:
    void add(const QString &key, const QString &value) { m_rows.append({key, value}); }
    void print(QTextStream &out) const;

private:
    QList<QPair<QString, QString>> m_rows;
};

} // namespace tkv::ctl
