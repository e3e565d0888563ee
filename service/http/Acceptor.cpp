/*
 * Accepts TCP connections and keeps each on one epoll thread until its request line, peeked at but
 * not consumed, passes the check and the socket goes to the hand-off callback. run() sends events
 * on the listener to acceptAll() and those on a waiting socket to examine(), or to drain() once it
 * has been refused, and then handles the deadlines that have passed. Sockets in m_waiting belong
 * to this class until forget() closes them or the callback takes them. The map needs no lock, as
 * stop() touches it only after joining the thread. listen() must succeed before start().
 */
#include "Acceptor.h"

#include "RequestLine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <vector>

namespace tkv::http {

namespace {

long long monotonicMs()
{
    using namespace std::chrono;
    // A steady clock, so that setting the system's time neither shortens nor stretches a deadline.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A whole answer of the acceptor's own, closing the connection.
std::string refusalText(const char *status, const std::string &text)
{
    return std::string("HTTP/1.1 ") + status
        + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: "
        + std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text;
}

const std::string &refusal(int status)
{
    static const std::string badLine = refusalText("400 Bad Request", "Malformed request line.\n");
    static const std::string late
        = refusalText("408 Request Timeout", "No request line in time.\n");
    static const std::string longLine = refusalText("414 URI Too Long", "Request line too long.\n");
    static const std::string busy
        = refusalText("503 Service Unavailable", "Too many connections.\n");
    switch (status) {
    case 400:
        return badLine;
    case 408:
        return late;
    case 414:
        return longLine;
    default:
        return busy;
    }
}

// Reads and drops what the client has sent so far: true once it has closed its side.
bool discard(int fd)
{
    // The bytes are thrown away, so the buffer's size affects only the number of calls.
    char sink[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        // EAGAIN means the client is still connected but has nothing more to read now; an end of
        // stream or another error counts as closed.
        return !(n < 0 && errno == EAGAIN);
    }
}

// How long a refused client may take to read its answer and close.
constexpr long long DrainMs = 2000;

} // namespace

Acceptor::Acceptor(Options options)
    : m_options(options)
{ }

Acceptor::~Acceptor()
{
    stop();
}

bool Acceptor::listen(const std::string &address, std::uint16_t port, std::string *error)
{
    const std::string where
        = (address.find(':') == std::string::npos ? address : '[' + address + ']') + ':'
        + std::to_string(port);
    // The reason is built before close() runs, so close() cannot change errno before it has been
    // read.
    const auto fail = [&](const std::string &reason) {
        if (error)
            *error = where + ": " + reason;
        if (m_listener >= 0)
            ::close(m_listener);
        m_listener = -1;
        return false;
    };
    sockaddr_storage storage {};
    socklen_t length = 0;
    auto *v4 = reinterpret_cast<sockaddr_in *>(&storage);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&storage);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof *v6;
    } else {
        return fail("not a numeric IPv4 or IPv6 address");
    }
    // Non-blocking, because acceptAll() calls accept4() until it fails; a blocking listener would
    // hold the thread there.
    m_listener = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_listener < 0)
        return fail(std::strerror(errno));
    const int on = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // With IPV6_V6ONLY a socket on :: leaves the same port free for a separate IPv4 listener.
    if (storage.ss_family == AF_INET6)
        ::setsockopt(m_listener, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (::bind(m_listener, reinterpret_cast<sockaddr *>(&storage), length) != 0
        || ::listen(m_listener, 128) != 0)
        return fail(std::strerror(errno));
    sockaddr_storage bound {};
    socklen_t boundLength = sizeof bound;
    ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&bound), &boundLength);
    m_port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port
                                               : reinterpret_cast<sockaddr_in *>(&bound)->sin_port);
    return true;
}

bool Acceptor::start(HandOff handOff)
{
    // Needs a listening socket and no running thread. After stop() the listener is gone, so
    // listen() has to come first again.
    if (m_listener < 0 || m_thread.joinable())
        return false;
    m_handOff = std::move(handOff);
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Descriptors opened before a failure stay in the members, where stop() closes them.
    if (m_epoll < 0 || m_wake < 0)
        return false;
    epoll_event listening {EPOLLIN, {}};
    listening.data.fd = m_listener;
    epoll_event waking {EPOLLIN, {}};
    waking.data.fd = m_wake;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_listener, &listening) != 0
        || ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &waking) != 0)
        return false;
    m_thread = std::thread([this] { run(); });
    return true;
}

