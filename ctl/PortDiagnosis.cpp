/*
 * Explains the outcome of an open attempt on a serial device by looking at the system around it.
 * diagnose takes the result of the attempt, gathers the facts of the device node, its names, its
 * USB adapter, its group and its holders, and then settles on one cause with one remedy. The files
 * it reads go through SystemFiles, which puts its root in front of a path and takes it off again
 * from resolved ones, so the helpers here work with plain system paths. Identity supplies the user
 * and groups that the node's mode is checked against.
 */
#include "PortDiagnosis.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tkv::ctl {

namespace {

// Owner, group and mode mean something only when exists is true; the zeros left otherwise would
// read as root's.
struct NodeFacts
{
    bool exists = false;
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    bool characterDevice = false;
};

NodeFacts nodeFacts(const SystemFiles &files, const QString &device)
{
    struct stat st
    {
    };
    NodeFacts f;
    // stat follows links, so a by-id name gives the facts of the device it leads to. A failure of
    // whatever kind leaves exists false.
    if (::stat(QFile::encodeName(files.at(device)).constData(), &st) != 0)
        return f;
    f.exists = true;
    f.uid = st.st_uid;
    f.gid = st.st_gid;
    // Drops the file type bits and keeps the permissions: 020660 becomes 0660. The type therefore
    // has to be tested on st_mode itself.
    f.mode = st.st_mode & 07777;
    f.characterDevice = S_ISCHR(st.st_mode);
    return f;
}

// Whether the character device at path opens (without becoming this process's controlling
// terminal, without waiting for a modem line) and is no terminal, as /dev/null: then it is
// no serial port. False when it does not open, which leaves the reason unknown.
bool opensAsNoTerminal(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    const bool terminal = ::isatty(fd) == 1;
    ::close(fd);
    return !terminal;
}

// Read and write access as the kernel grants it, from owner, group and mode.
bool mayOpen(const NodeFacts &f, const Identity &who)
{
    if (who.uid == 0)
        return true;
    // The first class that fits decides, with no fall through to the next: with mode 0466 the
    // owner is refused, though group and others may read and write.
    if (who.uid == f.uid)
        return (f.mode & 0600) == 0600;
    if (who.gid == f.gid || who.groups.contains(f.gid))
        return (f.mode & 0060) == 0060;
    return (f.mode & 0006) == 0006;
}

QString nameOfUser(uid_t uid)
{
    const passwd *pw = ::getpwuid(uid);
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(uid);
}

QStringList byIdNames(const SystemFiles &files, const QString &canonicalDevice)
{
    const QString dir = QStringLiteral("/dev/serial/by-id");
    QStringList names;
    for (const QString &name : files.entries(dir)) {
        if (files.canonical(dir + '/' + name) == canonicalDevice)
            names << name;
    }
    return names;
}

// "FTDI FT232R USB UART" from the USB device above the tty in /sys.
QString usbDescription(const SystemFiles &files, const QString &device)
{
    // device has to be the resolved path, as the name of a by-id link is no entry in
    // /sys/class/tty.
    const QString tty = QFileInfo(device).fileName();
    QString dir = files.canonical("/sys/class/tty/" + tty + "/device");
    // Climbs towards the USB device, whose folder holds product: from .../1-2/1-2:1.0/ttyUSB0 the
    // third step reads .../1-2/product. The nearest product wins, and six folders without one give
    // an empty text.
    for (int up = 0; up < 6 && !dir.isEmpty() && dir != "/"; ++up) {
        const QString product = files.readTrimmed(dir + "/product");
        if (!product.isEmpty()) {
            const QString maker = files.readTrimmed(dir + "/manufacturer");
            return maker.isEmpty() ? product : maker + ' ' + product;
        }
        dir = QFileInfo(dir).path();
    }
    return {};
}

QList<Holder> holdersOf(const SystemFiles &files, const QString &device, const QString &canonical)
{
    QList<Holder> holders;
    const int self = int(::getpid());
    for (const QString &entry : files.entries("/proc")) {
        bool numeric = false;
        const int pid = entry.toInt(&numeric);
        if (!numeric || pid == self)
            continue;
        const QString fdDir = "/proc/" + entry + "/fd";
        // Another user's fd folder is usually unreadable and then lists nothing, so an empty
        // result does not show that nobody holds the device.
        for (const QString &fd : files.entries(fdDir)) {
            const QString target = files.linkText(fdDir + '/' + fd);
            if (!target.isEmpty() && (target == device || target == canonical)) {
                holders.append({pid, files.readTrimmed("/proc/" + entry + "/comm")});
                break;
            }
        }
    }
    return holders;
}

QString holdersText(const QList<Holder> &holders)
{
    QStringList parts;
    for (const Holder &h : holders)
        parts << (h.command.isEmpty() ? QStringLiteral("PID %1").arg(h.pid)
                                      : QStringLiteral("PID %1 (%2)").arg(h.pid).arg(h.command));
    return parts.join(", ");
}

void explainPermission(const SystemFiles &files, const Identity &who, const NodeFacts &f,
                       PortReport &r)
{
    // The mode is printed in octal, padded to four digits. r.device and r.group must be set by
    // now.
    r.problem = QStringLiteral("permission denied: owned by %1:%2, mode %3")
                    .arg(nameOfUser(f.uid), r.group)
                    .arg(f.mode, 4, 8, QLatin1Char('0'));
    // Joining the group helps only if the group may read and write. Mode 0600 gives 0600 & 0060 =
    // 0, so the user is sent to the administrator instead; group 0 is treated the same way.
    if (f.gid == 0 || (f.mode & 0060) != 0060) {
        r.fix = QStringLiteral("ask the administrator for access to %1").arg(r.device);
        return;
    }
    // In the group by /etc/group, but not in this session's groups: the login predates it.
    if (groupMembers(files, r.group).contains(who.userName))
        r.fix = QStringLiteral("log in again: you are in group %1, this session is not yet")
                    .arg(r.group);
    else
        r.fix = QStringLiteral("sudo usermod -aG %1 $USER, then log in again").arg(r.group);
}

} // namespace

