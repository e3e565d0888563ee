#pragma once

// The server's listening socket, and the connections that have not yet sent their whole request
// line: each waits on one epoll thread, with a deadline, until its line is in and passes
// checkRequestLine(); then it is handed off (to libmicrohttpd), its bytes still unread. A bad,
// overlong or late line is answered here (400, 414, 408) and the connection closed after the
// client has had the answer. So a client that sends nothing, or a byte at a time, holds a slot
// for the line's deadline at most and no thread at all.

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>

namespace tkv::http {

class Acceptor
{
public:
    struct Options
    {
        std::size_t maxLineBytes = 8192;
        int lineTimeoutMs = 10'000;
        // Connections waiting for their line; one more is answered 503 at once.
        unsigned maxWaiting = 64;
    };
    // Takes a connection whose request line passed and owns its socket from then on; false
    // when it has no room: the acceptor answers 503 and closes it.
    using HandOff = std::function<bool(int socket, const sockaddr *address, socklen_t length)>;

    explicit Acceptor(Options options);
    ~Acceptor(); // stops
    Acceptor(const Acceptor &) = delete;
    Acceptor &operator=(const Acceptor &) = delete;

    // Binds and listens on a numeric IPv4 or IPv6 address; false with one line of the reason.
    bool listen(const std::string &address, std::uint16_t port, std::string *error);
    // The port bound (the one the system picked for port 0).
    std::uint16_t port() const { return m_port; }
    // Starts the thread that accepts and checks.
    bool start(HandOff handOff);
    // Ends the thread, closes every waiting connection and the listening socket.
    void stop();

private:
    struct Waiting
    {
        long long deadlineMs;
        bool draining; // answered; reading what the client still sends until it closes
        sockaddr_storage address;
        socklen_t length;
    };

    void run();
    void acceptAll(long long nowMs);
    // Peeks at the request line; clientClosed: the client has shut its side (EPOLLRDHUP).
    void examine(int fd, Waiting &w, long long nowMs, bool clientClosed);
    // Answers and lets the client read the answer before the connection closes.
    void refuse(int fd, Waiting &w, const std::string &reply, long long nowMs);
    // Reads what a refused client still sends; closes once it has closed.
    void drain(int fd);
    void forget(int fd);
    void expire(long long nowMs);
    int nextTimeoutMs(long long nowMs) const;

    Options m_options;
    int m_listener = -1;
    int m_epoll = -1;
    int m_wake = -1; // an eventfd: stop() writes it
    std::uint16_t m_port = 0;
    HandOff m_handOff;
    std::thread m_thread;
    std::map<int, Waiting> m_waiting; // by socket; the thread's alone
};

} // namespace tkv::http
