#include "QtSerialLibrary.h"

#include "Global.h"
#include "SerialLockFiles.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QSerialPort>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>
#include <utility>

struct QtSerialLibrary::Port
{
    QSerialPort serial;
    // The device opened, links resolved.
    QString device;
    // No modem lines and no parity (a pseudo-terminal): DTR, RTS and parity count as set.
    bool virtualLines = false;
    // The far end hung up; the device has been or is about to be let go.
    bool hungUp = false;
    // Errors that our own setting calls cause are their results, not a hang-up.
    bool configuring = false;
    int rate = 0;
    int writeTimeoutMs = DefaultWriteTimeoutMs;
    // Bytes that had arrived when the device was let go, still to be read.
    QByteArray leftOver;

    // Lets the device go, keeping what had already arrived. Must not run inside a signal of
    // the QSerialPort: it may delete the port's notifiers.
    void release()
    {
        if (!serial.isOpen())
            return;
        leftOver += serial.readAll();
        SerialLockFiles::forget(device);
        serial.close();
    }

    ~Port() { release(); }

    // The far end has hung up: lets the device go at once.
    void hangUp()
    {
        hungUp = true;
        release();
    }

    // Called after every QSerialPort call that may have met the hang-up.
    void releaseIfHungUp()
    {
        if (hungUp)
            release();
    }

    // Runs set, the setting calls on the device (true when all of them took), so that the
    // errors they raise count as their results and not as a hang-up. 0 when set returns true;
    // DeviceFailed when it returns false or the device is closed or gone.
    template<typename Setting>
    int configure(Setting &&set)
    {
        if (hungUp || !serial.isOpen())
            return DeviceFailed;
        configuring = true;
        const bool done = set();
        serial.clearError();
        configuring = false;
        return done ? 0 : DeviceFailed;
    }

    // As configure, for a modem line: a port without modem lines counts it as set without the
    // call.
    template<typename Setting>
    int configureModemLine(Setting &&set)
    {
        if (virtualLines && !hungUp && serial.isOpen())
            return 0;
        return configure(std::forward<Setting>(set));
    }

#ifdef Q_OS_UNIX
    // Hands buf to the device (non-blocking) until all of it is taken or timeoutMs, counted by
    // elapsed, has run out; one attempt even with no time left. The count taken, or DeviceFailed
    // when the far end has hung up.
    int writeToDevice(const unsigned char *buf, int len, const QElapsedTimer &elapsed,
                      qint64 timeoutMs);
    // On a real line, waits until the written bytes have left the driver or timeoutMs has run
    // out, then drops what is still queued; gives the count of written bytes that left.
    int awaitLineDrained(int written, const QElapsedTimer &elapsed, qint64 timeoutMs);
#endif
};

namespace {

#ifdef Q_OS_UNIX
// A port without modem lines: a pseudo-terminal, or a device that has no modem-line ioctl.
bool hasNoModemLines(int fd, const QString &devicePath)
{
    if (devicePath.startsWith(QLatin1String("/dev/pts/")))
        return true;
    int lines = 0;
    if (::ioctl(fd, TIOCMGET, &lines) == 0)
        return false;
    return errno == ENOTTY || errno == EINVAL;
}

// A pseudo-terminal clears the parity bit of its control flags, so the program on its far end
// (a virtual device) cannot tell the parity asked for. It keeps the input flags and the odd
// flag: input parity checking on for a parity, as a real port would check it, and the odd flag
// for odd parity, as libmodbus sets them.
void markParity(int fd, int parity)
{
    termios tio {};
    if (::tcgetattr(fd, &tio) != 0)
        return;
    tio.c_iflag &= ~tcflag_t(INPCK);
    tio.c_cflag &= ~tcflag_t(PARODD);
    if (parity != SerialMode::ParityNone)
        tio.c_iflag |= INPCK;
    if (parity == SerialMode::ParityOdd)
        tio.c_cflag |= PARODD;
    ::tcsetattr(fd, TCSANOW, &tio);
}

void sleepOneMillisecond()
{
    const timespec ms {0, 1000000};
    nanosleep(&ms, nullptr);
}
#endif

// True when this process may read and write path by its own (effective) ids, as the kernel
// would grant an open: the mode, the owner, the groups and any access list.
bool mayReadAndWrite(const QString &path)
{
#ifdef Q_OS_UNIX
    return ::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), R_OK | W_OK, AT_EACCESS) == 0;
#else
    (void)path;
    return false;
#endif
}

int openError(QSerialPort::SerialPortError error, const QString &device)
{
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return QtSerialLibrary::NoDevice;
    case QSerialPort::PermissionError:
        // Qt Serial Port says so also when another program holds the device: its lock file is
        // taken, or the device is open in exclusive mode (EBUSY). Only a device this process
        // may not open is a matter of permission.
        return mayReadAndWrite(device) ? QtSerialLibrary::InUse : QtSerialLibrary::NoPermission;
    default:
        return QtSerialLibrary::DeviceFailed;
    }
}

} // namespace

