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

} // namespace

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
