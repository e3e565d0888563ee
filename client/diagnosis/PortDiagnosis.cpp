/*
 * Turns the result of an open attempt on a serial device into a report of its cause and a remedy.
 * The node's own data, the names and USB text that lead to it, its group and the processes using
 * it are collected first; then one cause is chosen, in the order missing, opened, held, forbidden,
 * no serial port, refused. The order matters, because the texts for held and forbidden devices
 * read the group and holders already stored in the report. A missing node ends the work before any
 * of that is collected.
 */
#include "client/diagnosis/PortDiagnosis.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tkv::client {

namespace {

// While exists is false the other fields are only defaults, and uid 0 with gid 0 would read as a
// node owned by root, so exists has to be checked first.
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
    // stat follows links, so a /dev/serial/by-id path gives the owner and mode of the node it
    // leads to, and a dangling link counts as missing.
    if (::stat(QFile::encodeName(files.at(device)).constData(), &st) != 0)
        return f;
    f.exists = true;
    f.uid = st.st_uid;
    f.gid = st.st_gid;
    // Drops the file type and keeps the permission bits: a character device with st_mode 020660
    // gives 0660.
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

QStringList byIdNames(const SystemFiles &files, const QString &canonicalDevice)
{
    const QString dir = QStringLiteral("/dev/serial/by-id");
    QStringList names;
    for (const QString &name : files.entries(dir)) {
        // Both sides are resolved paths, so a relative link such as ../../ttyUSB0 still matches
        // /dev/ttyUSB0.
        if (files.canonical(dir + '/' + name) == canonicalDevice)
            names << name;
    }
    return names;
}

// "FTDI FT232R USB UART" from the USB device above the tty in /sys.
QString usbDescription(const SystemFiles &files, const QString &device)
{
    const QString tty = QFileInfo(device).fileName();
    QString dir = files.canonical("/sys/class/tty/" + tty + "/device");
    // Looks in at most six directories, beginning with the tty's own device directory, since the
    // product file belongs to the USB device some levels higher. The nearest product wins, so a
    // hub further up is not taken for the adapter. A tty without a device link gives an empty dir
    // and skips the loop.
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

void explainPermission(const Accounts &accounts, const Identity &who, const NodeFacts &f,
                       PortReport &r)
{
    // The mode is written in octal with at least four digits, so 0660 shows as 0660 and not as
    // 432.
    r.problem = QStringLiteral("permission denied: owned by %1:%2, mode %3")
                    .arg(accounts.userName(f.uid), r.group)
                    .arg(f.mode, 4, 8, QLatin1Char('0'));
    // Joining the group would not help when the group lacks read or write (0640 & 0060 is 0040),
    // and joining root's group is not proposed, so both cases go to the administrator.
    if (f.gid == 0 || (f.mode & 0060) != 0060) {
        r.fix = QStringLiteral("ask the administrator for access to %1").arg(r.device);
        return;
    }
    // In the group by the account databases, but not in this process's groups: the login
    // predates it.
    if (accounts.groupsOf(who.userName).contains(f.gid))
        r.fix = QStringLiteral("log in again: you are in group %1, this session is not yet")
                    .arg(r.group);
    else
        r.fix = QStringLiteral("sudo usermod -aG %1 $USER, then log in again").arg(r.group);
}

// The open was refused to a user who may open the device: who holds it, or the lock file that
// keeps it.
void explainBusy(const SystemFiles &files, const QString &canonical, PortReport &r)
{
    if (const std::optional<LockFile> lock = lockFileOf(files, canonical)) {
        // The /proc scan may have found the lock's owner already; without this test it would be
        // listed twice.
        const bool known = std::any_of(r.holders.begin(), r.holders.end(),
                                       [&](const Holder &h) { return h.pid == lock->pid; });
        if (!known) {
            // Another user's process shows in /proc, but not which files it has open; where
            // /proc hides it, the lock file still names its program.
            if (const std::optional<Holder> owner = process(files, lock->pid))
                r.holders << *owner;
            else if (!processEnded(files, lock->pid))
                r.holders << Holder {lock->pid, lock->program, lock->program};
            else
                r.staleLock = lock;
        }
    }
    // Live holders take precedence over a stale lock in the text.
    if (!r.holders.isEmpty()) {
        r.problem = "held by " + holdersText(r.holders);
        r.fix = r.holders.size() == 1 ? QStringLiteral("close it first")
                                      : QStringLiteral("close them first");
    } else if (r.staleLock) {
        const LockFile &lock = *r.staleLock;
        r.problem = QStringLiteral("held by the lock file %1, which PID %2%3 left when it ended")
                        .arg(lock.path)
                        .arg(lock.pid)
                        .arg(lock.program.isEmpty() ? QString() : " (" + lock.program + ')');
        r.fix = "remove it: sudo rm " + lock.path;
    } else {
        r.problem = QStringLiteral("held by another program, whose process this user cannot see");
        r.fix = "close it first; 'sudo fuser -v " + r.device + "' names it";
    }
}

} // namespace

Identity Identity::current()
{
    Identity who;
    who.uid = ::geteuid();
    who.gid = ::getegid();
    // A size of 0 only asks for the number of groups. If the second call fails, got is -1, the
    // loop does not run and the group list stays empty.
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        QVector<gid_t> groups(count);
        const int got = ::getgroups(count, groups.data());
        for (int i = 0; i < got; ++i)
            who.groups.append(groups[i]);
    }
    who.userName = SystemAccounts().userName(who.uid);
    return who;
}

