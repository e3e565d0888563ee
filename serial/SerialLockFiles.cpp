#include "SerialLockFiles.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <climits>
#include <cstring>
#include <unistd.h>

namespace {

// A remembered path. Its state says who may touch the text: Free and Writing belong to the
// thread that took the slot, Ready to everyone for reading.
enum SlotState : int { Free, Writing, Ready };

struct Slot
{
    std::atomic<int> state {Free};
    char device[PATH_MAX] = {};
    char path[PATH_MAX] = {};
};

static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the states");

Slot remembered[SerialLockFiles::MaxRemembered];

QByteArray ownLockFile(const QString &device)
{
    const QString name = SerialLockFiles::fileName(device);
    for (const QString &folder : SerialLockFiles::folders()) {
        QFile file(folder + '/' + name);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const auto content = SerialLockFiles::parse(file.read(4096));
        if (content && content->pid == int(::getpid()))
            return QFile::encodeName(file.fileName());
    }
    return {};
}

} // namespace

const QStringList &SerialLockFiles::folders()
{
    static const QStringList list {QStringLiteral("/var/lock"),
                                   QStringLiteral("/etc/locks"),
                                   QStringLiteral("/var/spool/locks"),
                                   QStringLiteral("/var/spool/uucp"),
                                   QStringLiteral("/tmp"),
                                   QStringLiteral("/var/tmp"),
                                   QStringLiteral("/var/lock/lockdev"),
                                   QStringLiteral("/run/lock"),
                                   QDir::tempPath()};
    return list;
}

QString SerialLockFiles::fileName(const QString &device)
{
    QString name = device.startsWith(QLatin1String("/dev/")) ? device.mid(5) : device;
    name.replace('/', '_');
    return QStringLiteral("LCK..") + name;
}

std::optional<SerialLockFiles::Content> SerialLockFiles::parse(const QByteArray &text)
{
    const QList<QByteArray> lines = text.split('\n');
    bool numeric = false;
    const int pid = lines.value(0).trimmed().toInt(&numeric);
    if (!numeric || pid <= 0)
        return std::nullopt;
    return Content {pid, QString::fromUtf8(lines.value(1).trimmed())};
}

void SerialLockFiles::remember(const QString &device)
{
    const QByteArray path = ownLockFile(device);
    const QByteArray key = QFile::encodeName(device);
    if (path.isEmpty() || path.size() >= PATH_MAX || key.size() >= PATH_MAX)
        return;
    for (Slot &slot : remembered) {
        int expected = Free;
        if (!slot.state.compare_exchange_strong(expected, Writing))
            continue;
        std::memcpy(slot.device, key.constData(), std::size_t(key.size()) + 1);
        std::memcpy(slot.path, path.constData(), std::size_t(path.size()) + 1);
        slot.state.store(Ready);
        return;
    }
}

void SerialLockFiles::forget(const QString &device)
{
    // By the device, not by the file: the file may be gone already, and another process may
    // make one of the same name as soon as this one's port is closed.
    const QByteArray key = QFile::encodeName(device);
    for (Slot &slot : remembered) {
        // A Ready slot's text may be read by anyone; only the one that matches is taken.
        if (slot.state.load() != Ready || std::strcmp(slot.device, key.constData()) != 0)
            continue;
        int expected = Ready;
        if (!slot.state.compare_exchange_strong(expected, Writing))
            continue;
        slot.device[0] = '\0';
        slot.path[0] = '\0';
        slot.state.store(Free);
        return;
    }
}

void SerialLockFiles::removeRemembered()
{
    for (Slot &slot : remembered) {
        if (slot.state.load() == Ready)
            ::unlink(slot.path);
    }
}
