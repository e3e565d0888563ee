#pragma once

// The source of time: the 32-bit millisecond tick count, periodic timers, and letting pending
// events run. The program runs on RealClock; tests run the same code on a VirtualClock whose
// time moves only when the test advances it.

#include <cstdint>
#include <functional>
#include <memory>

namespace tkv {

// One periodic timer as a clock provides it. Ticks come from the clock's event processing, never
// from inside start() or stop().
class TimerBackend
{
public:
    virtual ~TimerBackend() = default;
    // (Re)starts periodic ticks: the first comes intervalMs after this call. intervalMs > 0.
    virtual void start(int intervalMs) = 0;
    virtual void stop() = 0;
};

class Clock
{
public:
    virtual ~Clock() = default;

    // Milliseconds since an arbitrary start, wrapping at 2^32 like the system's tick count.
    // Differences of two readings taken less than 49.7 days apart are right as unsigned 32-bit.
    virtual std::uint32_t tickCount() = 0;

    // Runs the window and timer events that are already due, then returns.
    virtual void processEvents() = 0;

    // A timer whose ticks call onTick.
    virtual std::unique_ptr<TimerBackend> createTimer(std::function<void()> onTick) = 0;
};

// The system's monotonic clock and Qt's event loop. Needs a Q(Core)Application.
class RealClock final : public Clock
{
public:
    std::uint32_t tickCount() override;
    void processEvents() override;
    std::unique_ptr<TimerBackend> createTimer(std::function<void()> onTick) override;
};

} // namespace tkv
