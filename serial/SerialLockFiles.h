#pragma once

// Qt Serial Port's lock files. Before it opens a device it makes "LCK..ttyUSB0" (the device's
// path below /dev, slashes as underscores: "LCK..pts_3" for /dev/pts/3) in the first of its lock
// folders that it may use, holding the PID and the program name of the process that opens it,
// and removes it at the close. A process that ends without closing its port leaves the file
// behind; Qt Serial Port takes a file whose process has ended as stale and removes it, but a
// user who may not remove another user's file (the lock folder is sticky) is refused the device
// from then on.
//
// So that a program ended by a signal leaves none behind, the library remembers the lock files
// of the ports this process has open, and removeRemembered() takes them away from inside a
// signal handler.

#include <QString>
#include <QStringList>

#include <optional>

class SerialLockFiles
{
public:
    // The folders Qt Serial Port looks in, in its order.
    static const QStringList &folders();
    // "LCK..pts_3" for "/dev/pts/3"; device is the canonical path.
    static QString fileName(const QString &device);

    // What a lock file holds: the PID and the program name on its first two lines.
    struct Content
    {
        int pid = 0;
        QString program;
    };
    // The content of a lock file's text; nothing when its first line is no PID.
    static std::optional<Content> parse(const QByteArray &text);

    // Looks for this process's lock file of device (canonical) and remembers it; nothing when
    // there is none. At most MaxRemembered at once; beyond them a file is not remembered.
    static void remember(const QString &device);
    // Forgets device's lock file (the port is being closed, which removes it).
    static void forget(const QString &device);
    // Removes every lock file remembered. Async-signal-safe: only unlink(2) on paths kept in
    // fixed storage.
    static void removeRemembered();

    static constexpr int MaxRemembered = 128;
};
