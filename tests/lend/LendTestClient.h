#pragma once

// A client of the service's socket for tests that need what a well-behaved client never does:
// bytes that are no message, requests before the greeting, answers never read.

#include "Deadline.h"
#include "LendProtocol.h"

#include <deque>
#include <optional>
#include <string>

namespace tkv::test {

class LendTestClient
{
public:
    // Connects to path; connected() tells whether it did, error() the connect's errno.
    explicit LendTestClient(const std::string &path);
    ~LendTestClient();
    LendTestClient(const LendTestClient &) = delete;
    LendTestClient &operator=(const LendTestClient &) = delete;

    bool connected() const { return m_fd >= 0; }
    int error() const { return m_error; }
    int fd() const { return m_fd; }

    // Sends all of bytes (false when the connection failed).
    bool send(const ByteArray &bytes);
    bool send(const lend::Message &message) { return send(lend::encode(message)); }
    // Sends what the socket takes at once without waiting; the count sent.
    std::size_t sendWithoutWaiting(const ByteArray &bytes);
    // Hello, then the service's Welcome.
    bool greet();

    // The next message from the service within timeoutMs; none at the time-out or the end.
    std::optional<lend::Message> next(int timeoutMs = PatienceMs);
    // True once the service has closed the connection (within timeoutMs), whatever it sent.
    bool closedByService(int timeoutMs = PatienceMs);

private:
    int m_fd = -1;
    int m_error = 0;
    bool m_ended = false;
    lend::MessageReader m_reader {lend::Side::Service};
    std::deque<lend::Message> m_messages;
};

} // namespace tkv::test
