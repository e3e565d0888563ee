#include "client/snapshot/SnapshotFile.h"

#include "platform/core/RegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tkv::client {

namespace {

// The hops a chain of links may take, as the kernel allows (MAXSYMLINKS).
constexpr int MostLinkHops = 40;

QString sizeText(qint64 bytes)
{
    if (bytes % (1 << 20) == 0)
        return QStringLiteral("%1 MiB").arg(bytes >> 20);
    return bytes % 1024 == 0 ? QStringLiteral("%1 KiB").arg(bytes / 1024)
                             : QStringLiteral("%1 bytes").arg(bytes);
}

SnapshotFileRead notRead(const QString &reason)
{
    return {std::nullopt, reason};
}

QString notRegularText(mode_t mode)
{
    return fileKindText(mode) + QStringLiteral(", not a regular file");
}

QString largerThanText(qint64 maxBytes)
{
    return QStringLiteral("larger than %1, not a snapshot").arg(sizeText(maxBytes));
}

} // namespace

SnapshotFileRead readSnapshotFile(const QString &path, qint64 maxBytes)
{
    const QByteArray native = QFile::encodeName(path);
    // Looked at before it is opened, so that a device is never opened at all.
    struct stat st
    {
    };
    if (::stat(native.constData(), &st) != 0)
        return notRead(errnoText(errno));
    if (!S_ISREG(st.st_mode))
        return notRead(notRegularText(st.st_mode));
    if (st.st_size > maxBytes)
        return notRead(largerThanText(maxBytes));
    // Non-blocking, so that a FIFO put in its place since cannot hold the open.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return notRead(errnoText(errno));
    SnapshotFileRead read = readSnapshotFrom(fd, maxBytes);
    ::close(fd);
    return read;
}

SnapshotFileRead readSnapshotFrom(int fd, qint64 maxBytes)
{
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0)
        return notRead(errnoText(errno));
    if (!S_ISREG(st.st_mode))
        return notRead(notRegularText(st.st_mode));
    if (st.st_size > maxBytes)
        return notRead(largerThanText(maxBytes));
    // One byte past the limit tells a file that grew, or whose size was not its length (as in
    // /proc), from one that fits.
    QByteArray bytes;
    if (!readAtMost(fd, maxBytes + 1, bytes))
        return notRead(errnoText(errno));
    if (bytes.size() > maxBytes)
        return notRead(largerThanText(maxBytes));
    return {std::move(bytes), {}};
}

namespace {

OutputFile refused(const QString &why)
{
    OutputFile out;
    out.refusal = why;
    return out;
}

// The folder of path, where the file is made: it must be there and writable.
QString folderProblem(const QString &path)
{
    const QString folder = QFileInfo(path).path();
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0)
        return QStringLiteral("cannot make %1: no folder %2 (%3)")
            .arg(path, folder, errnoText(errno));
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("%1 is %2, not a folder").arg(folder, fileKindText(st.st_mode));
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0)
        return QStringLiteral("cannot write in %1: %2").arg(folder, errnoText(errno));
    return {};
}

// path, known to be a regular file (st) or missing, as the file to write.
OutputFile outputAt(const QString &path, const struct stat *st)
{
    if (const QString problem = folderProblem(path); !problem.isEmpty())
        return refused(problem);
    // A file the user may not write stays, as it would for the shell's >, though the folder
    // would let a rename replace it.
    if (st && ::access(QFile::encodeName(path).constData(), W_OK) != 0)
        return refused(QStringLiteral("cannot write %1: %2").arg(path, errnoText(errno)));
    OutputFile out;
    out.path = path;
    if (st) {
        out.mode = st->st_mode & 07777;
        out.owner = st->st_uid;
        out.group = st->st_gid;
    }
    return out;
}

QString notRegularRefusal(const QString &path, mode_t mode)
{
    return QStringLiteral("%1 is %2, not a regular file: -o writes only regular files (without -o "
                          "the snapshot goes to standard output)")
        .arg(path, fileKindText(mode));
}

