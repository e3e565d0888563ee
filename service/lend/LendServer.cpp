/*
 * Serves a Unix socket over which local programs run transactions on the ports the service holds.
 * One thread, in Loop::run(), polls the listening socket, the clients and an eventfd, and alone
 * touches the clients while it runs. A request goes from readFrom() through handle() and
 * transact() to the LineLender, with a LendReport for its outcome. The report's calls become
 * LendEvents in the shared LendInbox, whose eventfd wakes the loop, and deliver() turns them into
 * messages for the client. A client has at most one transaction open, and its report ends it once,
 * be it by finishing, failing or being destroyed. start() makes the socket under a file lock;
 * stop() joins the thread before the loop is destroyed.
 */
#include "LendServer.h"

#include "Catalogue.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <pwd.h>
#include <sstream>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tkv::service {

// What the ports' threads hand the server's thread: one step of one client's transaction.
struct LendEvent
{
    // A transaction is told as Started, any number of Received, then Done; Refused may end it at
    // any point, even before Started. Only Received fills bytes, and reason and text matter only
    // for Refused.
    enum class Kind { Started, Received, Done, Refused };
    // The serial the loop gave the client, not its descriptor: descriptors are reused while
    // serials count up, so a late event cannot reach a newer client.
    std::uint64_t client = 0;
    std::uint32_t id = 0;
    Kind kind = Kind::Done;
    ByteArray bytes;
    lend::Reason reason = lend::Reason::LineLost;
    std::string text;
};

// Shared by the server and every report, which may outlive the server: once closed, posts do
// nothing. What waits is bounded by the transactions open (one a client) and each one's bytes.
struct LendInbox
{
    // Takes over the eventfd, which is closed with the last holder, so a report that outlives the
    // server never writes to a descriptor number since given to something else.
    explicit LendInbox(int fd)
        : eventFd(fd)
    { }
    ~LendInbox() { ::close(eventFd); }

    void post(LendEvent event)
    {
        const std::lock_guard<std::mutex> hold(lock);
        if (closed)
            return;
        events.push_back(std::move(event));
        const std::uint64_t one = 1;
        // The counter only wakes the thread; a full counter wakes it as well.
        (void)!::write(eventFd, &one, sizeof one);
    }
    std::deque<LendEvent> take()
    {
        // The counter is cleared before the events are taken. The other way round, a post between
        // the two would lose its wake-up and its event would lie until something else woke the
        // loop; this way the worst is a wake-up with nothing to take.
        std::uint64_t count = 0;
        (void)!::read(eventFd, &count, sizeof count);
        const std::lock_guard<std::mutex> hold(lock);
        std::deque<LendEvent> out;
        out.swap(events);
        return out;
    }
    void close()
    {
        const std::lock_guard<std::mutex> hold(lock);
        closed = true;
        events.clear();
    }

    const int eventFd;
    std::mutex lock;
    std::deque<LendEvent> events;
    bool closed = false;
};

LendReport::LendReport(std::shared_ptr<LendInbox> inbox, std::uint64_t client, std::uint32_t id,
                       std::size_t mostBytes)
    : m_inbox(std::move(inbox))
    , m_client(client)
    , m_id(id)
    , m_mostBytes(mostBytes)
{ }

LendReport::~LendReport()
{
    // A lender that lets go of its report without ending it still ends the client's transaction
    // here. Once the state is Ended this does nothing.
    refuse(lend::Reason::LineLost, "the service stopped the port's line before the request ended");
}

void LendReport::started()
{
    // Posting with m_lock held puts events into the inbox in the order of the state's changes. The
    // inbox takes its own lock inside and never calls a report, so the two locks nest one way
    // only.
    const std::lock_guard<std::mutex> hold(m_lock);
    if (m_state != State::Queued)
        return;
    m_state = State::Started;
    m_inbox->post({m_client, m_id, LendEvent::Kind::Started, {}, {}, {}});
}

void LendReport::received(const std::uint8_t *bytes, std::size_t count)
{
    const std::lock_guard<std::mutex> hold(m_lock);
    // A lender that never called started() still gives the client Started before the first
    // Received.
    if (m_state == State::Queued) {
        m_state = State::Started;
        m_inbox->post({m_client, m_id, LendEvent::Kind::Started, {}, {}, {}});
    }
    if (m_state != State::Started || count == 0)
        return;
    // m_bytes grows by no more than the room left, so this cannot go below zero. With 100 allowed
    // and 80 received, a block of 50 passes on 20 bytes and marks the transaction abandoned.
    const std::size_t room = m_mostBytes - m_bytes;
    const std::size_t take = std::min(count, room);
    if (take < count)
        m_abandoned = true;
    // Cut to what one Received message may carry: were that 256, 600 bytes would go as 256, 256
    // and 88.
    for (std::size_t at = 0; at < take; at += lend::MaxReceivedBytes) {
        const std::size_t n = std::min(lend::MaxReceivedBytes, take - at);
        m_inbox->post({m_client,
                       m_id,
                       LendEvent::Kind::Received,
                       ByteArray(bytes + at, bytes + at + n),
                       {},
                       {}});
    }
    m_bytes += take;
}