#ifdef Q_OS_UNIX
int QtSerialLibrary::Port::writeToDevice(const unsigned char *buf, int len,
                                         const QElapsedTimer &elapsed, qint64 timeoutMs)
{
    const int fd = int(serial.handle());
    int written = 0;
    // One attempt even with no time-out left, so a time-out of 0 still writes what the system
    // takes at once.
    for (;;) {
        const ssize_t n = ::write(fd, buf + written, std::size_t(len - written));
        if (n > 0) {
            written += int(n);
            if (written == len)
                break;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            // EIO and the like: the far end has hung up.
            hangUp();
            return DeviceFailed;
        }
        const qint64 remaining = timeoutMs - elapsed.elapsed();
        if (remaining <= 0)
            break;
        pollfd ready {fd, POLLOUT, 0};
        if (::poll(&ready, 1, int(remaining)) > 0 && !(ready.revents & POLLOUT)
            && (ready.revents & (POLLERR | POLLHUP | POLLNVAL))) {
            hangUp();
            return DeviceFailed;
        }
    }
    return written;
}

int QtSerialLibrary::Port::awaitLineDrained(int written, const QElapsedTimer &elapsed,
                                            qint64 timeoutMs)
{
    // On a real line the time-out covers the transmission itself (a pseudo-terminal has no
    // line, and what it took reaches the far end). What is still queued when the time-out runs
    // out is dropped and not counted.
    if (virtualLines)
        return written;
    const int fd = int(serial.handle());
    int queued = 0;
    for (;;) {
        if (::ioctl(fd, TIOCOUTQ, &queued) != 0)
            queued = 0;
        if (queued <= 0 || elapsed.elapsed() >= timeoutMs)
            break;
        sleepOneMillisecond();
    }
    if (queued > 0) {
        ::tcflush(fd, TCOFLUSH);
        written = std::max(0, written - queued);
    }
    return written;
}
#endif

QtSerialLibrary::QtSerialLibrary(PortTable table)
    : m_table(std::move(table))
{ }

QtSerialLibrary::~QtSerialLibrary() = default;

bool QtSerialLibrary::hungUp(int port) const
{
    const Port *p = openPort(port);
    return p && p->hungUp;
}

QtSerialLibrary::Port *QtSerialLibrary::openPort(int port) const
{
    const auto it = m_ports.find(port);
    return it == m_ports.end() ? nullptr : it->second.get();
}

int QtSerialLibrary::sio_open(int port)
{
    if (openPort(port))
        return InUse;
    const QString path = m_table.devicePath(port);
    if (path.isEmpty())
        return NoDevice;
    // Open the device itself, so a link that is re-pointed (a restarted peer) is followed anew.
    const QString device = QFileInfo(path).canonicalFilePath();
    if (device.isEmpty())
        return NoDevice;

    auto p = std::make_unique<Port>();
    p->device = device;
    p->serial.setPortName(device);
    p->serial.setReadBufferSize(ReadBufferBytes);
    if (!p->serial.open(QIODevice::ReadWrite))
        return openError(p->serial.error(), device);

#ifdef Q_OS_UNIX
    const int fd = int(p->serial.handle());
    // Qt Serial Port's lock file goes by the device's name and its exclusive mode of the
    // terminal does not hold off a privileged user; this lock belongs to the device itself, so
    // a second open through any path or link, by any user, finds it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        p->serial.close();
        return InUse;
    }
    p->virtualLines = hasNoModemLines(fd, device);
#endif
    p->serial.clear(QSerialPort::Input);
    p->serial.clearError();
    p->rate = int(p->serial.baudRate());
    SerialLockFiles::remember(device);

    Port *raw = p.get();
    QObject::connect(&raw->serial, &QSerialPort::errorOccurred, &raw->serial,
                     [raw](QSerialPort::SerialPortError error) {
                         if (raw->configuring || raw->hungUp)
                             return;
                         if (error != QSerialPort::ReadError && error != QSerialPort::WriteError
                             && error != QSerialPort::ResourceError)
                             return;
                         // The notifier that reported this keeps firing as long as the device
                         // is open; it is let go as soon as the event loop is back, or by the
                         // next read or write, whichever comes first.
                         raw->hungUp = true;
                         QMetaObject::invokeMethod(
                             &raw->serial, [raw] { raw->release(); }, Qt::QueuedConnection);
                     });
    m_ports[port] = std::move(p);
    return 0;
}

int QtSerialLibrary::sio_close(int port)
{
    const auto it = m_ports.find(port);
    if (it == m_ports.end())
        return 0;
    m_ports.erase(it);
    return 0;
}

