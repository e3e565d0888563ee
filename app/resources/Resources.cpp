/*
 * Looks both pictures up by resource path, without loading or decoding them.
 */
#include "Resources.h"

#include <QFile>

namespace tkv {

bool picturesAvailable()
{
    return QFile::exists(QStringLiteral(":/tkv40/splash.jpg"))
        && QFile::exists(QStringLiteral(":/tkv40/icon.png"));
}

} // namespace tkv