void LendReport::finished()
{
    const std::lock_guard<std::mutex> hold(m_lock);
    if (m_state == State::Ended)
        return;
    // A transaction without any bytes may finish straight from Queued; the client still gets
    // Started before Done.
    if (m_state == State::Queued)
        m_inbox->post({m_client, m_id, LendEvent::Kind::Started, {}, {}, {}});
    m_state = State::Ended;
    m_inbox->post({m_client, m_id, LendEvent::Kind::Done, {}, {}, {}});
}

void LendReport::failed(const std::string &why)
{
    refuse(lend::Reason::LineLost, why);
}

void LendReport::refuse(lend::Reason reason, const std::string &text)
{
    const std::lock_guard<std::mutex> hold(m_lock);
    // The first end wins, so the loop's expiry, a lender's failure and the destructor may all come
    // here and the client is told one end only.
    if (m_state == State::Ended)
        return;
    m_state = State::Ended;
    m_inbox->post({m_client, m_id, LendEvent::Kind::Refused, {}, reason, text});
}

namespace {

using SteadyClock = std::chrono::steady_clock;

// Steady time, not the wall clock: deadlines are differences of these values, and setting the
// system's clock must not move them.
std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               SteadyClock::now().time_since_epoch())
        .count();
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

std::optional<lend::Parity> parityNamed(const QString &name)
{
    // The register's list in the catalogue turns the name into a value that is cast to the enum as
    // it is, so lend::Parity must number its members as the register does. An unknown name gives
    // none.
    const catalogue::Register *r = catalogue::tkv40().byAddress(catalogue::reg::Parity);
    const catalogue::ListEntry *e = r ? r->entryForName(name.toStdString()) : nullptr;
    return e ? std::optional(lend::Parity(e->value)) : std::nullopt;
}

std::optional<lend::StopBits> stopBitsNamed(const QString &name)
{
    const catalogue::Register *r = catalogue::tkv40().byAddress(catalogue::reg::StopBits);
    const catalogue::ListEntry *e = r ? r->entryForName(name.toStdString()) : nullptr;
    return e ? std::optional(lend::StopBits(e->value)) : std::nullopt;
}

// The groups of process pid beside its own: the Groups line of /proc/PID/status, else those
// the account database gives its user. The peer is connected, so its process id names it.
std::vector<gid_t> supplementaryGroups(pid_t pid, uid_t uid, gid_t gid)
{
    // The socket gives only the peer's process, user and primary group. The process's own list is
    // preferred to the account's, as a process may run with other groups than its user's entry
    // names.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (status && std::getline(status, line)) {
        if (line.rfind("Groups:", 0) != 0)
            continue;
        // Starts after the seven characters of "Groups:". A line that lists no groups gives an
        // empty result, and the account database is not asked.
        std::istringstream words(line.substr(7));
        std::vector<gid_t> groups;
        unsigned long g = 0;
        while (words >> g)
            groups.push_back(gid_t(g));
        return groups;
    }
    passwd entry {};
    passwd *found = nullptr;
    std::vector<char> buffer(16 * 1024);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    // getgrouplist() puts the number needed into count when the array is too short: with 64 places
    // and 100 groups it fails, count becomes 100, and the second call has room. Failing again
    // means no groups, which can only refuse the peer.
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (::getgrouplist(found->pw_name, gid, groups.data(), &count) < 0) {
        groups.resize(std::size_t(count));
        if (::getgrouplist(found->pw_name, gid, groups.data(), &count) < 0)
            return {};
    }
    groups.resize(std::size_t(count));
    return groups;
}

