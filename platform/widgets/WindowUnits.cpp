#include "WindowUnits.h"

#include <QStringList>

#include <cmath>

namespace tkv {

int twipsToPixels(int twips, int logicalDpi)
{
    // 1440 twips make an inch, and an inch makes logicalDpi pixels.
    return int(std::lround(double(twips) * logicalDpi / 1440.0));
}

QFont simSunFont(double pointSize, bool bold)
{
    QFont font;
    // The font matcher takes the first family of the list that is installed; the rest are the
    // Chinese fonts that Linux desktops commonly carry.
    font.setFamilies(
        QStringList {QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("NSimSun"),
                     QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("Noto Sans CJK SC"),
                     QStringLiteral("Noto Serif CJK SC"), QStringLiteral("AR PL UMing CN")});
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

} // namespace tkv
