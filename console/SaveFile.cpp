/*
 * Bytes go to QSaveFile's temporary file, which takes path's place only at commit; a failed step
 * returns errorString.
 */
#include "SaveFile.h"

#include <QSaveFile>

namespace tkv {

QString saveFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return file.errorString();
    return QString();
}

} // namespace tkv