QString userName(uid_t uid)
{
    passwd entry {};
    passwd *found = nullptr;
    char buffer[4096];
    // An id without an entry, or with one too long for the buffer, is shown as its number, so that
    // a log line still names the peer.
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

QString groupName(gid_t gid)
{
    group entry {};
    group *found = nullptr;
    char buffer[4096];
    if (::getgrgid_r(gid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->gr_name);
    return QString::number(gid);
}

QString peerText(const LendPeer &peer)
{
    return QStringLiteral("uid %1 (%2), pid %3")
        .arg(peer.uid)
        .arg(userName(peer.uid))
        .arg(peer.pid);
}

// Holds back lines of one kind beyond the first in logEveryMs, and sums them up once the time
// has passed.
class LineLimit
{
public:
    LineLimit(int everyMs, std::function<void(const QString &)> sink)
        : m_everyMs(everyMs)
        , m_sink(std::move(sink))
    { }

    void write(const char *kind, const QString &text, std::int64_t now)
    {
        Kind &k = m_kinds[kind];
        // A line goes out at once only when none of its kind is held back, so a newer line never
        // overtakes a summary that is due. With 1000 ms, a line at 0 is written, those at 200, 400
        // and 900 are held, and a tick at 1000 writes the last with "(and 2 more like it)".
        if (!k.written || (k.heldBack == 0 && now - k.lastAt >= m_everyMs)) {
            k.written = true;
            k.lastAt = now;
            output(text);
            return;
        }
        ++k.heldBack;
        k.last = text;
    }
    // Sums up what each kind holds back once its time has come (all of it when flushing):
    // the next time something is due, or none.
    std::optional<std::int64_t> tick(std::int64_t now, bool flush = false)
    {
        std::optional<std::int64_t> next;
        for (auto &[name, k] : m_kinds) {
            if (k.heldBack == 0)
                continue;
            if (flush || now - k.lastAt >= m_everyMs) {
                output(k.last
                       + (k.heldBack > 1
                              ? QStringLiteral(" (and %1 more like it)").arg(k.heldBack - 1)
                              : QString()));
                k.heldBack = 0;
                // A summary counts as a written line and starts a new interval for its kind.
                k.lastAt = now;
            } else {
                const std::int64_t due = k.lastAt + m_everyMs;
                next = next ? std::min(*next, due) : due;
            }
        }
        return next;
    }

private:
    struct Kind
    {
        bool written = false;
        std::int64_t lastAt = 0;
        std::uint64_t heldBack = 0;
        QString last;
    };
    void output(const QString &text)
    {
        if (m_sink)
            m_sink(text);
    }

    int m_everyMs;
    std::function<void(const QString &)> m_sink;
    std::map<std::string, Kind> m_kinds;
};

// The socket file made and its lock held; undone by the destructor.
struct SocketFile
{
    // Set by makeSocket() only once every step has succeeded; while it is -1 the destructor leaves
    // whatever lies at path alone.
    int listenFd = -1;
    int lockFd = -1;
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    uid_t owner = 0;
    gid_t group = 0;

    ~SocketFile()
    {
        if (listenFd >= 0) {
            // Only the socket made here: a later service may have replaced it.
            struct stat st
            {
            };
            if (::lstat(path.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode)
                ::unlink(path.c_str());
            ::close(listenFd);
        }
        // Released last: while the lock is held, no other service that takes it can put its socket
        // at path between the check above and the unlink. The lock file itself stays.
        if (lockFd >= 0)
            ::close(lockFd);
    }
};

bool fillAddress(sockaddr_un &address, const std::string &path)
{
    address = {};
    address.sun_family = AF_UNIX;
    // sun_path must hold the ending zero too: with Linux's 108 bytes, a path of 107 characters
    // fits and one of 108 is refused.
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// True when something listens on the socket at path.
bool answers(const std::string &path)
{
    sockaddr_un address;
    if (!fillAddress(address, path))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Connecting is the test, since a socket's file outlives the program that listened on it.
    const bool connected
        = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Puts the folder part of path into folder and makes that folder when it is missing, one level
// only, so its parent must exist. Returns the reason for a failure, or an empty string on success,
// as clearStale() and makeSocket() do.
QString folderOf(const std::string &path, std::string &folder)
{
    const std::size_t slash = path.rfind('/');
    if (path.empty() || path[0] != '/' || slash == std::string::npos || slash + 1 == path.size())
        return QStringLiteral("the socket's path %1 is not an absolute file name")
            .arg(QString::fromStdString(path));
    // "/run/a/b.sock" gives "/run/a", and "/b.sock" gives "/" rather than an empty name.
    folder = slash == 0 ? "/" : path.substr(0, slash);
    struct stat st
    {
    };
    // lstat() does not follow links, so a symbolic link is refused even when it leads to a folder.
    if (::lstat(folder.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode))
            return QStringLiteral("%1 is not a folder").arg(QString::fromStdString(folder));
        return {};
    }
    // Its mode set after it is made, whatever the umask.
    if (errno != ENOENT || ::mkdir(folder.c_str(), 0700) != 0 || ::chmod(folder.c_str(), 0750) != 0)
        return QStringLiteral("cannot make the folder %1: %2")
            .arg(QString::fromStdString(folder), errnoText(errno));
    return {};
}

// Clears the way for a new socket at path with its lock held: a socket nobody listens on is
// removed; anything else there is kept and refused.
QString clearStale(const std::string &path)
{
    struct stat st
    {
    };
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? QString()
                               : QStringLiteral("cannot look at %1: %2")
                                     .arg(QString::fromStdString(path), errnoText(errno));
    if (!S_ISSOCK(st.st_mode))
        return QStringLiteral("%1 exists and is no socket; it is left as it is")
            .arg(QString::fromStdString(path));
    if (answers(path))
        return QStringLiteral("another program serves %1").arg(QString::fromStdString(path));
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return QStringLiteral("cannot remove the stale socket %1: %2")
            .arg(QString::fromStdString(path), errnoText(errno));
    return {};
}

// The lock is taken before an old socket is looked at, and kept as long as file lives, so two
// services starting together cannot each take the other's socket for a stale one.
QString makeSocket(const LendServerSettings &settings, SocketFile &file)
{
    file.path = settings.socketPath;
    sockaddr_un address;
    if (!fillAddress(address, file.path))
        return QStringLiteral("the socket's path %1 is longer than a socket's name may be")
            .arg(QString::fromStdString(file.path));
    std::string folder;
    if (QString why = folderOf(file.path, folder); !why.isEmpty())
        return why;

    const std::string lockPath = file.path + ".lock";
    // The lock has a file of its own because the socket's file is replaced at each start.
    // O_NOFOLLOW refuses a symbolic link in its place, and O_CLOEXEC keeps an executed program
    // from inheriting the lock.
    file.lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (file.lockFd < 0)
        return QStringLiteral("cannot open the lock %1: %2")
            .arg(QString::fromStdString(lockPath), errnoText(errno));
    if (::flock(file.lockFd, LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK
            ? QStringLiteral("another tkv40d serves %1").arg(QString::fromStdString(file.path))
            : QStringLiteral("cannot lock %1: %2")
                  .arg(QString::fromStdString(lockPath), errnoText(errno));
    if (QString why = clearStale(file.path); !why.isEmpty())
        return why;

    // Made under a name of its own, its mode and group set, then renamed into place.
    const std::string temporary
        = (folder == "/" ? std::string() : folder) + "/.tkv40d.sock." + std::to_string(::getpid());
    sockaddr_un staged;
    // The temporary name can be longer than the final one, so it needs a check of its own.
    if (!fillAddress(staged, temporary))
        return QStringLiteral("the socket's folder %1 has too long a name")
            .arg(QString::fromStdString(folder));
    ::unlink(temporary.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return QStringLiteral("cannot make a socket: %1").arg(errnoText(errno));
    // The chain stops at its first failure, so errno belongs to the step that set why; the
    // placeholders are filled in at the end. Listening comes before the rename, so whoever finds
    // the socket at its path finds it listening.
    QString why;
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&staged), sizeof staged) != 0)
        why = QStringLiteral("cannot make the socket %1: %2");
    else if (::chmod(temporary.c_str(), 0660) != 0)
        why = QStringLiteral("cannot set the mode of %1: %2");
    else if (settings.group && ::lchown(temporary.c_str(), uid_t(-1), *settings.group) != 0)
        why = QStringLiteral("cannot give %1 its group: %2");
    else if (::listen(fd, 64) != 0)
        why = QStringLiteral("cannot listen on %1: %2");
    else if (::rename(temporary.c_str(), file.path.c_str()) != 0)
        why = QStringLiteral("cannot put the socket %1 in place: %2");
    struct stat st
    {
    };
    if (why.isEmpty() && ::lstat(file.path.c_str(), &st) != 0)
        why = QStringLiteral("cannot look at %1: %2");
    if (!why.isEmpty()) {
        // Kept before close() and unlink(), which may change errno.
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        return why.arg(QString::fromStdString(file.path), errnoText(error));
    }
    file.listenFd = fd;
    // Device and inode let the destructor recognise this very file. Owner and group, read from the
    // file rather than the settings, are what permitted() compares peers with.
    file.device = st.st_dev;
    file.inode = st.st_ino;
    file.owner = st.st_uid;
    file.group = st.st_gid;
    return {};
}

} // namespace

lend::HeldPort heldPortOf(const PortConfig &port, const std::string &location, bool network)
{
    lend::HeldPort held;
    held.name = port.name.toStdString();
    held.network = network;
    held.location = location;
    if (!network) {
        char resolved[PATH_MAX];
        // Links are resolved so that the location names the device file itself; a path that does
        // not resolve stays as configured.
        if (::realpath(location.c_str(), resolved))
            held.location = resolved;
    }
    held.line.baud = std::uint32_t(port.baud);
    // A name the catalogue does not know falls back to no parity, and below to one stop bit.
    held.line.parity = parityNamed(port.parity).value_or(lend::Parity::None);
    held.line.stopBits = stopBitsNamed(port.stopBits).value_or(lend::StopBits::One);
    held.allowLineChanges = port.allowLineChanges;
    return held;
}

class LendServer::Loop
{
public:
    Loop(LineLender &lender, const LendServerSettings &settings, std::unique_ptr<SocketFile> file,
         int eventFd)
        : m_lender(lender)
        , m_settings(settings)
        , m_file(std::move(file))
        , m_inbox(std::make_shared<LendInbox>(eventFd))
        , m_log(settings.logEveryMs, settings.log)
    { }

    ~Loop()
    {
        // By now stop() has joined the thread, so the clients need no lock. Their reports are
        // abandoned first; then the inbox is closed, and whatever the lender still reports is
        // ignored.
        for (auto &[serial, client] : m_clients)
            drop(client);
        m_inbox->close();
    }

    void run();
    void requestStop()
    {
        // Set before the write, so that the woken loop sees it. Without the write the loop could
        // sleep on for up to a second.
        m_stop = true;
        const std::uint64_t one = 1;
        (void)!::write(m_inbox->eventFd, &one, sizeof one);
    }
    LendStatus status() const
    {
        const std::lock_guard<std::mutex> hold(m_statusLock);
        return m_status;
    }

private:
    // One connection. After drop() has closed it, its entry stays in m_clients with fd at -1 until
    // run() erases it, so references remain valid while its messages are handled.
    struct Client
    {
        int fd = -1;
        LendPeer peer;
        lend::MessageReader reader {lend::Side::Client};
        bool greeted = false;
        std::int64_t greetBy = 0;
        ByteArray out; // what waits to be sent, from outAt
        std::size_t outAt = 0;
        std::int64_t lastProgress = 0; // the last time something of out was taken
        bool closing = false; // flush out, then close
        std::optional<std::uint32_t> open; // the transaction open
        // Its report, which the lender holds: one it drops unfinished ends the transaction.
        std::weak_ptr<LendReport> report;
        std::int64_t openUntil = 0; // the transaction's end at the latest
    };

    void accept();
    bool permitted(const LendPeer &peer) const;
    void readFrom(std::uint64_t serial, Client &client);
    void handle(std::uint64_t serial, Client &client, const lend::Message &message);
    void transact(std::uint64_t serial, Client &client, const lend::Transact &t);
    void send(Client &client, const lend::Message &message);
    void flush(Client &client);
    void deliver(const LendEvent &event);
    void endTransaction(Client &client);
    void drop(Client &client);
    void expire(std::int64_t now);
    void note(const char *kind, const QString &text) { m_log.write(kind, text, nowMs()); }
    void count(std::uint64_t LendStatus::*field)
    {
        // Guards the counters against status(), which runs on its caller's thread.
        const std::lock_guard<std::mutex> hold(m_statusLock);
        ++(m_status.*field);
    }

    LineLender &m_lender;
    // Refers into the LendServer, so the loop must be gone before the server's members are; its
    // destructor calls stop() for that.
    const LendServerSettings &m_settings;
    std::unique_ptr<SocketFile> m_file;
    std::shared_ptr<LendInbox> m_inbox;
    LineLimit m_log;
    std::atomic<bool> m_stop {false};
    std::map<std::uint64_t, Client> m_clients;
    std::uint64_t m_nextSerial = 1;
    mutable std::mutex m_statusLock;
    LendStatus m_status;
};

void LendServer::Loop::run()
{
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> serials;
    while (!m_stop) {
        const std::int64_t now = nowMs();
        expire(now);
        // Deadlines are looked at once a pass, in expire(), so the loop wakes at least every
        // second and may find one about that late. A log summary due in 300 ms shortens the wait
        // to 300.
        std::int64_t wake = now + 1000;
        if (std::optional<std::int64_t> due = m_log.tick(now))
            wake = std::min(wake, *due);
        // Places 0 and 1 are the inbox and the listener, and the client at i in serials stands at
        // i + 2; both lists are filled together to keep this true.
        fds.assign({{m_inbox->eventFd, POLLIN, 0}, {m_file->listenFd, POLLIN, 0}});
        serials.clear();
        for (auto &[serial, c] : m_clients) {
            short events = 0;
            // Reading stops at a quarter of the bound at which send() drops a client: with 1000
            // bytes, at 250 waiting, which leaves 750 for answers to what was already read.
            const std::size_t pending = c.out.size() - c.outAt;
            // A client whose answers pile up is not read: its requests wait in the system.
            if (!c.closing && pending < m_settings.maxPendingBytes / 4)
                events |= POLLIN;
            if (pending > 0)
                events |= POLLOUT;
            fds.push_back({c.fd, events, 0});
            serials.push_back(serial);
        }
        const int timeout = int(std::clamp<std::int64_t>(wake - now, 0, 1000));
        // An interrupted poll() leaves nothing marked ready, and the pass goes on; any other
        // failure ends the loop.
        if (::poll(fds.data(), nfds_t(fds.size()), timeout) < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            for (const LendEvent &e : m_inbox->take())
                deliver(e);
        }
        for (std::size_t i = 0; i < serials.size(); ++i) {
            auto found = m_clients.find(serials[i]);
            if (found == m_clients.end() || fds[i + 2].revents == 0)
                continue;
            Client &c = found->second;
            if (fds[i + 2].revents & POLLOUT)
                flush(c);
            // flush() may just have dropped the client. Hang-ups and errors are reported even when
            // POLLIN was not asked for, and recv() in readFrom() finds out which it is.
            if (c.fd >= 0 && (fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR)))
                readFrom(serials[i], c);
        }
        // The one place that erases clients: those dropped in this pass, and those marked closing
        // whose last bytes are out. No reference to a client is in use here.
        for (auto it = m_clients.begin(); it != m_clients.end();) {
            if (it->second.fd < 0
                || (it->second.closing && it->second.outAt == it->second.out.size())) {
                drop(it->second);
                it = m_clients.erase(it);
            } else {
                ++it;
            }
        }
        {
            const std::lock_guard<std::mutex> hold(m_statusLock);
            m_status.clients = m_clients.size();
        }
        // Comes after the sweep, so that places freed in this pass are open to newcomers.
        if (fds[1].revents & POLLIN)
            accept();
    }
    m_log.tick(nowMs(), true);
}

void LendServer::Loop::accept()
{
    // A few at a time, so that a flood of connections cannot hold the clients' answers back.
    for (int i = 0; i < 16; ++i) {
        const int fd = ::accept4(m_file->listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        // None is left to take, or the call failed; either way the next poll() decides when to try
        // again.
        if (fd < 0)
            return;
        // The kernel fills these in as they were when the peer connected; nothing the client sends
        // plays a part.
        ucred credentials {};
        socklen_t size = sizeof credentials;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
            ::close(fd);
            continue;
        }
        Client c;
        c.fd = fd;
        c.peer = {credentials.pid, credentials.uid, credentials.gid};
        c.greetBy = nowMs() + m_settings.greetingTimeoutMs;
        if (!permitted(c.peer)) {
            count(&LendStatus::peersRefused);
            note("refused",
                 QStringLiteral("refused a peer on %1: %2 is not the socket's owner (%3), root, or "
                                "a member of its group %4")
                     .arg(QString::fromStdString(m_file->path), peerText(c.peer),
                          userName(m_file->owner), groupName(m_file->group)));
            // send() writes to the socket at once, so the refusal can go out although this client
            // never enters the map and is dropped right after. Id 0 stands in refusals that belong
            // to no transaction.
            send(c,
                 lend::Refused {0, lend::Reason::NotPermitted,
                                "this user may not use the service's socket"});
            drop(c);
            continue;
        }
        if (m_clients.size() >= m_settings.maxClients) {
            note("busy",
                 QStringLiteral("refused a client (%1): %2 clients are connected already")
                     .arg(peerText(c.peer))
                     .arg(m_clients.size()));
            send(c, lend::Refused {0, lend::Reason::Busy, "too many clients are connected"});
            drop(c);
            continue;
        }
        c.lastProgress = nowMs();
        m_clients.emplace(m_nextSerial++, std::move(c));
    }
}

bool LendServer::Loop::permitted(const LendPeer &peer) const
{
    // The cheap tests come first; the peer's other groups are looked up only when these fail.
    if (peer.uid == 0 || peer.uid == m_file->owner || peer.gid == m_file->group)
        return true;
    const std::vector<gid_t> groups = supplementaryGroups(peer.pid, peer.uid, peer.gid);
    return std::find(groups.begin(), groups.end(), m_file->group) != groups.end();
}

void LendServer::Loop::readFrom(std::uint64_t serial, Client &client)
{
    std::uint8_t buffer[4096];
    const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, 0);
    // Zero means the client has closed its side; drop() then abandons its open transaction too.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        drop(client);
        return;
    }
    if (n < 0)
        return;
    std::vector<lend::Message> messages;
    const bool ok = client.reader.receive(buffer, std::size_t(n), messages);
    // What the reader hands over is handled even when it also reports a fault, and only then is
    // the connection ended. Handling a message may itself drop or close the client, which stops
    // the loop.
    for (const lend::Message &m : messages) {
        if (client.closing || client.fd < 0)
            break;
        handle(serial, client, m);
    }
    if (!ok && !client.closing && client.fd >= 0) {
        note("malformed",
             QStringLiteral("ended the connection of %1: %2")
                 .arg(peerText(client.peer), QString::fromStdString(client.reader.reason())));
        drop(client);
    }
}

