#pragma once

#include "Clock.h"
#include "Event.h"

namespace tkv {

// A window timer: while Enabled and Interval > 0 it raises Tick every Interval milliseconds.
// - Enabling a disabled timer starts the interval from zero, so disabling then enabling restarts
//   it; enabling an enabled timer changes nothing.
// - Setting Interval while enabled restarts the interval from zero with the new length.
// - Each tick reaches every listener in the order of attachment, the form first; a listener may
//   disable the timer, or disable and re-enable it, or change its interval, within its tick, and
//   the listeners after it still receive that tick.
class Timer
{
public:
    explicit Timer(Clock &clock);
    Timer(const Timer &) = delete;
    Timer &operator=(const Timer &) = delete;

    int Interval() const { return m_interval; }
    void setInterval(int ms);
    bool Enabled() const { return m_enabled; }
    void setEnabled(bool enabled);

    Event<> Tick;

private:
    void apply();

    std::unique_ptr<TimerBackend> m_backend;
    int m_interval = 0;
    bool m_enabled = false;
};

} // namespace tkv