Identity Identity::current()
{
    Identity who;
    who.uid = ::getuid();
    who.gid = ::getgid();
    // The first call only counts the groups. If the second fails, got is -1 and the loop adds
    // nothing.
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        QVector<gid_t> groups(count);
        const int got = ::getgroups(count, groups.data());
        for (int i = 0; i < got; ++i)
            who.groups.append(groups[i]);
    }
    who.userName = nameOfUser(who.uid);
    return who;
}

QString SystemFiles::canonical(const QString &systemPath) const
{
    const QString path = QFileInfo(at(systemPath)).canonicalFilePath();
    // With root /tmp/t, /tmp/t/dev/ttyUSB0 becomes /dev/ttyUSB0. A path that resolves to a place
    // outside the root gives an empty text, so the root itself has to be given without links in
    // it.
    if (path.isEmpty() || !path.startsWith(m_root))
        return {};
    return path.mid(m_root.size());
}

QString SystemFiles::readTrimmed(const QString &systemPath) const
{
    QFile file(at(systemPath));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(4096)).trimmed();
}

QStringList SystemFiles::entries(const QString &systemDir) const
{
    // QDir::System is needed for links to device nodes and for links whose target is no file, as
    // /dev/serial/by-id and /proc/PID/fd hold them.
    return QDir(at(systemDir))
        .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QString SystemFiles::linkText(const QString &systemPath) const
{
    char target[4096];
    const ssize_t n
        = ::readlink(QFile::encodeName(at(systemPath)).constData(), target, sizeof target - 1);
    // readlink adds no terminating zero, so the length has to come from n.
    return n > 0 ? QFile::decodeName(QByteArray(target, int(n))) : QString();
}

QString groupName(const SystemFiles &files, gid_t gid)
{
    for (const QString &line : files.readTrimmed("/etc/group").split('\n')) {
        const QStringList fields = line.split(':');
        // An empty gid field would convert to 0 and pass for group 0, hence the isEmpty test.
        if (fields.size() >= 3 && fields[2].toUInt() == gid && !fields[2].isEmpty())
            return fields[0];
    }
    return QString::number(gid);
}

QStringList groupMembers(const SystemFiles &files, const QString &name)
{
    for (const QString &line : files.readTrimmed("/etc/group").split('\n')) {
        const QStringList fields = line.split(':');
        if (fields.size() >= 4 && fields[0] == name)
            return fields[3].split(',', Qt::SkipEmptyParts);
    }
    return {};
}

PortReport diagnose(const SystemFiles &files, const Identity &who, const QString &device,
                    OpenResult tried)
{
    PortReport r;
    r.device = device;
    r.result = tried;
    r.available = tried == OpenResult::Opened;
    const NodeFacts facts = nodeFacts(files, device);
    const QString canonical = files.canonical(device);
    // A node that is not there overrides what the open gave, even Opened.
    if (!facts.exists || tried == OpenResult::Missing) {
        r.available = false;
        r.result = OpenResult::Missing;
        r.problem = QStringLiteral("missing: %1 does not exist").arg(device);
        r.fix = QStringLiteral("plug the adapter in, or check the path and the port table");
        return r;
    }
    // These are gathered before the cause is chosen because the texts need them: explainPermission
    // prints r.group, and the busy case r.holders. A port that opened gets them too.
    r.byId = byIdNames(files, canonical);
    r.description = usbDescription(files, canonical);
    r.group = groupName(files, facts.gid);
    r.holders = holdersOf(files, device, canonical);
    // The mode also overrules another failure: a port that was Busy but whose node denies this
    // user is reported as NoPermission. For a port that opened, mayOpen is not asked.
    if (tried == OpenResult::NoPermission || (!r.available && !mayOpen(facts, who))) {
        r.result = OpenResult::NoPermission;
        explainPermission(files, who, facts, r);
    } else if (tried == OpenResult::Busy) {
        r.problem = r.holders.isEmpty()
            ? QStringLiteral("in use by another program")
            : QStringLiteral("in use by %1").arg(holdersText(r.holders));
        r.fix = r.holders.isEmpty() ? QStringLiteral("close the program that uses the port")
                                    : QStringLiteral("close %1").arg(holdersText(r.holders));
    } else if (tried == OpenResult::Failed
               && (!facts.characterDevice || opensAsNoTerminal(files.at(device)))) {
        // A file, or a device without terminal settings (isatty fails), as /dev/null.
        r.problem = QStringLiteral("%1 is not a serial port").arg(device);
        r.fix = QStringLiteral("name the adapter's device (/dev/ttyUSB0, /dev/ttyACM0, a "
                               "/dev/serial/by-id link) or its COM number; tkv40ctl ports lists "
                               "them");
    } else if (tried == OpenResult::Failed) {
        // Left for a character device that is a terminal, or that did not open in
        // opensAsNoTerminal either.
        r.problem = QStringLiteral("the device refused to open");
        r.fix = QStringLiteral("unplug the adapter and plug it in again");
    }
    return r;
}

} // namespace tkv::ctl
