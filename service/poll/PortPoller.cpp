/*
 * Carries out the scheduler's steps for one port and lets other threads queue work for the same
 * line. The scheduler, the transport and the clock are used only from the thread that calls
 * runOnce(), without a lock; the mutex guards just the queue and the stop flag. submit() and
 * requestStop() change these under the lock and then wake waitForWork().
 */
#include "PortPoller.h"

#include <chrono>

namespace tkv::service {

PortPoller::PortPoller(PortPlan plan, ModuleTransport &transport, Clock &clock, PollEvents events,
                       std::function<std::int64_t()> utcNowMs)
    : m_transport(transport)
    , m_clock(clock)
    , m_utcNowMs(std::move(utcNowMs))
    , m_lastTick(clock.tickCount())
    , m_scheduler(std::move(plan), std::move(events), 0)
{ }

std::int64_t PortPoller::nowMs()
{
    // The tick count wraps at 2^32 ms; its difference as unsigned 32 bits is right across it.
    const std::uint32_t tick = m_clock.tickCount();
    // From 0xFFFFFFF0 to 0x10 the difference is 0x20, so 32 ms are added. This holds as long as
    // calls are less than 2^32 ms apart.
    m_elapsedMs += std::uint32_t(tick - m_lastTick);
    m_lastTick = tick;
    return m_elapsedMs;
}

std::int64_t PortPoller::runOnce()
{
    OutsideRequest outside;
    bool waiting = false;
    {
        const std::lock_guard lock(m_lock);
        waiting = !m_outside.empty();
    }
    const std::int64_t now = nowMs();
    const PollScheduler::Step step = m_scheduler.next(now, waiting);
    switch (step.kind) {
    case PollScheduler::Step::Outside: {
        {
            const std::lock_guard lock(m_lock);
            // The queue cannot have emptied since it was checked, because requests are removed
            // only here, on the port's thread.
            outside = std::move(m_outside.front());
            m_outside.pop_front();
        }
        // Run without the lock, so that other threads can submit while the line is busy.
        outside(m_transport);
        return 0;
    }
    case PollScheduler::Step::Read: {
        const ReadResult result = m_transport.read(step.station, *step.reg);
        // The clock is read again because the read may have blocked for long.
        m_scheduler.completed(step, result, nowMs(), m_utcNowMs());
        return 0;
    }
    case PollScheduler::Step::Nothing:
        break;
    }
    // Kept at 1 or more, since 0 tells the caller that something was done.
    return std::max<std::int64_t>(m_scheduler.nextDue() - now, 1);
}

bool PortPoller::submit(OutsideRequest request)
{
    {
        const std::lock_guard lock(m_lock);
        if (m_stop || m_outside.size() >= MaxOutsideWaiting)
            return false;
        m_outside.push_back(std::move(request));
    }
    m_wake.notify_all();
    return true;
}

void PortPoller::waitForWork(std::int64_t ms)
{
    std::unique_lock lock(m_lock);
    // The condition is tested before sleeping, so a request queued just before the wait is not
    // missed.
    m_wake.wait_for(lock, std::chrono::milliseconds(ms),
                    [this] { return m_stop || !m_outside.empty(); });
}

void PortPoller::requestStop()
{
    {
        const std::lock_guard lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
}

bool PortPoller::stopRequested() const
{
    const std::lock_guard lock(m_lock);
    return m_stop;
}

} // namespace tkv::service