int QtSerialLibrary::sio_ioctl(int port, int baudCode, int mode)
{
    Port *p = openPort(port);
    if (!p)
        return NotOpen;
    const int rate = Global::BaudRateOfCode(baudCode);
    if (rate <= 0
        || (mode & ~(SerialMode::ParityMask | SerialMode::BitsMask | SerialMode::StopMask)))
        return NotSupported;
    return applyLine(*p, rate, mode);
}

int QtSerialLibrary::sio_setline(int port, int rate, int mode)
{
    Port *p = openPort(port);
    if (!p)
        return NotOpen;
    const int known = SerialMode::ParityMask | SerialMode::BitsMask | SerialMode::StopMask
        | SerialMode::Stop1_5;
    const bool bothStops = (mode & SerialMode::Stop2) && (mode & SerialMode::Stop1_5);
    if (rate <= 0 || (mode & ~known) || bothStops)
        return NotSupported;
    return applyLine(*p, rate, mode);
}

int QtSerialLibrary::applyLine(Port &port, int rate, int mode)
{
    Port *p = &port;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    switch (mode & SerialMode::ParityMask) {
    case SerialMode::ParityNone:
        parity = QSerialPort::NoParity;
        break;
    case SerialMode::ParityOdd:
        parity = QSerialPort::OddParity;
        break;
    case SerialMode::ParityEven:
        parity = QSerialPort::EvenParity;
        break;
    case SerialMode::ParityMark:
        parity = QSerialPort::MarkParity;
        break;
    case SerialMode::ParitySpace:
        parity = QSerialPort::SpaceParity;
        break;
    default:
        return NotSupported;
    }
    // Mode bits 0 to 3 stand for 5 to 8 data bits.
    const auto dataBits = QSerialPort::DataBits(QSerialPort::Data5 + (mode & SerialMode::BitsMask));
    auto stopBits = (mode & SerialMode::StopMask) == SerialMode::Stop2 ? QSerialPort::TwoStop
                                                                       : QSerialPort::OneStop;
    if (mode & SerialMode::Stop1_5) {
#ifdef Q_OS_WIN
        stopBits = QSerialPort::OneAndHalfStop;
#else
        stopBits = QSerialPort::TwoStop;
#endif
    }
    const int result = p->configure([&] {
        const bool lineSet = p->serial.setBaudRate(rate) && p->serial.setDataBits(dataBits)
            && p->serial.setStopBits(stopBits);
        // A port without parity takes any parity setting as made.
        return lineSet && (p->serial.setParity(parity) || p->virtualLines);
    });
    if (result == 0)
        p->rate = rate;
#ifdef Q_OS_UNIX
    if (result == 0 && p->virtualLines)
        markParity(int(p->serial.handle()), mode & SerialMode::ParityMask);
#endif
    return result;
}

int QtSerialLibrary::sio_rs485(int port, const Rs485Mode &mode)
{
    Port *p = openPort(port);
    if (!p)
        return NotOpen;
    if (p->hungUp || !p->serial.isOpen())
        return DeviceFailed;
    if (mode.delayBeforeSendMs < 0 || mode.delayAfterSendMs < 0)
        return NotSupported;
#ifdef Q_OS_LINUX
    serial_rs485 rs485 {};
    if (mode.enabled) {
        rs485.flags = SER_RS485_ENABLED;
        if (mode.rtsOnSend)
            rs485.flags |= SER_RS485_RTS_ON_SEND;
        if (mode.rtsAfterSend)
            rs485.flags |= SER_RS485_RTS_AFTER_SEND;
        rs485.delay_rts_before_send = __u32(mode.delayBeforeSendMs);
        rs485.delay_rts_after_send = __u32(mode.delayAfterSendMs);
    }
    if (::ioctl(int(p->serial.handle()), TIOCSRS485, &rs485) == 0)
        return 0;
    return errno == ENOTTY || errno == EINVAL || errno == EOPNOTSUPP ? NotSupported : DeviceFailed;
#else
    return NotSupported;
#endif
}

int QtSerialLibrary::sio_flowctrl(int port, int mode)
{
    Port *p = openPort(port);
    if (!p)
        return NotOpen;
    QSerialPort::FlowControl flow = QSerialPort::NoFlowControl;
    if (mode == 0)
        flow = QSerialPort::NoFlowControl;
    else if (mode == SerialFlow::Hardware)
        flow = QSerialPort::HardwareControl;
    else if (mode == SerialFlow::Software)
        flow = QSerialPort::SoftwareControl;
    else
        return NotSupported;
    return p->configure([&] { return p->serial.setFlowControl(flow); });
}

int QtSerialLibrary::sio_DTR(int port, int state)
{
    Port *p = openPort(port);
    if (!p)
        return NotOpen;
    return p->configureModemLine([&] { return p->serial.setDataTerminalReady(state != 0); });
}

