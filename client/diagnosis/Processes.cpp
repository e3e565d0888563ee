/*
 * Finds the processes that use a device by walking /proc, and puts them into words. For each
 * process the links of its open descriptors are compared with the device, and the fdinfo texts
 * tell a lock or a pseudo-terminal's master side; a process that matches is then read again for
 * its name and command line. The lock file of a device is looked up separately, and whether its
 * owner still lives is a question of its own, asked by PID.
 */
#include "client/diagnosis/Processes.h"

#include "serial/SerialLockFiles.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>

namespace tkv::client {

namespace {

// "tkv40ctl -p COM1 watch temperature" from the NUL-separated arguments, the program by its
// file name, cut at a word before MaxCommandLine characters.
QString commandLineOf(const QByteArray &arguments)
{
    QStringList words;
    for (const QByteArray &word : arguments.split('\0')) {
        // The arguments end with a NUL, so the split leaves an empty last word; empty arguments
        // are dropped with it.
        if (!word.isEmpty())
            words << QString::fromLocal8Bit(word);
    }
    if (words.isEmpty())
        return {};
    words[0] = QFileInfo(words[0]).fileName();
    QString line = words.join(' ');
    if (line.size() <= MaxCommandLine)
        return line;
    const QString more = QStringLiteral(" ...");
    // Keeps one character more than fits, so that a word ending exactly at the limit is not lost.
    // With 60 and the 4 characters of the mark, 57 remain; a space at index 56 leaves 56
    // characters, and the mark brings them to 60. Without a space the cut falls inside the word,
    // at 56.
    line.truncate(MaxCommandLine - more.size() + 1);
    const qsizetype space = line.lastIndexOf(' ');
    line.truncate(space > 0 ? space : MaxCommandLine - more.size());
    return line + more;
}

// The N of "/dev/pts/N"; nothing for another device.
std::optional<int> ptyIndex(const QString &canonical)
{
    // Digits only, so /dev/pts/ptmx is not taken for a terminal.
    static const QRegularExpression pts(QStringLiteral("^/dev/pts/([0-9]+)$"));
    const auto m = pts.match(canonical);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1).toInt();
}

bool isPtyMultiplexer(const QString &target)
{
    return target == QLatin1String("/dev/ptmx") || target == QLatin1String("/dev/pts/ptmx");
}

// The value of "name:" in an fdinfo text; nothing when the line is not there.
std::optional<QString> fdInfoField(const QString &info, const QString &name)
{
    for (const QString &line : info.split('\n')) {
        // The colon is part of the match, so a longer field name with the same beginning does not
        // count. From "tty-index:\t3" the result is "3".
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed();
    }
    return std::nullopt;
}

} // namespace

QString holderText(const Holder &h)
{
    const QString &what = h.commandLine.isEmpty() ? h.command : h.commandLine;
    return what.isEmpty() ? QStringLiteral("PID %1").arg(h.pid)
                          : QStringLiteral("PID %1 (%2)").arg(h.pid).arg(what);
}

QString holdersText(const QList<Holder> &holders)
{
    QStringList parts;
    for (const Holder &h : holders)
        parts << holderText(h);
    return parts.join(QStringLiteral(", "));
}

std::optional<Holder> process(const SystemFiles &files, int pid)
{
    const QString dir = "/proc/" + QString::number(pid);
    if (pid <= 0 || !files.exists(dir))
        return std::nullopt;
    Holder h;
    h.pid = pid;
    h.command = files.readTrimmed(dir + "/comm");
    h.commandLine = commandLineOf(files.read(dir + "/cmdline"));
    // Kernel threads have an empty command line and are shown by their comm name.
    if (h.commandLine.isEmpty())
        h.commandLine = h.command;
    return h;
}

bool processEnded(const SystemFiles &files, int pid)
{
    // Zero and negative numbers must not reach kill, where they address process groups instead of
    // one process.
    if (pid <= 0 || files.exists("/proc/" + QString::number(pid)))
        return false;
    // Signal 0 sends nothing and only checks. A process of another user fails with EPERM and so
    // counts as alive; only ESRCH means that it has ended.
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

DeviceUsers deviceUsers(const SystemFiles &files, const QString &device, const QString &canonical,
                        int self)
{
    DeviceUsers users;
    const std::optional<int> index = ptyIndex(canonical);
    const QString wantedIndex = index ? QString::number(*index) : QString();
    for (const QString &entry : files.entries("/proc")) {
        bool numeric = false;
        const int pid = entry.toInt(&numeric);
        // Skips the entries of /proc that are no process, such as meminfo or self.
        if (!numeric || pid == self)
            continue;
        const QString dir = "/proc/" + entry;
        bool opened = false; // the device itself
        bool locked = false; // a lock held through one of its descriptors of the device
        bool master = false; // the master side of the pseudo-terminal
        for (const QString &fd : files.entries(dir + "/fd")) {
            const QString target = files.linkText(dir + "/fd/" + fd);
            // The descriptor was closed meanwhile or may not be read.
            if (target.isEmpty())
                continue;
            if (target == device || target == canonical) {
                opened = true;
                const QString info = files.readTrimmed(dir + "/fdinfo/" + fd);
                // The kernel adds a lock line to fdinfo for a lock held through that descriptor.
                // One such descriptor is enough, whatever the later ones show.
                locked = locked || fdInfoField(info, QStringLiteral("lock")).has_value();
            } else if (index && isPtyMultiplexer(target)) {
                const QString info = files.readTrimmed(dir + "/fdinfo/" + fd);
                // A master of another terminal has a different index and does not count; an fdinfo
                // without the field compares unequal too.
                master = master || fdInfoField(info, QStringLiteral("tty-index")) == wantedIndex;
            }
        }
        if (!opened && !master)
            continue;
        // Gone since its files were read: it holds nothing any more.
        const std::optional<Holder> h = process(files, pid);
        if (!h)
            continue;
        if (master)
            users.farEnds << *h;
        // A master that also locks the device goes on both lists. A process with the master of
        // /dev/pts/3 and an unlocked /dev/pts/3 is only a far end.
        if (opened && (!master || locked))
            users.holders << *h;
    }
    return users;
}

std::optional<LockFile> lockFileOf(const SystemFiles &files, const QString &canonical)
{
    const QString name = SerialLockFiles::fileName(canonical);
    for (const QString &folder : SerialLockFiles::folders()) {
        const QString path = folder + '/' + name;
        const auto content = SerialLockFiles::parse(files.read(path));
        // A file whose content cannot be parsed does not end the search; the next folder is tried.
        if (content)
            return LockFile {path, content->pid, content->program};
    }
    return std::nullopt;
}

} // namespace tkv::client
