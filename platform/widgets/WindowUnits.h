#pragma once

// Units and fonts shared by the program's windows: positions and sizes are kept in twips
// (1/1440 inch), texts in 宋体 (SimSun) with its Chinese character set.

#include <QFont>

namespace tkv {

// Pixels for a length in twips on a screen of logicalDpi dots per inch, rounded to the nearest
// pixel: at 96 dpi 15 twips make one pixel.
int twipsToPixels(int twips, int logicalDpi);

// 宋体 at pointSize points. Where SimSun is not installed the nearest installed Chinese font
// stands in (WenQuanYi Zen Hei, Noto Sans CJK SC, ...), so the texts of the windows never show
// as empty boxes.
QFont simSunFont(double pointSize, bool bold = false);

} // namespace tkv
