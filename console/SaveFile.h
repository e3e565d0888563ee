#pragma once

// Writing a file the user chose to save: all of it or nothing, so a failed save never leaves a
// half-written file in place of the one that was there.

#include <QByteArray>
#include <QString>

namespace tkv {

// Writes bytes to path, replacing what is there. Empty on success, otherwise the reason.
QString saveFile(const QString &path, const QByteArray &bytes);

} // namespace tkv