// The first class that fits decides alone, as in the kernel: owner, then group, then others. With
// mode 0060 the owner is refused even as a member of the group. Read and write are both needed, so
// 0640 does not admit a group member.
bool mayOpen(const Identity &who, uid_t owner, gid_t group, mode_t mode)
{
    if (who.uid == 0)
        return true;
    if (who.uid == owner)
        return (mode & 0600) == 0600;
    if (who.gid == group || who.groups.contains(group))
        return (mode & 0060) == 0060;
    return (mode & 0006) == 0006;
}

PortReport diagnose(const SystemFiles &files, const Accounts &accounts, const Identity &who,
                    const QString &device, OpenResult tried)
{
    PortReport r;
    r.device = device;
    r.result = tried;
    // Holds until the node turns out to be missing, which overrides even a successful open.
    r.available = tried == OpenResult::Opened;
    const NodeFacts facts = nodeFacts(files, device);
    const QString canonical = files.canonical(device);
    // Either sign is enough: a node that vanished after the attempt is reported missing whatever
    // tried says.
    if (!facts.exists || tried == OpenResult::Missing) {
        r.available = false;
        r.result = OpenResult::Missing;
        r.problem = QStringLiteral("missing: %1 does not exist").arg(device);
        r.fix = QStringLiteral("plug the adapter in, or check the path and the port table");
        return r;
    }
    r.byId = byIdNames(files, canonical);
    r.description = usbDescription(files, canonical);
    r.group = accounts.groupName(facts.gid);
    // This process is left out, so a port it has open itself does not show it as its own rival.
    const DeviceUsers users = deviceUsers(files, device, canonical, int(::getpid()));
    r.holders = users.holders;
    r.farEnds = users.farEnds;
    const bool permitted = mayOpen(who, facts.uid, facts.gid, facts.mode);
    // Other users of an opened device stay in the report, while problem and fix remain empty.
    if (tried == OpenResult::Opened)
        return r;
    // A refusal that the mode does not explain counts as held: with root:dialout 0660 and who in
    // dialout, NoPermission becomes Busy. A Busy result stays Busy even where the mode would also
    // keep who out.
    if (tried == OpenResult::Busy || (tried == OpenResult::NoPermission && permitted)) {
        r.result = OpenResult::Busy;
        explainBusy(files, canonical, r);
    } else if (!permitted) {
        // A Failed attempt lands here too when the mode forbids access, and its result is then
        // corrected.
        r.result = OpenResult::NoPermission;
        // Only a character device is opened for the test, because the left side already settles it
        // for other files. The result stays Failed in this branch and the next.
        explainPermission(accounts, who, facts, r);
    } else if (!facts.characterDevice || opensAsNoTerminal(files.at(device))) {
        // A file, or a device without terminal settings (isatty fails), as /dev/null.
        r.problem = QStringLiteral("%1 is not a serial port").arg(device);
        r.fix = QStringLiteral("name the adapter's device (/dev/ttyUSB0, /dev/ttyACM0, a "
                               "/dev/serial/by-id link) or its COM number; tkv40ctl ports lists "
                               "them");
    } else {
        r.problem = QStringLiteral("the device refused to open");
        r.fix = QStringLiteral("unplug the adapter and plug it in again");
    }
    return r;
}

PortReport diagnoseHere(const QString &device, OpenResult tried)
{
    return diagnose(SystemFiles(), SystemAccounts(), Identity::current(), device, tried);
}

} // namespace tkv::client
