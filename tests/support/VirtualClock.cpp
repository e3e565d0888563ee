/*
 * Simulates timers without real waiting: each timer backend enters itself in its clock's list, and
 * the clock searches that list for the earliest active tick not later than a given moment. Running
 * a tick first books the next one, then calls the handler, and the search starts afresh, so
 * changes made by handlers count at once. Due times are 64-bit, so their order survives the wrap
 * of the 32-bit tick count.
 */
#include "VirtualClock.h"

#include <algorithm>

namespace tkv {

class VirtualClock::Backend final : public TimerBackend
{
public:
    Backend(VirtualClock &clock, std::function<void()> onTick)
        : m_clock(&clock)
        , m_onTick(std::move(onTick))
    {
        m_clock->m_backends.push_back(this);
    }
    ~Backend() override
    {
        if (m_clock) {
            auto &list = m_clock->m_backends;
            list.erase(std::remove(list.begin(), list.end(), this), list.end());
        }
    }
    void start(int intervalMs) override
    {
        m_interval = std::uint64_t(intervalMs);
        m_due = m_clock->m_now + m_interval;
        m_sequence = ++m_clock->m_armSequence;
        m_active = true;
    }
    void stop() override { m_active = false; }

    VirtualClock *m_clock;
    std::function<void()> m_onTick;
    std::uint64_t m_interval = 0;
    std::uint64_t m_due = 0;
    std::uint64_t m_sequence = 0;
    bool m_active = false;
};

VirtualClock::VirtualClock(std::uint32_t start)
    : m_start(start)
    , m_now(start)
{ }

VirtualClock::~VirtualClock()
{
    // Timers may outlive the clock; with a null pointer their destructors skip the list that is
    // gone.
    for (Backend *backend : m_backends)
        backend->m_clock = nullptr;
}

std::unique_ptr<TimerBackend> VirtualClock::createTimer(std::function<void()> onTick)
{
    return std::make_unique<Backend>(*this, std::move(onTick));
}

VirtualClock::Backend *VirtualClock::nextDue(std::uint64_t until) const
{
    Backend *best = nullptr;
    for (Backend *b : m_backends) {
        if (!b->m_active || b->m_due > until)
            continue;
        if (!best || b->m_due < best->m_due
            || (b->m_due == best->m_due && b->m_sequence < best->m_sequence))
            best = b;
    }
    return best;
}

void VirtualClock::fire(Backend *backend)
{
    // The next tick is scheduled before the handlers run, so that a handler that stops or
    // re-arms the timer has the last word.
    backend->m_due += backend->m_interval;
    backend->m_sequence = ++m_armSequence;
    // The copy keeps the callable alive even if the handler destroys its own timer; backend is not
    // touched after the call.
    const std::function<void()> onTick = backend->m_onTick;
    onTick();
}

void VirtualClock::processEvents()
{
    while (Backend *b = nextDue(m_now))
        fire(b);
}

void VirtualClock::advance(std::uint64_t ms)
{
    const std::uint64_t until = m_now + ms;
    // From 1000 with a 100 ms timer, advance(250) ticks at 1100 and 1200, then ends at 1250 with
    // 1300 pending.
    while (Backend *b = nextDue(until)) {
        m_now = std::max(m_now, b->m_due);
        fire(b);
    }
    m_now = until;
}

} // namespace tkv
