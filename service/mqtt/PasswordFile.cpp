/*
 * Reads a password from the first line of a file and hands back either its bytes or a reason
 * naming the path. The file is opened once, and its type and mode are checked before anything is
 * read. Every refusal after the open still reaches the one close at the end.
 */
#include "PasswordFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tkv::service::mqtt {

namespace {

constexpr qsizetype MaxPassword = 65535;

PasswordRead failed(const QString &path, const QString &why)
{
    return {std::nullopt, "password file " + path + ": " + why};
}

QString modeText(mode_t mode)
{
    // The mask drops the file-type bits, and the number is padded to four octal digits: 0100644
    // becomes "0644".
    return QStringLiteral("%1").arg(mode & 07777, 4, 8, QLatin1Char('0'));
}

} // namespace

PasswordRead readPasswordFile(const QString &path)
{
    const QByteArray name = path.toLocal8Bit();
    // Non-blocking, so that a FIFO in its place cannot hold the service at its start; the
    // checks are on the descriptor, so the file read is the file checked.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return failed(path, QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st
    {
    };
    PasswordRead out;
    if (::fstat(fd, &st) != 0) {
        out = failed(path, QString::fromLocal8Bit(std::strerror(errno)));
    } else if (!S_ISREG(st.st_mode)) {
        out = failed(path, QStringLiteral("not a regular file"));
    } else if (st.st_mode & S_IROTH) {
        // Only the read bit for others is refused: 0644 ends here, while 0640 passes.
        out = failed(path,
                     "may be read by others (mode " + modeText(st.st_mode)
                         + "); make it readable by the service alone: chmod o-rwx " + path);
    } else {
        // Room for the longest password, "\r\n" and one byte more, so a longer line still exceeds
        // MaxPassword and is refused below instead of being cut to fit.
        QByteArray text(MaxPassword + 3, Qt::Uninitialized);
        qsizetype got = 0;
        while (got < text.size()) {
            const ssize_t n = ::read(fd, text.data() + got, std::size_t(text.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        text.truncate(got);
        const qsizetype end = text.indexOf('\n');
        QByteArray line = end < 0 ? text : text.left(end);
        // With Windows line ends "abc\r\n" gives "abc"; spaces stay part of the password.
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            out = failed(path, QStringLiteral("holds no password on its first line"));
        else if (line.size() > MaxPassword)
            out = failed(path,
                         "the password is longer than MQTT's " + QString::number(MaxPassword)
                             + " bytes");
        else
            out.password = line;
    }
    ::close(fd);
    return out;
}

} // namespace tkv::service::mqtt
