#pragma once

// HTTP over a raw socket, for tests of the service's server: whatever bytes a test wants to
// send (a broken request line, a header of any size, a request sent a byte at a time) and the
// reply as it comes, parsed only as far as the test asks.

#include "Deadline.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tkv::test {

struct HttpReply
{
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body; // decoded from chunked transfer coding where it came so
    // The first value of header field name (compared without case), or "".
    std::string header(std::string_view name) const;
};

// Parses one whole reply at the front of bytes: none while it is not whole. bodyless: the reply
// to a HEAD request, which has header fields only.
std::optional<HttpReply> parseReply(const std::string &bytes, bool bodyless = false);

// A TCP connection to address:port, blocking with deadlines.
class RawConnection
{
public:
    explicit RawConnection(std::uint16_t port, const std::string &address = "127.0.0.1");
    ~RawConnection();
    RawConnection(const RawConnection &) = delete;
    RawConnection &operator=(const RawConnection &) = delete;

    bool connected() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    // False when the peer no longer takes them.
    bool send(std::string_view bytes);
    // Reads until done(received()) holds, the peer closes, or timeoutMs pass; returns done().
    bool readUntil(const std::function<bool(const std::string &)> &done, int timeoutMs);
    // Reads until the peer closes the connection: false when it has not within timeoutMs.
    bool readToEnd(int timeoutMs);
    const std::string &received() const { return m_received; }
    bool peerClosed() const { return m_peerClosed; }
    void close();

private:
    // Waits up to timeoutMs for bytes and appends them; false once the peer has closed or on
    // time-out.
    bool readSome(int timeoutMs);

    int m_fd = -1;
    std::string m_received;
    bool m_peerClosed = false;
};

// One request with "Connection: close", and its whole reply; none when it did not come within
// timeoutMs. extraHeaders: whole header lines, each ending in "\r\n".
std::optional<HttpReply> httpRequest(std::uint16_t port, const std::string &method,
                                     const std::string &target,
                                     const std::string &extraHeaders = "",
                                     int timeoutMs = PatienceMs);

} // namespace tkv::test