void Acceptor::stop()
{
    if (m_thread.joinable()) {
        const std::uint64_t one = 1;
        // Makes the eventfd readable, which ends epoll_wait() even when it waits without a
        // time-out.
        [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
        m_thread.join();
    }
    for (const auto &entry : m_waiting)
        ::close(entry.first);
    m_waiting.clear();
    // Set to -1 so that a second stop(), such as the destructor's, closes nothing twice.
    for (int *fd : {&m_listener, &m_epoll, &m_wake}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void Acceptor::run()
{
    std::vector<epoll_event> events(64);
    for (;;) {
        // Sleeps until the nearest deadline at the latest. An interrupted wait returns -1, which
        // skips the events and goes on to the deadlines.
        const int n = ::epoll_wait(m_epoll, events.data(), int(events.size()),
                                   nextTimeoutMs(monotonicMs()));
        const long long now = monotonicMs();
        for (int i = 0; i < n; ++i) {
            const int fd = events[std::size_t(i)].data.fd;
            if (fd == m_wake)
                return;
            if (fd == m_listener) {
                acceptAll(now);
                continue;
            }
            // find() rather than operator[], which would add an empty entry for a socket not in
            // the map.
            const auto found = m_waiting.find(fd);
            if (found == m_waiting.end())
                continue;
            if (found->second.draining)
                drain(fd);
            else
                examine(fd, found->second, now, events[std::size_t(i)].events & EPOLLRDHUP);
        }
        // After the events, so that a line arriving together with its deadline is examined before
        // it can be called late.
        expire(now);
    }
}

void Acceptor::acceptAll(long long nowMs)
{
    for (;;) {
        // The deadline is fixed here and more bytes do not extend it: accepted at 5,000 ms with
        // the default time-out, a client has until 15,000 ms.
        Waiting w {nowMs + m_options.lineTimeoutMs, false, {}, sizeof(sockaddr_storage)};
        const int fd = ::accept4(m_listener, reinterpret_cast<sockaddr *>(&w.address), &w.length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return; // EAGAIN, or a connection that went before it was taken
        // Edge-triggered: the line is only peeked at, so the socket stays readable until it is
        // handed off; each arrival of more bytes wakes the thread once.
        epoll_event e {EPOLLIN | EPOLLRDHUP | EPOLLET, {}};
        e.data.fd = fd;
        // Bytes that came before this call are not missed: epoll reports a socket that is already
        // readable when added.
        if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &e) != 0) {
            ::close(fd);
            continue;
        }
        auto &entry = m_waiting[fd] = w;
        // Refused sockets still draining count as well. With the default of 64, the entry that
        // makes 65 gets the 503.
        if (m_waiting.size() > m_options.maxWaiting)
            refuse(fd, entry, refusal(503), nowMs);
    }
}

void Acceptor::examine(int fd, Waiting &w, long long nowMs, bool clientClosed)
{
    // Reaches 16 bytes past the bound, so that a line longer than maxLineBytes can be told from
    // one that just fits.
    std::string peeked(m_options.maxLineBytes + 16, '\0');
    const ssize_t n = ::recv(fd, peeked.data(), peeked.size(), MSG_PEEK);
    // The client closed without sending anything, or the connection failed: there is no request to
    // answer.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        forget(fd);
        return;
    }
    if (n < 0)
        return;
    switch (
        checkRequestLine(std::string_view(peeked.data(), std::size_t(n)), m_options.maxLineBytes)) {
    case LineCheck::Incomplete:
        // A client that has closed its side sends no more: its line stays unfinished.
        if (clientClosed)
            refuse(fd, w, refusal(400), nowMs);
        return;
    case LineCheck::Malformed:
        refuse(fd, w, refusal(400), nowMs);
        return;
    case LineCheck::TooLong:
        refuse(fd, w, refusal(414), nowMs);
        return;
    case LineCheck::Good:
        break;
    }
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    // Already out of the epoll set, since the new owner may close the socket at any moment. On
    // success only the map entry goes, without a close().
    if (m_handOff(fd, reinterpret_cast<const sockaddr *>(&w.address), w.length)) {
        m_waiting.erase(fd);
        return;
    }
    // No room beyond: back under watch, to be answered.
    epoll_event e {EPOLLIN | EPOLLRDHUP | EPOLLET, {}};
    e.data.fd = fd;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &e);
    refuse(fd, w, refusal(503), nowMs);
}

void Acceptor::refuse(int fd, Waiting &w, const std::string &reply, long long nowMs)
{
    // What the client sent is read first: closing a socket with unread bytes resets the
    // connection, and the client might lose the answer.
    const bool clientClosed = discard(fd);
    // MSG_NOSIGNAL keeps a vanished client from raising SIGPIPE, and MSG_DONTWAIT keeps a slow one
    // from holding up the thread.
    [[maybe_unused]] const ssize_t sent
        = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fd, SHUT_WR);
    // forget() destroys the entry that w refers to, so nothing may use w after it.
    if (clientClosed) {
        forget(fd);
        return;
    }
    w.draining = true;
    // Replaces the deadline for the line: refused at 10,000 ms, the socket is closed at about
    // 12,000 ms if the client has not closed by then.
    w.deadlineMs = nowMs + DrainMs;
}

void Acceptor::drain(int fd)
{
    if (discard(fd))
        forget(fd);
}

void Acceptor::forget(int fd)
{
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    m_waiting.erase(fd);
}

void Acceptor::expire(long long nowMs)
{
    // Collected first, because refuse() and forget() can erase entries, which would invalidate the
    // iterator of a loop over the map.
    std::vector<int> due;
    for (const auto &[fd, w] : m_waiting) {
        if (w.deadlineMs <= nowMs)
            due.push_back(fd);
    }
    for (int fd : due) {
        Waiting &w = m_waiting[fd];
        // A waiting client passes here twice at most: first it gets the 408, then, if still
        // draining at its second deadline, it is closed.
        if (w.draining)
            forget(fd);
        else
            refuse(fd, w, refusal(408), nowMs);
    }
}

int Acceptor::nextTimeoutMs(long long nowMs) const
{
    // Stays -1 with no connection waiting, which lets epoll_wait() sleep until an event. A
    // deadline already past is raised to 0, as a negative value would also mean no time-out.
    long long next = -1;
    for (const auto &entry : m_waiting) {
        const long long left = std::max(0LL, entry.second.deadlineMs - nowMs);
        if (next < 0 || left < next)
            next = left;
    }
    return int(next);
}

} // namespace tkv::http