int QtSerialLibrary::sio_RTS(int port, int state)
{
    Port *p = openPort(port);
    if (!p)
        return NotOpen;
    return p->configureModemLine([&] { return p->serial.setRequestToSend(state != 0); });
}

int QtSerialLibrary::sio_getbaud(int port)
{
    const Port *p = openPort(port);
    return p ? p->rate : 0;
}

int QtSerialLibrary::sio_read(int port, unsigned char *buf, int len)
{
    Port *p = openPort(port);
    if (!p)
        return NotOpen;
    if (len <= 0)
        return 0;
    if (!p->hungUp && p->serial.isOpen() && p->serial.bytesAvailable() < len) {
        // Takes in what the system holds without waiting, whether or not an event loop runs
        // (with one, Qt's notifier may have done so already). Finding nothing is no error.
        p->serial.waitForReadyRead(0);
        p->serial.clearError();
    }
    p->releaseIfHungUp();

    int n = 0;
    if (!p->leftOver.isEmpty()) {
        n = int(std::min<qsizetype>(len, p->leftOver.size()));
        std::memcpy(buf, p->leftOver.constData(), size_t(n));
        p->leftOver.remove(0, n);
    }
    if (n < len && p->serial.isOpen()) {
        const qint64 got = p->serial.read(reinterpret_cast<char *>(buf) + n, len - n);
        if (got > 0)
            n += int(got);
    }
    if (n == 0 && p->hungUp)
        return DeviceFailed;
    return n;
}

int QtSerialLibrary::sio_write(int port, const unsigned char *buf, int len)
{
    Port *p = openPort(port);
    if (!p)
        return NotOpen;
    if (p->hungUp || !p->serial.isOpen())
        return DeviceFailed;
    if (len <= 0)
        return 0;

    QElapsedTimer elapsed;
    elapsed.start();
    const qint64 timeout = p->writeTimeoutMs;
#ifdef Q_OS_UNIX
    // Straight to the device rather than through the toolkit's write buffer: the count is then
    // exactly what the system took, and what it has not taken by the time-out is never handed
    // to it. (Flushing the toolkit's buffer would also flush the system's queue, and so drop
    // bytes already counted as written.) The device is non-blocking.
    const int written = p->writeToDevice(buf, len, elapsed, timeout);
    if (written < 0)
        return written;
    return p->awaitLineDrained(written, elapsed, timeout);
#else
    if (p->serial.write(reinterpret_cast<const char *>(buf), len) != len) {
        p->serial.clearError();
        p->releaseIfHungUp();
        return DeviceFailed;
    }
    do {
        const qint64 remaining = std::max<qint64>(timeout - elapsed.elapsed(), 0);
        p->serial.waitForBytesWritten(int(remaining));
    } while (p->serial.bytesToWrite() > 0 && !p->hungUp && elapsed.elapsed() < timeout);
    p->serial.clearError();
    if (p->hungUp) {
        p->hangUp();
        return DeviceFailed;
    }
    const qint64 pending = p->serial.bytesToWrite();
    if (pending > 0) {
        // The time-out ran out: what was not written is dropped, not sent late.
        p->serial.clear(QSerialPort::Output);
        return len - int(pending);
    }
    return len;
#endif
}

int QtSerialLibrary::sio_GetWriteTimeouts(int port, int &totalTimeoutMs)
{
    const Port *p = openPort(port);
    totalTimeoutMs = p ? p->writeTimeoutMs : 0;
    return p ? 0 : NotOpen;
}

int QtSerialLibrary::sio_SetWriteTimeouts(int port, int totalTimeoutMs)
{
    Port *p = openPort(port);
    if (!p)
        return NotOpen;
    p->writeTimeoutMs = totalTimeoutMs;
    return 0;
}

int QtSerialLibrary::sio_readwait(int port, unsigned char *buf, int len, int timeoutMs)
{
    Port *p = openPort(port);
    if (!p)
        return NotOpen;
    const int n = sio_read(port, buf, len);
    if (n != 0 || len <= 0 || timeoutMs <= 0 || p->hungUp || !p->serial.isOpen())
        return n;
#ifdef Q_OS_UNIX
    QElapsedTimer elapsed;
    elapsed.start();
    pollfd ready {int(p->serial.handle()), POLLIN, 0};
    for (;;) {
        const qint64 remaining = timeoutMs - elapsed.elapsed();
        if (remaining <= 0)
            return 0;
        const int r = ::poll(&ready, 1, int(remaining));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return 0;
        if (ready.revents & POLLIN)
            break;
        // A hang-up without data: the far end is gone.
        p->hangUp();
        return DeviceFailed;
    }
#else
    p->serial.waitForReadyRead(timeoutMs);
    p->serial.clearError();
#endif
    return sio_read(port, buf, len);
}
