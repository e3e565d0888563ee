#pragma once

// One port's polling on its own thread: the scheduler's steps carried out over a transport, on a
// clock, with outside requests taken from other threads and run between polls.
//
// The port's thread runs
//     while (!poller.stopRequested()) {
//         const std::int64_t waitMs = poller.runOnce();
//         if (waitMs > 0)
//             poller.waitForWork(waitMs);
//     }
// and a test in virtual time advances its clock by runOnce()'s result instead of waiting.

#include "Clock.h"
#include "PollScheduler.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace tkv::service {

class PortPoller
{
public:
    // Work for the port's line, run on the port's thread between two polls with the transport.
    using OutsideRequest = std::function<void(ModuleTransport &)>;
    // Outside requests waiting beyond this are refused, so that a flood cannot take the line.
    static constexpr std::size_t MaxOutsideWaiting = 64;

    // transport and clock must outlive the poller; utcNowMs gives the samples' time.
    PortPoller(PortPlan plan, ModuleTransport &transport, Clock &clock, PollEvents events,
               std::function<std::int64_t()> utcNowMs);

    // Does the one thing due now (a read with its result handed on, or an outside request):
    // 0 when it did something, else the milliseconds until a read is due.
    std::int64_t runOnce();

    // From any thread: queues request for the port's thread. False when MaxOutsideWaiting wait
    // already or the poller is stopping.
    bool submit(OutsideRequest request);
    // Waits up to ms, less when a request is submitted or stop is asked for.
    void waitForWork(std::int64_t ms);
    // From any thread: the port's thread ends its loop after the request on the line.
    void requestStop();
    bool stopRequested() const;

    const PollScheduler &scheduler() const { return m_scheduler; }

private:
    std::int64_t nowMs();

    ModuleTransport &m_transport;
    Clock &m_clock;
    std::function<std::int64_t()> m_utcNowMs;
    std::uint32_t m_lastTick;
    std::int64_t m_elapsedMs = 0; // the clock's ticks unwrapped
    PollScheduler m_scheduler;

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<OutsideRequest> m_outside;
    bool m_stop = false;
};

} // namespace tkv::service
