#pragma once

#include "Clock.h"

#include <vector>

namespace tkv {

// Time that moves only when told to. advance() runs every tick that falls due on the way, in
// time order (ties in the order the timers were armed), including ticks of timers that handlers
// arm or re-arm during the advance; time stands at each tick's due moment while it runs.
// processEvents() runs the ticks already due at the current time and does not move time.
class VirtualClock final : public Clock
{
public:
    // start: the first reading of tickCount(); near 2^32 to test the wrap.
    explicit VirtualClock(std::uint32_t start = 1000);
    ~VirtualClock() override;

    std::uint32_t tickCount() override { return static_cast<std::uint32_t>(m_now); }
    void processEvents() override;
    std::unique_ptr<TimerBackend> createTimer(std::function<void()> onTick) override;

    void advance(std::uint64_t ms);
    // Milliseconds advanced since construction, not wrapped.
    std::uint64_t elapsed() const { return m_now - m_start; }

private:
    class Backend;
    friend class Backend;

    Backend *nextDue(std::uint64_t until) const;
    void fire(Backend *backend);

    std::uint64_t m_start;
    std::uint64_t m_now;
    std::uint64_t m_armSequence = 0;
    std::vector<Backend *> m_backends;
};

} // namespace tkv
