/*
 * Opens a blocking connection to a Unix socket and closes it on destruction. Bytes go out as
 * given, whether or not they form a message, while what comes back passes through a MessageReader
 * into a queue that next() empties one message at a time. The end of the stream is remembered, so
 * messages that came before it are still handed out afterwards.
 */
#include "LendTestClient.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tkv::test {

namespace {

std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

LendTestClient::LendTestClient(const std::string &path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and its last byte is not written, so a long path is cut but stays
    // terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        // Kept before close, which may change errno.
        m_error = errno;
        ::close(m_fd);
        m_fd = -1;
    }
}

LendTestClient::~LendTestClient()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool LendTestClient::send(const ByteArray &bytes)
{
    std::size_t at = 0;
    while (m_fd >= 0 && at < bytes.size()) {
        // A closed peer gives an error here, not a SIGPIPE that would end the test program.
        const ssize_t n = ::send(m_fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        at += std::size_t(n);
    }
    return m_fd >= 0;
}

std::size_t LendTestClient::sendWithoutWaiting(const ByteArray &bytes)
{
    const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return n > 0 ? std::size_t(n) : 0;
}

bool LendTestClient::greet()
{
    if (!send(lend::Hello {}))
        return false;
    const std::optional<lend::Message> m = next();
    return m && std::holds_alternative<lend::Welcome>(*m);
}

std::optional<lend::Message> LendTestClient::next(int timeoutMs)
{
    const std::int64_t deadline = nowMs() + timeoutMs;
    while (m_messages.empty() && !m_ended && m_fd >= 0) {
        const std::int64_t left = deadline - nowMs();
        if (left <= 0)
            break;
        pollfd p {m_fd, POLLIN, 0};
        if (::poll(&p, 1, int(left)) <= 0)
            continue;
        std::uint8_t buffer[4096];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            m_ended = true;
            break;
        }
        std::vector<lend::Message> out;
        m_reader.receive(buffer, std::size_t(n), out);
        // One recv may complete several messages or none; the surplus waits here for later calls.
        m_messages.insert(m_messages.end(), out.begin(), out.end());
    }
    if (m_messages.empty())
        return std::nullopt;
    lend::Message m = m_messages.front();
    m_messages.pop_front();
    return m;
}

bool LendTestClient::closedByService(int timeoutMs)
{
    const std::int64_t deadline = nowMs() + timeoutMs;
    // Messages are read and dropped, since the end shows only once the bytes before it are read.
    while (!m_ended && nowMs() < deadline)
        next(int(deadline - nowMs()));
    return m_ended;
}

} // namespace tkv::test
