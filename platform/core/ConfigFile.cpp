#include "ConfigFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cerrno>
#include <cstdio>

#ifdef Q_OS_UNIX
#include "RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tkv {

namespace {

QString sizeText(qint64 bytes)
{
    return bytes % 1024 == 0 ? QStringLiteral("%1 KiB").arg(bytes / 1024)
                             : QStringLiteral("%1 bytes").arg(bytes);
}

ConfigFileRead refused(const QString &reason)
{
    ConfigFileRead result;
    result.outcome = ConfigFileRead::Refused;
    result.reason = reason;
    return result;
}

// The text of a file's bytes, read up to one byte past maxBytes.
ConfigFileRead decodedText(const QByteArray &bytes, qint64 maxBytes)
{
    if (bytes.size() > maxBytes)
        return refused(QStringLiteral("larger than ") + sizeText(maxBytes));
    if (bytes.contains('\0'))
        return refused(QStringLiteral("binary: it holds a NUL byte"));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return refused(QStringLiteral("binary: not valid UTF-8"));
    ConfigFileRead result;
    result.outcome = ConfigFileRead::Read;
    result.text = std::move(text);
    return result;
}

#ifdef Q_OS_UNIX
// Why a folder's status makes it no private folder of this user's; empty when it is one.
QString notPrivate(const struct stat &st)
{
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("its folder is a symbolic link");
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("its folder is not a folder");
    if (st.st_uid != ::geteuid())
        return QStringLiteral("its folder belongs to another user (uid %1)").arg(st.st_uid);
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("its folder may be written by other users");
    return {};
}

// The open folder of path when it is private to this user (no link, this user's, writable by
// no other); -1 with outcome Missing or Refused otherwise.
int openPrivateFolder(const QByteArray &path, ConfigFileRead &outcome)
{
    struct stat st
    {
    };
    if (::lstat(path.constData(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR && errno != EACCES)
            outcome = refused(errnoText(errno));
        return -1;
    }
    if (const QString why = notPrivate(st); !why.isEmpty()) {
        outcome = refused(why);
        return -1;
    }
    // Opened without following a link and looked at again: what was checked is what is read.
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        outcome = refused(QStringLiteral("its folder cannot be opened: ") + errnoText(errno));
        return -1;
    }
    struct stat opened
    {
    };
    QString why = ::fstat(fd, &opened) == 0 ? notPrivate(opened)
                                            : QStringLiteral("its folder changed while opened");
    if (why.isEmpty() && (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino))
        why = QStringLiteral("its folder changed while opened");
    if (!why.isEmpty()) {
        ::close(fd);
        outcome = refused(why);
        return -1;
    }
    return fd;
}

// Reads name in the open folder folderFd: a regular file, not a link, of at most maxBytes.
ConfigFileRead readInFolder(int folderFd, const QByteArray &name, qint64 maxBytes)
{
    const int fd = ::openat(folderFd, name.constData(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return {};
        if (errno == ELOOP)
            return refused(QStringLiteral("a symbolic link, not a regular file"));
        return refused(QStringLiteral("cannot be read: ") + errnoText(errno));
    }
    struct stat st
    {
    };
    QByteArray bytes;
    ConfigFileRead result;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        result = refused(fileKindText(st.st_mode) + QStringLiteral(", not a regular file"));
    else if (st.st_size > maxBytes)
        result = refused(QStringLiteral("larger than ") + sizeText(maxBytes));
    else if (!readAtMost(fd, maxBytes + 1, bytes))
        result = refused(QStringLiteral("cannot be read: ") + errnoText(errno));
    else
        result = decodedText(bytes, maxBytes);
    ::close(fd);
    return result;
}
#endif

} // namespace

ConfigFileRead readPrivateFile(const QString &folder, const QString &name, qint64 maxBytes)
{
#ifdef Q_OS_UNIX
    ConfigFileRead outcome;
    const int folderFd = openPrivateFolder(QFile::encodeName(folder), outcome);
    if (folderFd < 0)
        return outcome;
    ConfigFileRead result = readInFolder(folderFd, QFile::encodeName(name), maxBytes);
    ::close(folderFd);
    return result;
#else
    Q_UNUSED(folder);
    Q_UNUSED(name);
    Q_UNUSED(maxBytes);
    return {};
#endif
}

ConfigFileRead readConfigFile(const QString &path, qint64 maxBytes)
{
    QByteArray bytes;
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(path);
    // Looked at before it is opened: only a regular file is ever opened.
    struct stat st
    {
    };
    if (::stat(native.constData(), &st) != 0) {
        // Nothing there, or a folder on the way that the user may not enter (another user's
        // home): no file of the user's.
        if (errno == ENOENT || errno == ENOTDIR || errno == EACCES)
            return {};
        return refused(errnoText(errno));
    }
    if (!S_ISREG(st.st_mode))
        return refused(fileKindText(st.st_mode) + QStringLiteral(", not a regular file"));
    if (st.st_size > maxBytes)
        return refused(QStringLiteral("larger than ") + sizeText(maxBytes));
    // Non-blocking and checked again once open, in case something else took its place.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return refused(QStringLiteral("cannot be read: ") + errnoText(errno));
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const bool read = regular && readAtMost(fd, maxBytes + 1, bytes);
    const int readError = errno;
    ::close(fd);
    if (!regular)
        return refused(QStringLiteral("changed while being opened"));
    if (!read)
        return refused(QStringLiteral("cannot be read: ") + errnoText(readError));
#else
    QFile file(path);
    if (!file.exists())
        return {};
    if (!QFileInfo(path).isFile())
        return refused(QStringLiteral("not a regular file"));
    if (!file.open(QIODevice::ReadOnly))
        return refused(QStringLiteral("cannot be read: ") + file.errorString());
    bytes = file.read(maxBytes + 1);
#endif
    return decodedText(bytes, maxBytes);
}

ConfigFileRead checkConfigFile(const QString &path, qint64 maxBytes)
{
    ConfigFileRead result = readConfigFile(path, maxBytes);
    result.text.clear();
    return result;
}

void reportIgnoredConfigFile(const QString &path, const QString &reason)
{
    const QString program = QCoreApplication::instance()
        ? QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName()
        : QStringLiteral("tkv40");
    const QByteArray line = (program + QStringLiteral(": ignored ") + path + QStringLiteral(": ")
                             + reason + QStringLiteral("; using the defaults\n"))
                                .toLocal8Bit();
    std::fputs(line.constData(), stderr);
    std::fflush(stderr);
}

} // namespace tkv