void LendServer::Loop::handle(std::uint64_t serial, Client &client, const lend::Message &message)
{
    // Ends the connection without a word to the client; the reason goes to the log only.
    auto malformed = [&](const char *why) {
        note("malformed",
             QStringLiteral("ended the connection of %1: %2")
                 .arg(peerText(client.peer), QString::fromLatin1(why)));
        drop(client);
    };
    if (!client.greeted) {
        const auto *hello = std::get_if<lend::Hello>(&message);
        if (!hello)
            return malformed("a request before the greeting");
        // The service's version must lie within the client's range: were it 2, an offer of 1 to 3
        // would be welcomed and one of 3 to 5 refused, as 3 is above 2.
        if (hello->lowest > lend::ProtocolVersion || hello->highest < lend::ProtocolVersion) {
            send(client,
                 lend::Refused {0, lend::Reason::Version,
                                "this service speaks version "
                                    + std::to_string(lend::ProtocolVersion)
                                    + " of the lending protocol only"});
            // Not drop(), which would discard unsent bytes: run() reads no more from this client
            // and erases it once the refusal is out.
            client.closing = true;
            return;
        }
        client.greeted = true;
        send(client, lend::Welcome {lend::ProtocolVersion});
        return;
    }
    if (std::holds_alternative<lend::Hello>(message))
        return malformed("a second greeting");
    if (std::holds_alternative<lend::ListPorts>(message)) {
        std::vector<lend::HeldPort> ports = m_lender.heldPorts();
        if (ports.size() > lend::MaxPorts)
            ports.resize(lend::MaxPorts);
        // A send() may drop the client midway, when its answers pass the bound; those after it
        // then return at once.
        for (const lend::HeldPort &p : ports)
            send(client, lend::Port {p});
        send(client, lend::PortsEnd {});
        return;
    }
    if (const auto *cancel = std::get_if<lend::Cancel>(&message)) {
        // A cancel that crossed its transaction's end is nothing.
        if (client.open == cancel->id) {
            // The transaction stays open after this. Its end still comes through the report, and
            // until deliver() has handled that, another Transact ends the connection.
            if (const std::shared_ptr<LendReport> report = client.report.lock())
                report->abandon();
        }
        return;
    }
    if (const auto *t = std::get_if<lend::Transact>(&message)) {
        if (client.open)
            return malformed("a transaction before the last one's end");
        return transact(serial, client, *t);
    }
}

