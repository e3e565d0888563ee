/*
 * Talks to the port-lending service over a Unix stream socket and finds out which service, if any,
 * holds a given port. A connection comes into being only through a greeting that is answered with
 * the right protocol version. After that, sent messages go straight to the non-blocking socket,
 * while incoming bytes pass through the message reader into a queue that is emptied one message at
 * a time. A negative descriptor is the single mark of a lost connection; every loss goes through
 * close(), which keeps the reason. The port search tries the sockets in turn and hands the
 * connection that found the port to its caller.
 */
#include "LendConnection.h"

#include "LendRules.h"
#include "NetworkAddress.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tkv::lend {

namespace {

// The steady clock keeps deadlines right when the system's time of day is changed during a wait.
std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Waits for events on fd until deadline: false when the time ran out.
bool waitFor(int fd, short events, std::int64_t deadline)
{
    // An interrupted poll starts again with only the time still left, so signals cannot stretch
    // the wait beyond the deadline.
    for (;;) {
        const std::int64_t left = deadline - nowMs();
        pollfd p {fd, events, 0};
        // Clamped at 0 because a negative time-out makes poll() wait for ever; a deadline already
        // past still gets one look at the descriptor.
        const int n = ::poll(&p, 1, int(left < 0 ? 0 : left > INT_MAX ? INT_MAX : left));
        if (n > 0)
            return true;
        if (n == 0)
            return false;
        if (errno != EINTR)
            return true; // the next read or write says what is wrong
    }
}

// Where the path cannot be resolved it is kept as written, so two equal spellings of a missing
// device still compare equal.
std::string resolved(const std::string &path)
{
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : path;
}

// The canonical form of a network address, or "" for anything else.
std::string networkForm(const std::string &text)
{
    const std::optional<NetworkAddress> address
        = NetworkAddress::parse(QString::fromStdString(text));
    return address ? address->toString().toStdString() : std::string();
}

} // namespace

LendConnection::LendConnection(int fd, std::string path)
    : m_fd(fd)
    , m_path(std::move(path))
{ }

LendConnection::~LendConnection()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::unique_ptr<LendConnection> LendConnection::connect(const std::string &path, std::string &why,
                                                        int timeoutMs, bool *noService)
{
    if (noService)
        *noService = false;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // Equality is refused too: the copy below includes the terminating zero, which needs the last
    // byte.
    if (path.size() >= sizeof address.sun_path) {
        why = "the socket's path " + path + " is too long";
        return nullptr;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        why = std::string("cannot make a socket: ") + std::strerror(errno);
        return nullptr;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        // Kept before close(), which may overwrite errno.
        const int error = errno;
        ::close(fd);
        // ENOENT means there is no socket file, ECONNREFUSED that the file is there with nobody
        // listening.
        if (error == ENOENT || error == ECONNREFUSED) {
            why = "no service listens on " + path;
            if (noService)
                *noService = true;
        } else if (error == EAGAIN)
            why = "the service on " + path + " takes no more connections";
        else
            why = "cannot connect to " + path + ": " + std::strerror(error);
        return nullptr;
    }
    // From here the object owns the descriptor, so each failing return below closes it.
    std::unique_ptr<LendConnection> c(new LendConnection(fd, path));
    // A service that refuses the peer says so at once and closes: its refusal is the answer even
    // when the greeting finds the connection closed.
    const bool greeted = c->send(Hello {}, timeoutMs);
    // After a failed greeting the connection is already closed, and only messages read before that
    // can come out, so there is nothing to wait for.
    const std::optional<Message> answer = c->next(greeted ? timeoutMs : 0);
    if (answer && std::holds_alternative<Welcome>(*answer)
        && std::get<Welcome>(*answer).version == ProtocolVersion)
        return c;
    if (answer && std::holds_alternative<Refused>(*answer))
        why = "the service on " + path + " refuses: " + std::get<Refused>(*answer).text;
    else if (answer)
        why = "the service on " + path + " answered the greeting out of turn";
    else
        why = c->lossReason().empty() ? "the service on " + path + " did not answer"
                                      : c->lossReason();
    return nullptr;
}

void LendConnection::close(const std::string &why)
{
    // Only the first close counts: a later one finds no descriptor and leaves the first reason
    // standing.
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
        m_lossReason = why;
    }
}

void LendConnection::fail(const std::string &why)
{
    // What the service sent before it closed stays to be read: a refusal says why it did.
    while (m_fd >= 0) {
        // receive() also returns true when nothing had arrived; an unchanged sum of queued
        // messages and held bytes ends the loop.
        const std::size_t before = m_messages.size() + m_reader.held();
        if (!receive(0) || m_messages.size() + m_reader.held() == before)
            break;
    }
    close(why);
}

