/*
 * Reads files, folders and links of the system below a chosen root, and answers failure with an
 * empty value instead of an error. Callers pass absolute system paths; the root is put in front
 * for each access and taken off again from resolved paths.
 */
#include "client/diagnosis/SystemFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tkv::client {

QString SystemFiles::canonical(const QString &systemPath) const
{
    const QString path = QFileInfo(at(systemPath)).canonicalFilePath();
    // A link that leads out of the root counts as absent. With root /tmp/t, /tmp/t/dev/ttyUSB0
    // becomes /dev/ttyUSB0.
    if (path.isEmpty() || !path.startsWith(m_root))
        return {};
    return path.mid(m_root.size());
}

QString SystemFiles::readTrimmed(const QString &systemPath) const
{
    return QString::fromUtf8(read(systemPath)).trimmed();
}

QByteArray SystemFiles::read(const QString &systemPath, qint64 maxBytes) const
{
    // Without waiting for a writer: a FIFO or a device put where a file belongs (a lock folder
    // is open to every user) is passed over, never opened to wait on.
    const int fd = ::open(QFile::encodeName(at(systemPath)).constData(),
                          O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat st
    {
    };
    QByteArray text;
    // The check is made on the open descriptor, so the file tested is the one that is read.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // Sized by the limit and cut afterwards, because files in /proc report a size of 0.
        text.resize(maxBytes);
        qint64 got = 0;
        while (got < maxBytes) {
            const ssize_t n = ::read(fd, text.data() + got, std::size_t(maxBytes - got));
            if (n < 0 && errno == EINTR)
                continue;
            // An error in the middle keeps the bytes read so far.
            if (n <= 0)
                break;
            got += n;
        }
        text.resize(got);
    }
    ::close(fd);
    return text;
}

QStringList SystemFiles::entries(const QString &systemDir) const
{
    // QDir::System is needed for device nodes and for links with no target file, such as the
    // socket and pipe entries in /proc/PID/fd.
    return QDir(at(systemDir))
        .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QString SystemFiles::linkText(const QString &systemPath) const
{
    char target[4096];
    const ssize_t n
        = ::readlink(QFile::encodeName(at(systemPath)).constData(), target, sizeof target - 1);
    // readlink adds no terminating zero, so the length comes from n.
    return n > 0 ? QFile::decodeName(QByteArray(target, int(n))) : QString();
}

bool SystemFiles::exists(const QString &systemPath) const
{
    return QFileInfo::exists(at(systemPath));
}

} // namespace tkv::client
