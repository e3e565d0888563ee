/*
 * Puts together the library that front ends use. The local ports get a QtSerialLibrary at once;
 * the network ports come from a module that is loaded with dlopen when the factory given to
 * RoutedSerialLibrary is called. That factory runs NetworkPortsModule::make, which loads the
 * module once per process and asks its entry for a library. If loading fails, make returns a
 * library that opens the same ports but reports the reason.
 */
#include "SystemSerialLibrary.h"

#include "NetworkPortsModule.h"
#include "QtSerialLibrary.h"
#include "RoutedSerialLibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>

#include <mutex>
#include <set>

namespace {

// The network ports of a table when their module cannot be loaded: each opens, carries nothing
// and says why at waitReady, so that a command's open fails with the reason.
class UnloadedNetworkPorts final : public SerialLibrary
{
public:
    UnloadedNetworkPorts(PortTable table, std::string why)
        : m_table(std::move(table))
        , m_why(std::move(why))
    { }

    bool lineSettingsFixed(int) override { return true; }
    PortKind portKind(int port) const override { return m_table.kind(port); }
    PortReady waitReady(int port) override
    {
        return m_open.count(port) ? PortReady {false, m_why}
                                  : PortReady {false, "the port is not open"};
    }
    int replyMarginMs(int) const override { return NetworkPort::ReplyMarginMs; }
    bool hungUp(int port) const override { return m_open.count(port) != 0; }

    int sio_open(int port) override
    {
        // Only the table's network ports belong here; a local one is refused as if it did not
        // exist.
        if (m_table.kind(port) == PortKind::Local)
            return SerialError::NoDevice;
        return m_open.insert(port).second ? 0 : SerialError::InUse;
    }
    int sio_close(int port) override
    {
        // Closing a port that is not open is no error, so a caller may close after a failed open.
        m_open.erase(port);
        return 0;
    }
    int sio_ioctl(int port, int, int) override { return settingResult(port); }
    int sio_flowctrl(int port, int) override { return settingResult(port); }
    int sio_DTR(int port, int) override { return settingResult(port); }
    int sio_RTS(int port, int) override { return settingResult(port); }
    int sio_getbaud(int) override { return 0; }
    int sio_read(int port, unsigned char *, int) override { return failure(port); }
    int sio_write(int port, const unsigned char *, int) override { return failure(port); }
    int sio_GetWriteTimeouts(int port, int &totalTimeoutMs) override
    {
        totalTimeoutMs = 0;
        return settingResult(port);
    }
    int sio_SetWriteTimeouts(int port, int) override { return settingResult(port); }
    int sio_setline(int port, int, int) override { return settingResult(port); }

private:
    // Settings succeed on an open port, so a caller's set-up gets as far as waitReady, which gives
    // the reason; only reads and writes fail.
    int settingResult(int port) const { return m_open.count(port) ? 0 : SerialError::NotOpen; }
    int failure(int port) const
    {
        return m_open.count(port) ? SerialError::DeviceFailed : SerialError::NotOpen;
    }

    PortTable m_table;
    std::string m_why;
    std::set<int> m_open;
};

// The module's entry, or the reason it could not be had.
struct Loaded
{
    NetworkPortsModule::Entry entry = nullptr;
    std::string why;
};

// Tries the candidates in order and returns the first that has the entry. A file that exists but
// fails sets why, and a later failure replaces it; the list of missing paths is reported only when
// no candidate existed.
Loaded load()
{
    QStringList tried;
    std::string why;
    for (const QString &path : NetworkPortsModule::candidates()) {
        if (!QFileInfo::exists(path)) {
            tried.append(path);
            continue;
        }
        // Never closed: the libraries it makes, and their notices' connections, may live until
        // the program ends.
        void *handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            why = ::dlerror();
            continue;
        }
        auto entry = reinterpret_cast<NetworkPortsModule::Entry>(
            ::dlsym(handle, NetworkPortsModule::EntryName));
        if (entry)
            return {entry, {}};
        why = path.toStdString() + " has no entry " + NetworkPortsModule::EntryName;
    }
    if (why.empty())
        why = "not found in " + tried.join(QLatin1String(", ")).toStdString();
    return {nullptr, "the network ports cannot be loaded: " + why};
}

} // namespace

QStringList NetworkPortsModule::candidates()
{
    QStringList paths;
    const QString programDir = QCoreApplication::applicationDirPath();
    // Without this check an empty program folder would give a path starting at the root.
    if (!programDir.isEmpty())
        paths.append(QDir::cleanPath(programDir + QLatin1Char('/')
                                     + QLatin1String(TKV_NETWORK_PORTS_FROM_PROGRAM_DIR)
                                     + QLatin1Char('/') + QLatin1String(FileName)));
    const QString built = QStringLiteral(TKV_NETWORK_PORTS_BUILD_FILE);
    // cleanPath has resolved any ".." above, so a program run from its build tree can match here
    // and the file is not tried twice.
    if (!paths.contains(built))
        paths.append(built);
    return paths;
}

std::unique_ptr<SerialLibrary> NetworkPortsModule::make(const PortTable &table,
                                                        const SerialLibraryOptions &options)
{
    static std::once_flag once;
    static Loaded loaded;
    // A failure is kept as well: later calls get the same reason and do not search again.
    std::call_once(once, [] { loaded = load(); });
    if (!loaded.entry)
        return std::make_unique<UnloadedNetworkPorts>(table, loaded.why);
    // The entry returns a raw pointer that the caller owns.
    return std::unique_ptr<SerialLibrary>(loaded.entry(&table, &options));
}

std::unique_ptr<SerialLibrary> systemSerialLibrary(PortTable table, SerialLibraryOptions options)
{
    std::set<int> network;
    for (int port = PortTable::FirstPort; port <= PortTable::LastPort; ++port) {
        if (PortTable::kindOf(table.devicePath(port)) != PortKind::Local)
            network.insert(port);
    }
    // Captures copies, because the router may call this long after table and options here are
    // gone.
    auto makeNetwork = [table, options]() { return NetworkPortsModule::make(table, options); };
    return std::make_unique<RoutedSerialLibrary>(std::make_unique<QtSerialLibrary>(table),
                                                 std::move(network), std::move(makeNetwork));
}
