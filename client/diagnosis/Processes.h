#pragma once

// The processes that have a device open, from /proc as the running system or a test tree shows
// it (SystemFiles): each process's open files (/proc/PID/fd), what the kernel says of each
// (/proc/PID/fdinfo: a lock it holds, the terminal a pseudo-terminal master serves) and its
// command (/proc/PID/cmdline, else /proc/PID/comm); and Qt Serial Port's lock file of a device.
//
// Processes come and go while /proc is read, and an unprivileged user may not read another
// user's open files: an entry that vanishes or cannot be read is passed over.

#include "client/diagnosis/SystemFiles.h"

#include <QList>
#include <QString>

#include <optional>

namespace tkv::client {

struct Holder
{
    int pid = 0;
    QString command; // /proc/PID/comm ("tkv40ctl"); empty when unreadable
    // The program's name and its arguments ("tkv40ctl -p COM1 watch temperature"), shortened to
    // MaxCommandLine characters; the command where /proc gives no command line.
    QString commandLine;
};

// What the holder texts show of a command line at most.
constexpr int MaxCommandLine = 60;

// "PID 4711 (tkv40ctl watch temperature)", or "PID 4711" when nothing is known of it.
QString holderText(const Holder &holder);
// The texts of several, joined by ", ".
QString holdersText(const QList<Holder> &holders);

// The process pid as /proc tells it; nothing when /proc has no such process (it has ended, or
// /proc hides other users' processes).
std::optional<Holder> process(const SystemFiles &files, int pid);

// True when pid has ended: /proc has no such process and the system has none either (a
// process that /proc hides from this user still exists for kill(2)).
bool processEnded(const SystemFiles &files, int pid);

struct DeviceUsers
{
    // Processes that have the device open and are not its far end: they take its replies.
    QList<Holder> holders;
    // For a pseudo-terminal (/dev/pts/N), the processes that hold its master side (a /dev/ptmx
    // descriptor whose fdinfo names tty-index N): the far end of the line, such as socat or a
    // virtual module, not a rival, even where they also have the device itself open, unless
    // they hold a lock on it.
    QList<Holder> farEnds;
};

// Who has device open (its path as named and canonical, links resolved), leaving out the
// process self.
DeviceUsers deviceUsers(const SystemFiles &files, const QString &device, const QString &canonical,
                        int self);

struct LockFile
{
    QString path; // system path
    int pid = 0;
    QString program; // as the file names it
};

// Qt Serial Port's lock file of canonical in the first lock folder that has one.
std::optional<LockFile> lockFileOf(const SystemFiles &files, const QString &canonical);

} // namespace tkv::client
