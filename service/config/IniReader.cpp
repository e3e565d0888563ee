/*
 * Splits the text at line feeds and reads it in one pass, building sections in order and stamping
 * each section and entry with a line number counted from 1. Two maps from a name to the line that
 * first gave it find repeats. The first fault ends the pass, and the sections read before it stay
 * in the result, so a caller tests fault before using them.
 */
#include "IniReader.h"

#include <QStringList>

#include <map>

namespace tkv::service {

IniRead readIni(const QString &text)
{
    IniRead read;
    std::map<QString, int> sectionLines;
    std::map<QString, int> keyLines; // of the current section
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const int number = i + 1;
        QString line = lines[i].trimmed();
        // trimmed() leaves a byte order mark in place, and with it a first line of "[http]" would
        // not start with '['. The second trim takes blanks that stood behind the mark.
        if (i == 0 && line.startsWith(QChar(0xFEFF)))
            line = line.mid(1).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))
            || line.startsWith(QLatin1Char(';')))
            continue;
        const auto fault = [&](const QString &reason) {
            read.fault = IniFault {number, reason};
            return read;
        };
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']')))
                return fault(QStringLiteral("a section's name ends with ']'"));
            const QString name = line.mid(1, line.size() - 2).trimmed();
            if (name.isEmpty())
                return fault(QStringLiteral("a section without a name"));
            // emplace leaves an entry that is already there as it is, so at->second is still the
            // first line.
            const auto [at, added] = sectionLines.emplace(name, number);
            if (!added)
                return fault(QStringLiteral("section [%1] given twice (first at line %2)")
                                 .arg(name)
                                 .arg(at->second));
            read.sections.push_back(IniSection {name, number, {}});
            // Keys are unique per section only: each port section has its own path.
            keyLines.clear();
            continue;
        }
        // The first '=' divides the line, so "a = b=c" gives key a and value "b=c".
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            return fault(QStringLiteral("neither a [section] nor key = value: '%1'").arg(line));
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key.isEmpty())
            return fault(QStringLiteral("'=' without a key before it"));
        if (read.sections.empty())
            return fault(QStringLiteral("%1 outside any section").arg(key));
        IniSection &section = read.sections.back();
        const auto [at, added] = keyLines.emplace(key, number);
        if (!added)
            return fault(QStringLiteral("%1 given twice in [%2] (first at line %3)")
                             .arg(key, section.name)
                             .arg(at->second));
        if (value.isEmpty())
            return fault(QStringLiteral("%1 has no value").arg(key));
        section.entries.push_back(IniEntry {key, value, number});
    }
    return read;
}

} // namespace tkv::service
