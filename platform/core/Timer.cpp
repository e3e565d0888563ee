/*
 * Turns the interval and the enabled flag into starts and stops of one backend timer; an interval
 * of zero or less keeps it stopped.
 */
#include "Timer.h"

namespace tkv {

Timer::Timer(Clock &clock)
    : m_backend(clock.createTimer([this] { Tick.raise(); }))
{ }

void Timer::setInterval(int ms)
{
    if (ms < 0)
        ms = 0;
    m_interval = ms;
    apply();
}

void Timer::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    apply();
}

void Timer::apply()
{
    if (m_enabled && m_interval > 0)
        m_backend->start(m_interval);
    else
        m_backend->stop();
}

} // namespace tkv
