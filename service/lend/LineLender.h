#pragma once

// What the lending server asks of the service: the ports it holds, and one transaction on a
// port's line between its polls. The service implements LineLender with PortPoller::submit; the
// port's thread reports the transaction's progress through the LendReport it was given.

#include "LendProtocol.h"
#include "LendRules.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tkv::service {

// The peer process on the socket, as the system gave it at the connection (SO_PEERCRED).
struct LendPeer
{
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

struct LentTransaction
{
    std::string port; // the port section's name, one of heldPorts()
    ByteArray frame; // to be written as it is
    // How long the line's bytes are gathered after the frame is written, at most: the client's
    // wait within the server's bound. The gathering ends earlier once the reply is whole
    // (rtu's reading of a reply to frame, the adapter's echo placed) or once abandoned().
    int waitMs = 0;
    // The writes of station, baud, parity or stop bits the frame makes, which the port's section
    // allows (others are refused before they reach the lender): once the module restarts, the
    // service finds it at its new station and line, and says so in its log.
    std::vector<lend::RegisterWrite> lineWrites;
    bool restarts = false; // the frame writes the restart command
    LendPeer peer; // who asked, for the log
};

class LendServer;
struct LendInbox;

// One transaction's progress, told from the port's thread in this order: started() once the
// frame goes on the line, received() with each piece of what the line gives, finished() when
// the gathering ends; or failed() when the line cannot be had or is lost. Calls after the end
// do nothing. A report dropped unfinished (the port's polling stopped with the transaction
// still queued) ends it as the line lost. Thread-safe, and never waits on the client.
class LendReport
{
public:
    ~LendReport();
    LendReport(const LendReport &) = delete;
    LendReport &operator=(const LendReport &) = delete;

    void started();
    void received(const std::uint8_t *bytes, std::size_t count);
    void received(const ByteArray &bytes) { received(bytes.data(), bytes.size()); }
    void finished();
    void failed(const std::string &why);
    // True once nothing more is wanted: the client cancelled or went away, or the bytes reached
    // the server's bound for one transaction. The lender then ends the gathering.
    bool abandoned() const { return m_abandoned.load(); }

private:
    friend class LendServer;
    LendReport(std::shared_ptr<LendInbox> inbox, std::uint64_t client, std::uint32_t id,
               std::size_t mostBytes);
    void abandon() { m_abandoned = true; }
    // Ends the transaction with a refusal, unless it has ended.
    void refuse(lend::Reason reason, const std::string &text);

    enum class State { Queued, Started, Ended };
    std::shared_ptr<LendInbox> m_inbox;
    std::uint64_t m_client;
    std::uint32_t m_id;
    std::size_t m_mostBytes;
    std::mutex m_lock;
    State m_state = State::Queued;
    std::size_t m_bytes = 0;
    std::atomic<bool> m_abandoned {false};
};

class LineLender
{
public:
    virtual ~LineLender() = default;
    // The ports the service holds now, as it lends them. Called on the server's thread for
    // every question and transaction: quick, and safe beside a reload that changes them.
    virtual std::vector<lend::HeldPort> heldPorts() = 0;
    // Queues transaction for its port's thread, between two polls, and returns at once: false
    // when it cannot be queued (too many wait already, the port is stopping), and then report is
    // not kept.
    virtual bool lend(const LentTransaction &transaction, std::shared_ptr<LendReport> report) = 0;
};

} // namespace tkv::service
