#pragma once

// Why a serial device can or cannot be opened, from what the system shows about it: the
// device node's owner and mode against this process's own ids and groups, the programs holding
// it (/proc, and Qt Serial Port's lock file), its /dev/serial/by-id names and its USB adapter
// (/sys). Files are read through SystemFiles, below its root, and users and groups through
// Accounts, so that a test can hand in a system of its own.

#include "client/diagnosis/Accounts.h"
#include "client/diagnosis/Processes.h"
#include "client/diagnosis/SystemFiles.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <sys/types.h>

namespace tkv::client {

// Who wants to open the device: the ids the kernel checks an open against.
struct Identity
{
    uid_t uid = 0; // effective
    gid_t gid = 0; // effective
    QList<gid_t> groups; // the supplementary groups of this process
    QString userName;

    // The running process.
    static Identity current();
};

// What an open of the device gave.
enum class OpenResult { Opened, Missing, NoPermission, Busy, Failed };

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
    // The far end of a pseudo-terminal: the programs holding its master side.
    QList<Holder> farEnds;
    // A lock file whose process has ended, which keeps the device from opening.
    std::optional<LockFile> staleLock;
};

// The report on device for who, given what an open attempt gave. A device is a permission
// problem only when its mode, owner and group keep who out; refused to a user who may open it,
// it is held by another program.
PortReport diagnose(const SystemFiles &files, const Accounts &accounts, const Identity &who,
                    const QString &device, OpenResult tried);

// The same on the running system, for the running process.
PortReport diagnoseHere(const QString &device, OpenResult tried);

// Read and write access as the kernel grants it from the node's owner, group and mode (root may
// open every device).
bool mayOpen(const Identity &who, uid_t owner, gid_t group, mode_t mode);

} // namespace tkv::client
