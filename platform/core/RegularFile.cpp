/*
 * Names what a stat mode or an errno value stands for, and reads a descriptor up to a byte limit.
 */
#include "RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace tkv {

// A symbolic link is recognised only in a mode from lstat; stat follows the link.
QString fileKindText(mode_t mode)
{
    if (S_ISREG(mode))
        return QStringLiteral("a regular file");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISLNK(mode))
        return QStringLiteral("a symbolic link");
    return QStringLiteral("not a file");
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Bytes already held count toward the limit. Callers pass their maximum plus one, so an oversized
// file shows itself by that extra byte. After an error, bytes keeps what was read before it.
bool readAtMost(int fd, qint64 limit, QByteArray &bytes)
{
    char buffer[4096];
    while (bytes.size() < limit) {
        const ssize_t n = ::read(
            fd, buffer, size_t(std::min<qint64>(qint64(sizeof buffer), limit - bytes.size())));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        bytes.append(buffer, qsizetype(n));
    }
    return true;
}

} // namespace tkv
