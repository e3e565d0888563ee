#pragma once

// Messages that quote what the user typed stay one line whatever was typed.

#include <QString>

namespace tkv {

// text with every control character (a line break, a tab, …) shown as \xNN.
inline QString oneLine(const QString &text)
{
    QString line;
    line.reserve(text.size());
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            line += QStringLiteral("\\x")
                + QString::number(c.unicode(), 16).rightJustified(2, QLatin1Char('0')).toUpper();
        else
            line += c;
    }
    return line;
}

} // namespace tkv
