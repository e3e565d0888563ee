#include "ModOpenFile.h"

#include <QDir>

namespace ModOpenFile {

void ShellOpen(tkv::Shell &shell, const QString &file, const QString &directory, int show)
{
    static_cast<void>(show);
    // A relative document name is looked up in the given directory; a web address is passed on
    // unchanged.
    if (!directory.isEmpty() && !file.contains(QLatin1String("://")) && QDir::isRelativePath(file))
        shell.open(QDir(directory).filePath(file));
    else
        shell.open(file);
}

} // namespace ModOpenFile