// The first name along path's chain of links that does not exist: what > would create.
// Empty when the chain loops.
QString missingEndOfLinks(const QString &path)
{
    QString at = path;
    for (int hop = 0; hop <= MostLinkHops; ++hop) {
        struct stat st
        {
        };
        const QByteArray native = QFile::encodeName(at);
        if (::lstat(native.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return at;
        char text[PATH_MAX];
        const ssize_t n = ::readlink(native.constData(), text, sizeof text);
        if (n <= 0 || n == ssize_t(sizeof text))
            return at;
        const QString next = QFile::decodeName(QByteArray(text, qsizetype(n)));
        const QString folder = QFileInfo(at).path();
        at = next.startsWith('/') || folder == "." ? next : folder + '/' + next;
    }
    return {};
}

OutputFile throughLink(const QString &path, bool followLink)
{
    const QByteArray native = QFile::encodeName(path);
    if (char *real = ::realpath(native.constData(), nullptr)) {
        const QString target = QFile::decodeName(real);
        std::free(real);
        if (!followLink)
            return refused(QStringLiteral("%1 is a symbolic link to %2: give --force to write %2")
                               .arg(path, target));
        struct stat st
        {
        };
        if (::stat(QFile::encodeName(target).constData(), &st) != 0)
            return refused(QStringLiteral("%1: %2").arg(target, errnoText(errno)));
        if (!S_ISREG(st.st_mode))
            return refused(notRegularRefusal(target, st.st_mode));
        return outputAt(target, &st);
    }
    if (errno != ENOENT)
        return refused(QStringLiteral("%1: %2").arg(path, errnoText(errno)));
    const QString missing = missingEndOfLinks(path);
    if (missing.isEmpty())
        return refused(QStringLiteral("%1: %2").arg(path, errnoText(ELOOP)));
    if (!followLink)
        return refused(QStringLiteral("%1 is a symbolic link to %2, which does not exist: give "
                                      "--force to create it")
                           .arg(path, missing));
    return outputAt(missing, nullptr);
}

} // namespace

OutputFile outputFileFor(const QString &path, bool followLink)
{
    if (path.endsWith('/'))
        return refused(QStringLiteral("%1 names a folder, not a file").arg(path));
    struct stat st
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        if (errno != ENOENT)
            return refused(QStringLiteral("%1: %2").arg(path, errnoText(errno)));
        return outputAt(path, nullptr);
    }
    if (S_ISLNK(st.st_mode))
        return throughLink(path, followLink);
    if (!S_ISREG(st.st_mode))
        return refused(notRegularRefusal(path, st.st_mode));
    return outputAt(path, &st);
}

ssize_t FileCalls::write(int fd, const void *data, size_t size)
{
    return ::write(fd, data, size);
}

int FileCalls::fsync(int fd)
{
    return ::fsync(fd);
}

int FileCalls::close(int fd)
{
    return ::close(fd);
}

int FileCalls::rename(const char *from, const char *to)
{
    return ::rename(from, to);
}

FileCalls &systemFileCalls()
{
    static FileCalls calls;
    return calls;
}

namespace {

// A new file beside path, made by this call alone; -1 (errno set) when none can be made. Made
// private when it is to take an existing file's mode, and as the shell's > makes one otherwise.
int newFileBeside(const QString &path, bool private_, QByteArray &name)
{
    const QFileInfo info(path);
    for (int attempt = 0; attempt < 16; ++attempt) {
        name = QFile::encodeName(
            QStringLiteral("%1/.%2.%3.tmp")
                .arg(info.path(), info.fileName())
                .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
        const int fd
            = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     private_ ? 0600 : 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool writeAll(FileCalls &calls, int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = calls.write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A regular file that takes nothing has no room left.
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        done += n;
    }
    return true;
}

// Root may give the new file the old one's owner and group, an owner a group of their own;
// anyone else makes the file theirs, as any program that saves by renaming does.
void keepOwner(int fd, const OutputFile &out)
{
    if (out.owner == ::geteuid() && out.group == ::getegid())
        return;
    if (::fchown(fd, out.owner, out.group) != 0) {
        const int groupKept = ::fchown(fd, uid_t(-1), out.group);
        static_cast<void>(groupKept);
    }
}

// The new file's content on the disk, with the old file's mode and, where this user may give
// them, its owner and group; false (errno set) when a step failed.
bool fillNewFile(FileCalls &calls, int fd, const OutputFile &out, const QByteArray &bytes)
{
    if (!writeAll(calls, fd, bytes))
        return false;
    if (out.mode) {
        keepOwner(fd, out);
        if (::fchmod(fd, *out.mode) != 0)
            return false;
    }
    // A filesystem may take the bytes into its cache and find no room for them only when it
    // writes them out: fsync makes that failure this call's.
    return calls.fsync(fd) == 0;
}

} // namespace

bool writeSnapshotFile(const OutputFile &out, const QByteArray &bytes, QString &error,
                       FileCalls &calls)
{
    QByteArray name;
    int fd = newFileBeside(out.path, out.mode.has_value(), name);
    if (fd < 0) {
        error = QStringLiteral("cannot make a file in %1: %2")
                    .arg(QFileInfo(out.path).path(), errnoText(errno));
        return false;
    }
    const auto fail = [&](const QString &why) {
        if (fd >= 0)
            ::close(fd);
        ::unlink(name.constData());
        error = why;
        return false;
    };
    if (!fillNewFile(calls, fd, out, bytes))
        return fail(errnoText(errno));
    // The descriptor is gone whatever close says, and its error may be the write's.
    const int closed = calls.close(fd);
    fd = -1;
    if (closed != 0)
        return fail(errnoText(errno));
    // Checked again: the module's reading took a while, and the rename would replace whatever
    // stands there now.
    struct stat st
    {
    };
    const QByteArray target = QFile::encodeName(out.path);
    if (::lstat(target.constData(), &st) == 0 && !S_ISREG(st.st_mode))
        return fail(QStringLiteral("it is now %1").arg(fileKindText(st.st_mode)));
    if (calls.rename(name.constData(), target.constData()) != 0)
        return fail(errnoText(errno));
    return true;
}

} // namespace tkv::client
