#pragma once

// Which device each port number 1 to 100 stands for. The program speaks of "COM3"; on Windows
// port n is COMn, on Linux a port table gives the device path:
// - first the user's file ports.conf beside the settings file
//   (tkv::configDirectory(appKey) + "/ports.conf"), lines "N=/path": '#' starts a comment line,
//   blank lines are skipped, spaces around the number and the path are ignored, a path without
//   a '/' names a device under /dev ("3=ttyUSB0"), a network address (NetworkAddress.h,
//   "4=rfc2217://192.0.2.7:4001", "5=tcp://[::1]:4002", "6=modbus-tcp://192.0.2.9") names a
//   port behind a serial device server or a Modbus TCP gateway, and a line whose number is not 1 to
//   100, whose path is empty or whose network address is not well formed is ignored; of two lines
//   for one number the later one counts;
// - then the runtime table of a running scripts/run.sh over the file's entries: ports.conf in the
//   user's runtime folder (tkv::runtimeDirectory(appKey), $XDG_RUNTIME_DIR/tkv40 or
//   /tmp/tkv40-<uid>), in the same format, read only from a folder private to the user; an
//   entry whose device path no longer exists (left by a run that was killed) is skipped. So the
//   window and tkv40ctl give run.sh's virtual module the same number;
// - then the numbers that the file does not name go, lowest free number first, to the serial
//   devices that the system reports and the file does not already name (also not through a
//   link): USB and ACM adapters (ttyUSB*, ttyACM*) first, then the others, each group by name in
//   natural numeric order (ttyUSB2 before ttyUSB10). So a USB adapter lands within 1 to 16,
//   where the scan looks, unless the file takes those numbers.

#include "SerialLibrary.h"

#include <QMap>
#include <QString>
#include <QStringList>

class PortTable
{
public:
    static constexpr int FirstPort = 1;
    static constexpr int LastPort = 100;

    // An empty table: no number has a device.
    PortTable() = default;

    // Gives port the device path; an empty path takes the number's device away. Numbers
    // outside 1 to 100 are ignored.
    void set(int port, const QString &path);

    // The device path of port; empty when the number has none.
    QString devicePath(int port) const;
    // What port's entry stands for (kindOf).
    PortKind kind(int port) const { return kindOf(devicePath(port)); }

    // What an entry stands for: the kind of a well-formed network address, else Local (a device
    // path, or nothing).
    static PortKind kindOf(const QString &entry);
    // True when entry begins like a URL ("letters://") but is no well-formed network address:
    // such an entry is never a device path either.
    static bool malformedAddress(const QString &entry);

    // The most that is read of ports.conf: 100 lines of long paths fit many times over.
    static constexpr qint64 MaxConfBytes = 64 * 1024;

    // The table for the program: on Linux the user's ports.conf of appKey (only a regular file
    // of at most 64 KiB of UTF-8 text; anything else there is named on standard error and
    // ignored), then the runtime table over it (runtimeTable), then the entries of runEntries
    // (entries for this run only, as if they were the file's last lines), then the serial
    // devices that the system reports; on Windows COM1 to COM100 under runEntries.
    static PortTable load(const QString &appKey, const PortTable &runEntries = PortTable());
    // As load, as far as the one number port goes: when the user's file, the runtime table or
    // runEntries name port, the system's devices are not listed (a walk of every terminal
    // device the system has), since they only take the numbers that those leave free. The
    // entry of port is then the one load gives.
    static PortTable loadFor(const QString &appKey, int port,
                             const PortTable &runEntries = PortTable());

    // The runtime table of appKey: the entries of ports.conf in tkv::runtimeDirectory(appKey)
    // (read by tkv::readPrivateFile: a table in a folder that is not the user's own, or that is
    // no regular file, is named on standard error and ignored) whose network address is well
    // formed or whose device path exists (links followed). Empty when there is none.
    static PortTable runtimeTable(const QString &appKey);

    // Gives every number that other names other's path; the others keep theirs.
    void overlay(const PortTable &other);

    // The device path of a ports.conf path: a path without a '/' names a device under /dev
    // ("ttyUSB0" is "/dev/ttyUSB0"); a well-formed network address (NetworkAddress.h) and any
    // other path is itself; an address that is not well formed gives "".
    static QString devicePathOf(const QString &path);

    // The table of a ports.conf text alone.
    static PortTable fromText(const QString &text);

    // Gives the numbers that the table does not use yet to those of the device paths that it
    // does not name yet (compared also after resolving links), in the order of the system
    // devices (USB and ACM first, natural order by name), lowest free number first. Devices
    // left over when every number is taken get none.
    void addSystemDevices(const QStringList &devicePaths);

    // The natural order of device names: runs of the digits 0 to 9 compare by their value
    // (leading zeros aside), everything else character by character, so ttyUSB2 comes before
    // ttyUSB10. A strict weak order over any names, also those with other characters.
    static bool naturalLess(const QString &a, const QString &b);

    // One line per numbered port, "COM3 = /dev/ttyUSB0", ascending; for diagnostics.
    QString describe() const;

private:
    QMap<int, QString> m_paths;
};
