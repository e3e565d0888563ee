#pragma once

// A lender for the server's tests: the service's side of LineLender with one thread for its
// port, as a port's poller would run, and a virtual module on the line that answers like a
// TKV40 (the virtual module's own logic). A test sets how the line behaves.

#include "LineLender.h"
#include "ModuleModel.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tkv::test {

class FakeLender final : public service::LineLender
{
public:
    // How the line answers one transaction.
    enum class Line {
        Module, // the module's reply, whole
        Echo, // the adapter's echo of the request, then the module's reply
        Noise, // the module's reply, then a byte every 20 ms until the transaction is abandoned
        Silent, // nothing; the wait runs out
        Drop, // the request is dropped unfinished, as by a port that stopped
    };

    FakeLender();
    ~FakeLender() override;

    std::vector<lend::HeldPort> heldPorts() override;
    bool lend(const service::LentTransaction &transaction,
              std::shared_ptr<service::LendReport> report) override;

    void setPorts(std::vector<lend::HeldPort> ports);
    void setLine(Line line);
    // While held, the port's thread takes no transaction (a long poll on the line).
    void hold(bool held);
    // lend() refuses to queue, as a full queue would.
    void setFull(bool full);

    // The transactions that reached the line, and the abandoned() of each when it ended.
    struct Seen
    {
        service::LentTransaction transaction;
        bool abandoned = false;
    };
    std::vector<Seen> seen() const;
    // Waits (the tests' deadline) until count transactions have ended on the line.
    bool waitForSeen(std::size_t count) const;

    static lend::HeldPort port(const std::string &name, const std::string &location,
                               bool allowLineChanges = false);

private:
    struct Job
    {
        service::LentTransaction transaction;
        std::shared_ptr<service::LendReport> report;
    };
    void run();
    void serve(Job &job, Line line);

    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::vector<lend::HeldPort> m_ports;
    Line m_line = Line::Module;
    bool m_held = false;
    bool m_full = false;
    bool m_stop = false;
    std::deque<Job> m_jobs;
    std::vector<Seen> m_seen;
    sim::ModuleModel m_module;
    std::thread m_thread;
};

} // namespace tkv::test