void LendServer::Loop::transact(std::uint64_t serial, Client &client, const lend::Transact &t)
{
    const std::vector<lend::HeldPort> ports = m_lender.heldPorts();
    // A refusal here opens no transaction, so it is sent directly, without a report.
    if (std::optional<lend::Refused> refusal = lend::refusalOf(t, ports)) {
        count(&LendStatus::refusals);
        send(client, *refusal);
        return;
    }
    LentTransaction lent;
    lent.port = t.port;
    lent.frame = t.frame;
    // The wait asked for is capped: 5000 ms with a limit of 2000 becomes 2000, and with a grace of
    // 1000 openUntil lies 3000 ms ahead.
    lent.waitMs = int(std::min(t.waitMs, m_settings.longestWaitMs));
    lent.lineWrites = lend::lineWrites(t.frame);
    lent.restarts = lend::writesRestart(t.frame);
    lent.peer = client.peer;
    const std::shared_ptr<LendReport> report(
        new LendReport(m_inbox, serial, t.id, m_settings.maxAnswerBytes));
    client.open = t.id;
    // Held weakly: a shared hold would keep the report alive after the lender let go of it, and
    // its destructor could not end the transaction.
    client.report = report;
    client.openUntil = nowMs() + lent.waitMs + m_settings.transactionGraceMs;
    count(&LendStatus::transactions);
    // This refusal takes the usual way back: the report posts it, and deliver() sends it and ends
    // the transaction. It counts both as a transaction and as a refusal.
    if (!m_lender.lend(lent, report)) {
        count(&LendStatus::refusals);
        report->refuse(lend::Reason::Busy,
                       "the service's port " + t.port + " has too many requests waiting");
    }
}