// One deadline covers the whole message, however many partial writes it takes. Running out of time
// closes the connection, since the service may have been left with half a message.
bool LendConnection::send(const Message &message, int timeoutMs)
{
    const ByteArray bytes = encode(message);
    const std::int64_t deadline = nowMs() + timeoutMs;
    std::size_t at = 0;
    while (m_fd >= 0 && at < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error here instead of a SIGPIPE that
        // would end the process.
        const ssize_t n
            = ::send(m_fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            at += std::size_t(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!waitFor(m_fd, POLLOUT, deadline))
                close("the service on " + m_path + " takes no requests");
        } else {
            fail("the service on " + m_path + " closed the connection");
        }
    }
    return m_fd >= 0;
}

// True means only that the connection still stands; a time-out or an interrupted read returns true
// with nothing queued.
bool LendConnection::receive(int timeoutMs)
{
    if (m_fd < 0)
        return false;
    if (timeoutMs > 0 && !waitFor(m_fd, POLLIN, nowMs() + timeoutMs))
        return true;
    std::uint8_t buffer[4096];
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return true;
    if (n <= 0) {
        close("the service on " + m_path + " closed the connection");
        return false;
    }
    std::vector<Message> messages;
    // On a protocol error, messages decoded from this same read are dropped, while those queued
    // earlier can still be read.
    if (!m_reader.receive(buffer, std::size_t(n), messages)) {
        close("the service on " + m_path + " broke the protocol: " + m_reader.reason());
        return false;
    }
    m_messages.insert(m_messages.end(), messages.begin(), messages.end());
    return true;
}

std::optional<Message> LendConnection::next(int timeoutMs)
{
    const std::int64_t deadline = nowMs() + timeoutMs;
    while (m_messages.empty() && m_fd >= 0) {
        // With no time left, one read without waiting is still made: next(0) takes a message that
        // has already arrived and otherwise returns at once. Part of a message keeps the loop
        // going until the rest comes or the time is up.
        const std::int64_t left = deadline - nowMs();
        if (!receive(int(left > 0 ? left : 0)) || (left <= 0 && m_messages.empty()))
            break;
    }
    if (m_messages.empty())
        return std::nullopt;
    Message m = std::move(m_messages.front());
    m_messages.pop_front();
    return m;
}

std::optional<std::vector<HeldPort>> LendConnection::heldPorts(int timeoutMs)
{
    if (!send(ListPorts {}, timeoutMs))
        return std::nullopt;
    // The list gets a fresh deadline after the request is sent, so the whole call can take up to
    // about twice timeoutMs.
    const std::int64_t deadline = nowMs() + timeoutMs;
    std::vector<HeldPort> ports;
    while (m_fd >= 0) {
        const std::int64_t left = deadline - nowMs();
        std::optional<Message> m = next(int(left > 0 ? left : 0));
        if (!m) {
            close("the service on " + m_path + " did not list its ports");
            break;
        }
        if (auto *p = std::get_if<Port>(&*m)) {
            // Exactly MaxPorts ports are accepted; one more closes the connection, which ends the
            // loop, and the partial list is not returned.
            if (ports.size() == MaxPorts)
                close("the service on " + m_path + " listed more than " + std::to_string(MaxPorts)
                      + " ports");
            else
                ports.push_back(std::move(p->port));
        } else if (std::holds_alternative<PortsEnd>(*m)) {
            return ports;
        } else {
            close("the service on " + m_path + " answered out of turn");
        }
    }
    return std::nullopt;
}

bool samePort(const std::string &entry, const HeldPort &port)
{
    if (port.network) {
        const std::string form = networkForm(entry);
        // Without the test for empty, two texts that are both no address would match each other.
        return !form.empty() && form == networkForm(port.location);
    }
    return !entry.empty() && networkForm(entry).empty()
        && resolved(entry) == resolved(port.location);
}

LentPort findLentPort(const std::string &entry, const std::vector<std::string> &sockets)
{
    LentPort found;
    for (const std::string &path : sockets) {
        std::string why;
        bool noService = false;
        std::unique_ptr<LendConnection> c
            = LendConnection::connect(path, why, LendConnection::DefaultAnswerMs, &noService);
        if (!c) {
            // A socket that is not there is no service; anything else is worth a word.
            if (found.problem.empty() && !noService)
                found.problem = why;
            continue;
        }
        const std::optional<std::vector<HeldPort>> ports = c->heldPorts();
        if (!ports) {
            // The first problem met is the one reported; later ones do not replace it.
            if (found.problem.empty())
                found.problem = c->lossReason();
            continue;
        }
        for (const HeldPort &p : *ports) {
            if (samePort(entry, p)) {
                found.connection = std::move(c);
                found.port = p;
                // A problem with an earlier socket no longer matters once another service is found
                // to hold the port.
                found.problem.clear();
                return found;
            }
        }
    }
    return found;
}

LentPort findLentPort(const std::string &entry)
{
    return findLentPort(entry, socketPaths(std::getenv("XDG_RUNTIME_DIR")));
}

} // namespace tkv::lend
