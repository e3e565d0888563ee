#pragma once

// What the system shows about a serial line beyond its access rights, for the doctor: the
// kernel's word on USB serial adapters, the USB adapter under a tty (driver, vendor, product,
// the FTDI latency timer), and a modem manager that probes new serial devices with the udev
// tag that keeps it away. Every file is read through SystemFiles, below its root.

#include "client/diagnosis/PortDiagnosis.h"
#include "client/diagnosis/Processes.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tkv::client {

// What the kernel says about USB serial adapters.
struct KernelWord
{
    // True when the kernel log (/dev/kmsg) could be read; else the drivers are those
    // /sys/bus/usb-serial/drivers lists, and lines is empty.
    bool logReadable = false;
    // The log's lines about USB serial adapters (a driver registered, a converter attached to
    // or disconnected from a tty, an ACM device), oldest first, without their prefixes.
    QStringList lines;
    // The USB serial drivers the log or /sys names, each once, in the order first named.
    QStringList drivers;
};

KernelWord kernelWord(const SystemFiles &files);

// The /dev/ttyUSB* and /dev/ttyACM* nodes there are, by name.
QStringList usbSerialNodes(const SystemFiles &files);

struct UsbAdapter
{
    QString driver; // "ftdi_sio", the tty's device's driver
    QString vendorId; // "0403", as /sys gives it
    QString productId; // "6001"
    QString manufacturer; // may be empty
    QString product; // may be empty
    std::optional<int> latencyTimerMs; // FTDI adapters have one
    QString latencyTimerPath; // its system path, where there is one
};

// The USB adapter under canonicalDevice ("/dev/ttyUSB0"), or nothing when no USB device sits
// above its tty in /sys (a built-in port, a pseudo-terminal).
std::optional<UsbAdapter> usbAdapter(const SystemFiles &files, const QString &canonicalDevice);

// True when the adapter is a half-duplex RS-485 one, which may hand back what it sends: its
// product names RS-485.
bool isRs485Adapter(const UsbAdapter &adapter);

// The processes named ModemManager.
QList<Holder> modemManagers(const SystemFiles &files);

// The udev properties of canonicalDevice ("ID_MM_DEVICE_IGNORE=1"), from
// /run/udev/data/c<major>:<minor>; the numbers come from /sys/class/tty/<name>/dev. Empty when
// udev has no data for it.
QStringList udevProperties(const SystemFiles &files, const QString &canonicalDevice);

// True when the properties tell a modem manager to leave the device alone.
bool modemManagerIgnores(const QStringList &udevProperties);

// Everything the system tells about one device, read once.
struct PortFacts
{
    QString device; // as the port table names it
    QString canonical; // links resolved; empty when missing
    Identity who;
    PortReport access; // the port diagnosis of an open attempt
    QString owner; // the node's owner, group and mode
    gid_t gid = 0;
    mode_t mode = 0;
    // The account databases put who in the node's group (whether or not this process has it).
    bool listedInGroup = false;
    QStringList usbNodes; // the /dev/ttyUSB* and /dev/ttyACM* there are
    KernelWord kernel; // read only when the device is missing
    std::optional<UsbAdapter> adapter;
    QList<Holder> modemManagers;
    QStringList udev; // the device's udev properties
    // Where the installed example files are (the udev rule of the latency timer); empty: the
    // folder below the installation's prefix, "share/doc/tkv40/examples".
    QString examplesDir;
};

// Reads the facts of device for who; tried: what an open of it gave.
PortFacts gatherFacts(const SystemFiles &files, const Accounts &accounts, const Identity &who,
                      const QString &device, OpenResult tried);

// The installed examples folder of the running program, found from its own path
// (PREFIX/bin/PROGRAM: PREFIX/share/doc/tkv40/examples); empty when that cannot be read.
QString installedExamplesDir();

} // namespace tkv::client