void LendServer::Loop::send(Client &client, const lend::Message &message)
{
    if (client.fd < 0)
        return;
    const ByteArray bytes = lend::encode(message);
    // Only what still waits counts. With 1000 allowed and 900 waiting, 100 more bytes fit and 101
    // drop the client.
    if (client.out.size() - client.outAt + bytes.size() > m_settings.maxPendingBytes) {
        note("dropped",
             QStringLiteral("dropped the connection of %1: it does not take its answers")
                 .arg(peerText(client.peer)));
        drop(client);
        return;
    }
    // All earlier bytes were taken, so the stall clock starts afresh with the buffer. Otherwise an
    // hour of quiet would count as an hour of not taking answers, and expire() could drop the
    // client as soon as one had to wait.
    if (client.outAt == client.out.size()) {
        client.out.clear();
        client.outAt = 0;
        client.lastProgress = nowMs();
    }
    client.out.insert(client.out.end(), bytes.begin(), bytes.end());
    flush(client);
}

void LendServer::Loop::flush(Client &client)
{
    while (client.fd >= 0 && client.outAt < client.out.size()) {
        // MSG_NOSIGNAL makes a write to a closed connection fail with an error instead of raising
        // SIGPIPE, which by default ends the process.
        const ssize_t n = ::send(client.fd, client.out.data() + client.outAt,
                                 client.out.size() - client.outAt, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) {
            // The rest stays in out, and run() asks for POLLOUT while there is any.
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                return;
            drop(client);
            return;
        }
        client.outAt += std::size_t(n);
        client.lastProgress = nowMs();
    }
}

