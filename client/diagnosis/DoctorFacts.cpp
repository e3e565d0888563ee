/*
 * Gathers what a Linux system tells about a serial port from its kernel log, /dev, /sys, /proc and
 * udev's database. gatherFacts ties the lookups together: it resolves the device to its canonical
 * path, which the /sys and udev lookups build on, and returns early for a missing device, where
 * the kernel's messages matter instead. Paths go through SystemFiles, also for direct open and
 * stat calls, so a fixture can stand in for the system; only the examples' folder is found from
 * the running program.
 */
#include "client/diagnosis/DoctorFacts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tkv::client {

namespace {

// The kernel log keeps at most a few megabytes; more than that is not read.
constexpr qsizetype MaxKernelLogBytes = 8 << 20;

// /dev/kmsg gives one record a read and EAGAIN after the last; a fixture's regular file ends
// with a read of 0. A record overwritten while reading gives EPIPE once.
std::optional<QByteArray> readKernelLog(const QString &path)
{
    // Without O_NONBLOCK the read after the last record would wait for the kernel's next message.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QByteArray text;
    // /dev/kmsg refuses a record that does not fit the buffer with EINVAL, which would end the
    // loop early, so the buffer must hold a whole record.
    char buf[8192];
    while (text.size() < MaxKernelLogBytes) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0)
            text.append(buf, n);
        else if (n < 0 && (errno == EPIPE || errno == EINTR))
            continue;
        else
            break;
    }
    ::close(fd);
    // An error midway keeps the records read so far; only a failed open counts as an unreadable
    // log.
    return text;
}

// "6,1234,5678,-;usb 1-1: ..." is the record "usb 1-1: ..."; continuation lines (" KEY=...")
// are none.
QString recordText(const QString &line)
{
    if (line.startsWith(' '))
        return {};
    const qsizetype semicolon = line.indexOf(';');
    return semicolon < 0 ? line : line.mid(semicolon + 1);
}

bool aboutUsbSerial(const QString &record)
{
    static const char *const marks[]
        = {"converter detected", "converter now attached to", "converter now disconnected from",
           "USB Serial support registered for", ": USB ACM device"};
    for (const char *mark : marks) {
        if (record.contains(QLatin1String(mark)))
            return true;
    }
    return false;
}

// "ftdi_sio 1-1:1.0: FTDI USB Serial Device converter detected" and "cdc_acm 1-1:1.0: ttyACM0:
// USB ACM device" begin with their driver's name.
QString driverOf(const QString &record)
{
    // Attach and disconnect messages are about USB serial too, but they can begin with "usb 1-1:",
    // and "usb" would then be taken for a driver.
    if (!record.contains(QLatin1String("converter detected"))
        && !record.contains(QLatin1String(": USB ACM device")))
        return {};
    return record.section(' ', 0, 0);
}

QString ttyName(const QString &device)
{
    return QFileInfo(device).fileName();
}

QString lastComponent(const QString &path)
{
    return path.section('/', -1);
}

// "188:0" from /sys, else the node's own numbers (a pseudo-terminal has no /sys entry).
QString deviceNumbers(const SystemFiles &files, const QString &canonicalDevice)
{
    const QString fromSys
        = files.readTrimmed("/sys/class/tty/" + ttyName(canonicalDevice) + "/dev");
    if (!fromSys.isEmpty())
        return fromSys;
    struct stat st
    {
    };
    // st_rdev names a device only for a device node, so any other kind of file gives no numbers.
    if (::stat(QFile::encodeName(files.at(canonicalDevice)).constData(), &st) != 0
        || !S_ISCHR(st.st_mode))
        return {};
    return QStringLiteral("%1:%2").arg(major(st.st_rdev)).arg(minor(st.st_rdev));
}

} // namespace

KernelWord kernelWord(const SystemFiles &files)
{
    KernelWord word;
    // A readable log settles the matter: even when no line matches, the function returns without
    // trying /sys.
    if (const auto log = readKernelLog(files.at("/dev/kmsg"))) {
        word.logReadable = true;
        for (const QString &line : QString::fromUtf8(*log).split('\n')) {
            const QString record = recordText(line).trimmed();
            if (record.isEmpty() || !aboutUsbSerial(record))
                continue;
            word.lines << record;
            const QString driver = driverOf(record);
            if (!driver.isEmpty() && !word.drivers.contains(driver))
                word.drivers << driver;
        }
        return word;
    }
    // Without the log, the registered drivers stand in. They show what the kernel could serve, not
    // which converter it has seen.
    for (const QString &driver : files.entries("/sys/bus/usb-serial/drivers"))
        word.drivers << driver;
    // cdc_acm is a plain USB driver outside the usb-serial bus, so the folder above does not list
    // it.
    if (!files.entries("/sys/bus/usb/drivers/cdc_acm").isEmpty())
        word.drivers << QStringLiteral("cdc_acm");
    return word;
}

QStringList usbSerialNodes(const SystemFiles &files)
{
    QStringList nodes;
    for (const QString &name : files.entries("/dev")) {
        if (name.startsWith(QLatin1String("ttyUSB")) || name.startsWith(QLatin1String("ttyACM")))
            nodes << "/dev/" + name;
    }
    return nodes;
}

