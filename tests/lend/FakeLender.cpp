/*
 * Queues lent transactions and plays them one at a time, on a thread of its own, against a virtual
 * module. lend() adds a job, run() takes the oldest, serve() reports to it as the chosen line
 * behaviour demands, and the ended transaction is then recorded for seen(). One mutex guards the
 * ports, switches, queue and records; the condition variable wakes the thread when a job, a
 * release or the stop arrives.
 */
#include "FakeLender.h"

#include "Deadline.h"

#include <chrono>

namespace tkv::test {

// The thread starts inside the initializer list, so m_thread must stay the last member declared:
// run() uses the others at once.
FakeLender::FakeLender()
    : m_module(sim::ModuleSettings(), 1)
    , m_thread([this] { run(); })
{ }

// The lock is released before the join, because run() needs it to see m_stop. A transaction being
// served is played to its end first; jobs still queued are discarded unserved.
FakeLender::~FakeLender()
{
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

lend::HeldPort FakeLender::port(const std::string &name, const std::string &location,
                                bool allowLineChanges)
{
    lend::HeldPort p;
    p.name = name;
    p.location = location;
    p.allowLineChanges = allowLineChanges;
    return p;
}

std::vector<lend::HeldPort> FakeLender::heldPorts()
{
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_ports;
}

bool FakeLender::lend(const service::LentTransaction &transaction,
                      std::shared_ptr<service::LendReport> report)
{
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        if (m_full)
            return false;
        m_jobs.push_back({transaction, std::move(report)});
    }
    m_changed.notify_all();
    return true;
}

void FakeLender::setPorts(std::vector<lend::HeldPort> ports)
{
    const std::lock_guard<std::mutex> hold(m_lock);
    m_ports = std::move(ports);
}

void FakeLender::setLine(Line line)
{
    const std::lock_guard<std::mutex> hold(m_lock);
    m_line = line;
}

// Holding does not interrupt a transaction already being served, and lend() goes on queueing
// meanwhile.
void FakeLender::hold(bool held)
{
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_held = held;
    }
    m_changed.notify_all();
}

void FakeLender::setFull(bool full)
{
    const std::lock_guard<std::mutex> hold(m_lock);
    m_full = full;
}

std::vector<FakeLender::Seen> FakeLender::seen() const
{
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_seen;
}

// The count runs from construction, so a second wait must include the transactions already seen.
bool FakeLender::waitForSeen(std::size_t count) const
{
    return waitUntil([&] { return seen().size() >= count; });
}

void FakeLender::run()
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_changed.wait(lock, [&] { return m_stop || (!m_held && !m_jobs.empty()); });
        if (m_stop)
            return;
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        // Copied under the lock: a setLine() during a transaction takes effect from the next one.
        // Serving then runs unlocked, so that lend() and the setters do not wait for it.
        const Line line = m_line;
        lock.unlock();
        serve(job, line);
        const bool abandoned = job.report->abandoned();
        // Released before the record is added, so once waitForSeen() returns this thread no longer
        // holds the report.
        job.report.reset();
        lock.lock();
        m_seen.push_back({job.transaction, abandoned});
    }
}

void FakeLender::serve(Job &job, Line line)
{
    service::LendReport &report = *job.report;
    // Neither started() nor finished() is called, and the module does not get the frame.
    if (line == Line::Drop)
        return;
    report.started();
    if (line == Line::Echo)
        report.received(job.transaction.frame);
    // The module handles the frame even when the line is Silent; only its reply is withheld.
    const sim::ModuleModel::Outcome outcome
        = m_module.handleFrame(job.transaction.frame, sim::ObservedLine {});
    if (line == Line::Silent) {
        // The wait counts from here, and an abandonment ends it within about 5 ms.
        const auto end
            = std::chrono::steady_clock::now() + std::chrono::milliseconds(job.transaction.waitMs);
        while (!report.abandoned() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } else if (outcome.reply) {
        report.received(*outcome.reply);
    }
    if (line == Line::Noise) {
        // Bounded by the test's deadline, whoever forgets to abandon it.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(PatienceMs);
        while (!report.abandoned() && std::chrono::steady_clock::now() < end) {
            const std::uint8_t noise = 0xFF;
            report.received(&noise, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    report.finished();
}

} // namespace tkv::test