void LendServer::Loop::deliver(const LendEvent &event)
{
    auto found = m_clients.find(event.client);
    if (found == m_clients.end())
        return;
    Client &c = found->second;
    // The client may have been dropped earlier in this pass, or the transaction may no longer be
    // open; such events are discarded.
    if (c.fd < 0 || c.open != event.id)
        return;
    switch (event.kind) {
    case LendEvent::Kind::Started:
        send(c, lend::Started {event.id});
        break;
    case LendEvent::Kind::Received:
        send(c, lend::Received {event.id, event.bytes});
        break;
    case LendEvent::Kind::Done:
        send(c, lend::Done {event.id});
        // Done before the loop reads again, so a client that answers Done with its next Transact
        // does not find the old one still open.
        endTransaction(c);
        break;
    case LendEvent::Kind::Refused:
        send(c, lend::Refused {event.id, event.reason, event.text});
        endTransaction(c);
        break;
    }
}

void LendServer::Loop::endTransaction(Client &client)
{
    client.open.reset();
    client.report.reset();
}

void LendServer::Loop::drop(Client &client)
{
    // A second call finds no report and no descriptor and does nothing. The entry is left for
    // run() to erase, since callers may be iterating over the map or hold a reference into it.
    if (const std::shared_ptr<LendReport> report = client.report.lock())
        report->abandon();
    client.report.reset();
    client.open.reset();
    if (client.fd >= 0)
        ::close(client.fd);
    client.fd = -1;
}

