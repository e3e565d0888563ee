#pragma once

// The service's side of the line lent: a local socket on which tkv40ctl asks which ports the
// service holds and sends its requests for a port's line, which the service's LineLender puts
// between its polls.
//
// The socket ($XDG_RUNTIME_DIR/tkv40/tkv40d.sock, /run/tkv40/tkv40d.sock for the system's
// service) is made 0660, in the socket's group when one is given (the devices' group, dialout),
// else the service's own; a folder that is missing is made 0750, one that exists (systemd's
// RuntimeDirectory) is kept as it is. It is made under a name of its own and renamed into place,
// so it never exists with other modes. A lock file beside it (PATH.lock, flock) is held while the
// service runs: a socket file left by a dead service is replaced, a live service's never (its
// lock is held, or its socket answers).
//
// Every peer is checked at its connection by its credentials (SO_PEERCRED): the socket's owner,
// root, and members of the socket's group (the peer's group, or one of its supplementary groups
// from /proc/PID/status) may talk; anyone else gets a refusal, is logged and disconnected.
//
// One thread of its own serves every client by poll() over non-blocking sockets, and an eventfd
// by which the ports' threads hand in their reports; nothing on it waits on a client or a line,
// and nothing on the ports' threads waits on a client. Bounds: MaxClients connections, one
// transaction at a time on each, a greeting within greetingTimeoutMs, at most maxPendingBytes
// waiting for a client (its input is left unread meanwhile) and no client whose answers wait
// unread for stalledMs; a client beyond a bound, or one that sends a malformed message, is
// disconnected alone.

#include "LineLender.h"
#include "ServiceConfig.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace tkv::service {

struct LendServerSettings
{
    std::string socketPath;
    // The socket's group; none: the service's own group.
    std::optional<gid_t> group;
    std::size_t maxClients = 32;
    int greetingTimeoutMs = 5'000;
    int stalledMs = 10'000;
    std::size_t maxPendingBytes = 64 * 1024;
    // The longest a transaction may hold the line, whatever the client asks.
    std::uint32_t longestWaitMs = 10'000;
    // The most bytes one transaction hands back: a reply and its echo, several times over.
    std::size_t maxAnswerBytes = 1024;
    // A transaction that has not ended this long after its wait (its queue, its gathering) is
    // ended as the line lost.
    int transactionGraceMs = 30'000;
    // Lines of one kind (peers refused, connections ended, clients dropped) beyond the first in
    // a while are summed up once every logEveryMs.
    int logEveryMs = 10'000;
    // Receives the server's log lines; called from the server's thread.
    std::function<void(const QString &)> log;
};

struct LendStatus
{
    std::size_t clients = 0;
    std::uint64_t peersRefused = 0;
    std::uint64_t transactions = 0; // handed to the lender
    std::uint64_t refusals = 0; // transactions refused
};

// The port as the service lends it: its section's name, line and allow_line_changes, with
// location the port's device path (resolved here, every link followed, when it exists) or its
// network address in NetworkAddress's canonical form.
lend::HeldPort heldPortOf(const PortConfig &port, const std::string &location, bool network);

class LendServer
{
public:
    // lender must outlive the server.
    LendServer(LineLender &lender, LendServerSettings settings);
    // Stops.
    ~LendServer();
    LendServer(const LendServer &) = delete;
    LendServer &operator=(const LendServer &) = delete;

    // Makes the socket and starts the thread: empty when serving, else the reason, and nothing
    // runs ("another tkv40d serves /run/tkv40/tkv40d.sock").
    QString start();
    // Ends every connection (their transactions abandoned), removes the socket and ends the
    // thread. Called by the destructor too.
    void stop();

    LendStatus status() const;

private:
    class Loop;
    LineLender &m_lender;
    LendServerSettings m_settings;
    std::unique_ptr<Loop> m_loop;
    std::thread m_thread;
};

} // namespace tkv::service
