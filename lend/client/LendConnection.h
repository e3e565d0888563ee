#pragma once

// The command line's connection to the service tkv40d on its local socket, and the question
// every command asks before it opens a port: does a service hold it? Plain POSIX sockets, no
// event loop: every call waits on the socket itself, up to the time it is given.

#include "LendProtocol.h"

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tkv::lend {

class LendConnection
{
public:
    // How long a client waits for the service's greeting and its list of ports.
    static constexpr int DefaultAnswerMs = 5'000;

    // Connects to the socket at path and greets the service: the connection, or null with why
    // set ("no service listens on …", the service's refusal). noService, when given, is set
    // when no socket is there or nothing listens on it.
    static std::unique_ptr<LendConnection> connect(const std::string &path, std::string &why,
                                                   int timeoutMs = DefaultAnswerMs,
                                                   bool *noService = nullptr);
    ~LendConnection();
    LendConnection(const LendConnection &) = delete;
    LendConnection &operator=(const LendConnection &) = delete;

    const std::string &path() const { return m_path; }
    // True once the service closed the connection, broke the protocol, or did not answer in
    // time where an answer was due; nothing passes any more.
    bool lost() const { return m_fd < 0; }
    // Why it was lost.
    const std::string &lossReason() const { return m_lossReason; }

    // The ports the service holds; none when the connection is lost.
    std::optional<std::vector<HeldPort>> heldPorts(int timeoutMs = DefaultAnswerMs);

    // Sends message: false when the connection is lost (or is lost now, also when the service
    // takes nothing for timeoutMs).
    bool send(const Message &message, int timeoutMs = DefaultAnswerMs);
    // The next message from the service, waiting up to timeoutMs for it; none after the
    // time-out, or once the connection is lost and what came before the loss has been read.
    std::optional<Message> next(int timeoutMs);

    // Ends the connection, with why as its loss reason.
    void close(const std::string &why);

private:
    LendConnection(int fd, std::string path);
    // Takes in what has arrived, then closes with why.
    void fail(const std::string &why);
    // Reads what has arrived, waiting up to timeoutMs for the first bytes; false once lost.
    bool receive(int timeoutMs);

    int m_fd;
    std::string m_path;
    MessageReader m_reader {Side::Service};
    std::deque<Message> m_messages;
    std::string m_lossReason;
};

// A port that a service holds, with the connection that found it.
struct LentPort
{
    std::unique_ptr<LendConnection> connection; // null: no service holds the port
    HeldPort port;
    // A service's socket that was there but could not be used (refused, no answer): what a
    // message about the port may add. Empty where no socket was found.
    std::string problem;

    explicit operator bool() const { return connection != nullptr; }
};

// True when entry (a device path or a network address, as the port table gives -p) names the
// held port: the same device once every link of both is followed, or the same network address
// in NetworkAddress's canonical form.
bool samePort(const std::string &entry, const HeldPort &port);

// Asks the services of sockets, in order (socketPaths() of $XDG_RUNTIME_DIR by default: the
// user's service's, then the system's), whether one holds the port that entry names: the first
// that does, with its connection. A socket that does not exist costs one failed connect().
LentPort findLentPort(const std::string &entry, const std::vector<std::string> &sockets);
LentPort findLentPort(const std::string &entry);

} // namespace tkv::lend