void LendServer::Loop::expire(std::int64_t now)
{
    for (auto &[serial, c] : m_clients) {
        if (c.fd < 0)
            continue;
        if (!c.greeted && now >= c.greetBy) {
            note("dropped",
                 QStringLiteral("dropped the connection of %1: no greeting").arg(peerText(c.peer)));
            drop(c);
        } else if (c.outAt < c.out.size() && now - c.lastProgress >= m_settings.stalledMs) {
            note("dropped",
                 QStringLiteral("dropped the connection of %1: it does not take its "
                                "answers")
                     .arg(peerText(c.peer)));
            drop(c);
        } else if (c.open && now >= c.openUntil) {
            // Only the transaction ends, not the connection, and its refusal comes back through
            // the inbox. Once refused, the report ignores what the lender still tells it. If it is
            // gone already, its destructor has seen to the end.
            if (const std::shared_ptr<LendReport> report = c.report.lock()) {
                report->abandon();
                report->refuse(lend::Reason::LineLost,
                               "the service's line did not end the request in time");
            }
        }
    }
}

LendServer::LendServer(LineLender &lender, LendServerSettings settings)
    : m_lender(lender)
    , m_settings(std::move(settings))
{ }

LendServer::~LendServer()
{
    stop();
}

QString LendServer::start()
{
    if (m_loop)
        return QStringLiteral("already serving");
    // Owns the socket and the lock, so a return on failure below gives both up again.
    auto file = std::make_unique<SocketFile>();
    if (QString why = makeSocket(m_settings, *file); !why.isEmpty())
        return why;
    const int eventFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (eventFd < 0)
        return QStringLiteral("cannot make an eventfd: %1").arg(errnoText(errno));
    m_loop = std::make_unique<Loop>(m_lender, m_settings, std::move(file), eventFd);
    // The thread uses a plain pointer, so m_loop may be reset only after the join in stop().
    m_thread = std::thread([loop = m_loop.get()] { loop->run(); });
    return {};
}

void LendServer::stop()
{
    if (!m_loop)
        return;
    m_loop->requestStop();
    if (m_thread.joinable())
        m_thread.join();
    // Drops the clients and removes the socket; with m_loop empty, start() may be called again.
    m_loop.reset();
}

LendStatus LendServer::status() const
{
    // The counts live in the loop, so they begin anew with each start() and are gone after stop().
    return m_loop ? m_loop->status() : LendStatus {};
}

} // namespace tkv::service
