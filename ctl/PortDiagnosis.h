#pragma once

// Why a serial device can or cannot be opened, from what the system shows about it: the
// device node's owner and mode, the user's groups (/etc/group), the programs holding it
// (/proc/PID/fd, /proc/PID/comm), its /dev/serial/by-id names and its USB adapter (/sys). Every
// file is read below a root folder, "" for the running system, so a test can hand in a tree of
// its own.

#include <QList>
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace tkv::ctl {

// Who wants to open the device.
struct Identity
{
    uid_t uid = 0;
    gid_t gid = 0;
    QList<gid_t> groups; // the supplementary groups of this session
    QString userName;

    // The running process.
    static Identity current();
};

// What an open of the device gave.
enum class OpenResult { Opened, Missing, NoPermission, Busy, Failed };

struct Holder
{
    int pid;
    QString command; // /proc/PID/comm; empty when unreadable
};

struct PortReport
{
    QString device; // as the port table names it
    QStringList byId; // /dev/serial/by-id names that lead to it
    QString description; // the USB adapter's manufacturer and product, where /sys tells
    bool available = false;
    OpenResult result = OpenResult::Failed;
    QString problem; // one line: "permission denied: owned by root:dialout, mode 0660"
    QString fix; // one line: "sudo usermod -aG dialout $USER, then log in again"
    QString group; // the device's group
    QList<Holder> holders; // other programs that have it open
};

class SystemFiles
{
public:
    explicit SystemFiles(QString root = {})
        : m_root(std::move(root))
    { }
    // The path of an absolute system path inside the root.
    QString at(const QString &systemPath) const { return m_root + systemPath; }
    // The canonical system path (links resolved, inside the root), or "" when absent.
    QString canonical(const QString &systemPath) const;
    QString readTrimmed(const QString &systemPath) const;
    QStringList entries(const QString &systemDir) const;
    // The text of a symbolic link, or "".
    QString linkText(const QString &systemPath) const;

private:
    QString m_root;
};

// The report on device for who, given what an open attempt gave.
PortReport diagnose(const SystemFiles &files, const Identity &who, const QString &device,
                    OpenResult tried);

// The name of group gid in /etc/group, or its number as text.
QString groupName(const SystemFiles &files, gid_t gid);
// The members /etc/group lists for the group named name.
QStringList groupMembers(const SystemFiles &files, const QString &name);

} // namespace tkv::ctl
