/*
 * Sends raw bytes over a blocking socket and parses the reply once enough of it has come.
 * RawConnection gathers what it receives in one growing buffer: readUntil() repeats readSome()
 * against a deadline, and readToEnd() is readUntil() waiting for the peer's close. httpRequest()
 * joins the two halves, reading to the end before it calls parseReply(), which returns nothing for
 * a reply that is still incomplete.
 */
#include "RawHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <strings.h>

namespace tkv::test {

std::string HttpReply::header(std::string_view name) const
{
    for (const auto &[key, value] : headers) {
        // The lengths are compared first, or "Content" would match "Content-Length". The compare
        // is bounded because a string_view need not end in a null byte.
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0)
            return value;
    }
    return {};
}

namespace {

// Decodes a chunked body starting at bytes[from]: none while its last chunk has not come.
std::optional<std::string> dechunk(const std::string &bytes, std::size_t from)
{
    // With "4\r\nWiki\r\n0\r\n" from 0, the size line ends at 1 and gives 4, the data starts at 3
    // and needs 9 bytes in all, and the next size line, at 9, gives 0 and ends the body as "Wiki".
    std::string body;
    std::size_t at = from;
    for (;;) {
        const std::size_t lineEnd = bytes.find("\r\n", at);
        if (lineEnd == std::string::npos)
            return std::nullopt;
        // strtoul() stops at the first character that is no hex digit, so a chunk extension after
        // ";" is ignored.
        const std::size_t size = std::strtoul(bytes.substr(at, lineEnd - at).c_str(), nullptr, 16);
        at = lineEnd + 2;
        if (size == 0)
            return body;
        if (bytes.size() < at + size + 2)
            return std::nullopt;
        body.append(bytes, at, size);
        at += size + 2;
    }
}

} // namespace

std::optional<HttpReply> parseReply(const std::string &bytes, bool bodyless)
{
    const std::size_t headEnd = bytes.find("\r\n\r\n");
    if (headEnd == std::string::npos || bytes.compare(0, 5, "HTTP/") != 0)
        return std::nullopt;
    HttpReply reply;
    const std::size_t space = bytes.find(' ');
    reply.status = std::atoi(bytes.c_str() + space + 1);
    std::size_t at = bytes.find("\r\n") + 2;
    // The last field's line ends at headEnd itself, which leaves at two past it and ends the loop;
    // a head without fields skips the loop the same way.
    while (at < headEnd) {
        const std::size_t end = bytes.find("\r\n", at);
        const std::string line = bytes.substr(at, end - at);
        const std::size_t colon = line.find(':');
        std::size_t valueAt = colon + 1;
        while (valueAt < line.size() && line[valueAt] == ' ')
            ++valueAt;
        reply.headers.emplace_back(line.substr(0, colon), line.substr(valueAt));
        at = end + 2;
    }
    const std::size_t bodyAt = headEnd + 4;
    // A reply to HEAD may carry a Content-Length for a body that is not sent, so waiting for that
    // many bytes would never succeed.
    if (bodyless)
        return reply;
    if (strcasecmp(reply.header("Transfer-Encoding").c_str(), "chunked") == 0) {
        auto body = dechunk(bytes, bodyAt);
        if (!body)
            return std::nullopt;
        reply.body = std::move(*body);
        return reply;
    }
    const std::string length = reply.header("Content-Length");
    // Without a length the body is everything received so far, which is the whole body only once
    // the peer has closed.
    const std::size_t size = length.empty() ? bytes.size() - bodyAt : std::stoul(length);
    if (bytes.size() < bodyAt + size)
        return std::nullopt;
    reply.body = bytes.substr(bodyAt, size);
    return reply;
}

RawConnection::RawConnection(std::uint16_t port, const std::string &address)
{
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1)
        return;
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // close() sets m_fd back to -1, which is how connected() reports the failure.
    if (m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0)
        close();
}

RawConnection::~RawConnection()
{
    close();
}

bool RawConnection::send(std::string_view bytes)
{
    while (m_fd >= 0 && !bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the test process. The system may take only part of the bytes; the loop sends
        // the rest.
        const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(std::size_t(n));
    }
    return m_fd >= 0;
}

bool RawConnection::readSome(int timeoutMs)
{
    if (m_fd < 0 || m_peerClosed)
        return false;
    pollfd p {m_fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeoutMs);
    if (ready <= 0)
        return false;
    char buffer[16384];
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
        // An interrupted read is no close: true lets the caller try again. End of stream and other
        // errors both count as closed.
        if (n < 0 && errno == EINTR)
            return true;
        m_peerClosed = true;
        return false;
    }
    m_received.append(buffer, std::size_t(n));
    return true;
}

bool RawConnection::readUntil(const std::function<bool(const std::string &)> &done, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Checked before any wait, so bytes from an earlier read can satisfy done without touching the
    // socket.
    while (!done(m_received)) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                  .count();
        if (left <= 0 || m_peerClosed)
            break;
        // The result is not needed: the loop's own tests of done, the time left and m_peerClosed
        // decide whether to go on.
        readSome(int(left));
    }
    return done(m_received);
}

bool RawConnection::readToEnd(int timeoutMs)
{
    readUntil([this](const std::string &) { return m_peerClosed; }, timeoutMs);
    return m_peerClosed;
}

void RawConnection::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

std::optional<HttpReply> httpRequest(std::uint16_t port, const std::string &method,
                                     const std::string &target, const std::string &extraHeaders,
                                     int timeoutMs)
{
    RawConnection c(port);
    if (!c.connected())
        return std::nullopt;
    // "Connection: close" asks the server to end the connection after its reply, which readToEnd()
    // waits for.
    c.send(method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
           + "\r\nConnection: close\r\n" + extraHeaders + "\r\n");
    if (!c.readToEnd(timeoutMs))
        return std::nullopt;
    return parseReply(c.received(), method == "HEAD");
}

} // namespace tkv::test