std::optional<UsbAdapter> usbAdapter(const SystemFiles &files, const QString &canonicalDevice)
{
    const QString tty = ttyName(canonicalDevice);
    // The link is resolved first because the climb below needs the real device tree, not the
    // folders of /sys/class/tty.
    const QString deviceDir = files.canonical("/sys/class/tty/" + tty + "/device");
    if (deviceDir.isEmpty())
        return std::nullopt;
    // The USB device is the first folder above the tty's with a vendor number: the interface
    // and the usb-serial port lie between them.
    QString usb = deviceDir;
    // From .../1-1/1-1:1.0/ttyUSB0 the climb takes two steps to .../1-1. A port that is not on USB
    // has no vendor number above it and ends at "/".
    while (!usb.isEmpty() && usb != "/" && files.readTrimmed(usb + "/idVendor").isEmpty())
        usb = QFileInfo(usb).path();
    if (usb.isEmpty() || usb == "/")
        return std::nullopt;
    UsbAdapter a;
    // Read at the tty's device, since the USB device above is bound to the kernel's general "usb"
    // driver.
    a.driver = lastComponent(files.linkText(deviceDir + "/driver"));
    a.vendorId = files.readTrimmed(usb + "/idVendor");
    a.productId = files.readTrimmed(usb + "/idProduct");
    a.manufacturer = files.readTrimmed(usb + "/manufacturer");
    a.product = files.readTrimmed(usb + "/product");
    const QString latency = "/sys/bus/usb-serial/devices/" + tty + "/latency_timer";
    bool numeric = false;
    const int ms = files.readTrimmed(latency).toInt(&numeric);
    // toInt gives 0 for missing text as well, so the flag decides whether there is a timer at all.
    if (numeric) {
        a.latencyTimerMs = ms;
        a.latencyTimerPath = latency;
    }
    return a;
}

bool isRs485Adapter(const UsbAdapter &adapter)
{
    QString product = adapter.product;
    // "RS-485", "RS 485" and "rs485" all match once hyphens and spaces are gone.
    product.remove('-').remove(' ');
    return product.contains(QLatin1String("RS485"), Qt::CaseInsensitive);
}

QList<Holder> modemManagers(const SystemFiles &files)
{
    QList<Holder> found;
    for (const QString &entry : files.entries("/proc")) {
        bool numeric = false;
        const int pid = entry.toInt(&numeric);
        if (!numeric)
            continue;
        const QString command = files.readTrimmed("/proc/" + entry + "/comm");
        // The kernel cuts comm to 15 characters; this name has 12, so it can be compared whole.
        if (command == QLatin1String("ModemManager"))
            found.append({pid, command, command});
    }
    return found;
}

QStringList udevProperties(const SystemFiles &files, const QString &canonicalDevice)
{
    const QString numbers = deviceNumbers(files, canonicalDevice);
    if (numbers.isEmpty())
        return {};
    QStringList properties;
    // udev names its entry by type and numbers: "188:0" is read from c188:0, where c means a
    // character device. Its "E:" lines hold the properties.
    for (const QString &line : files.readTrimmed("/run/udev/data/c" + numbers).split('\n')) {
        if (line.startsWith(QLatin1String("E:")))
            properties << line.mid(2);
    }
    return properties;
}

// Whole entries are compared, so a property set to 0 does not count.
bool modemManagerIgnores(const QStringList &udevProperties)
{
    return udevProperties.contains(QLatin1String("ID_MM_DEVICE_IGNORE=1"))
        || udevProperties.contains(QLatin1String("ID_MM_PORT_IGNORE=1"));
}

QString installedExamplesDir()
{
    // The link leads to the program's real file, so the folder is found even when the program was
    // started through a symbolic link.
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (program.isEmpty())
        return {};
    // PREFIX/bin/tkv40ctl
    return QDir::cleanPath(QFileInfo(program).path() + QStringLiteral("/../" TKV_EXAMPLES_DIR));
}

PortFacts gatherFacts(const SystemFiles &files, const Accounts &accounts, const Identity &who,
                      const QString &device, OpenResult tried)
{
    PortFacts f;
    f.device = device;
    f.who = who;
    f.canonical = files.canonical(device);
    f.access = diagnose(files, accounts, who, device, tried);
    f.usbNodes = usbSerialNodes(files);
    if (f.access.result == OpenResult::Missing) {
        f.kernel = kernelWord(files);
        return f;
    }
    struct stat st
    {
    };
    // stat follows links, so group, mode and owner are those of the node itself, even for a device
    // given by a /dev/serial link.
    if (::stat(QFile::encodeName(files.at(device)).constData(), &st) == 0) {
        f.gid = st.st_gid;
        f.mode = st.st_mode & 07777;
        f.owner = accounts.userName(st.st_uid);
    }
    // This asks the account databases, not the running process: a user added to the group since
    // login is listed here although the session lacks the group. It needs f.gid from the stat
    // above.
    f.listedInGroup = accounts.groupsOf(who.userName).contains(f.gid);
    f.adapter = usbAdapter(files, f.canonical);
    f.modemManagers = modemManagers(files);
    f.udev = udevProperties(files, f.canonical);
    return f;
}

} // namespace tkv::client
