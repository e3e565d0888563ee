#include "Clock.h"

#include <QCoreApplication>
#include <QTimer>

#include <ctime>

namespace tkv {

namespace {

class QtTimerBackend final : public TimerBackend
{
public:
    explicit QtTimerBackend(std::function<void()> onTick)
    {
        // Precise: the port's frame end and the scan's waits are timed in tens of milliseconds,
        // and a coarse timer may fire up to 5 % of the interval late.
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, std::move(onTick));
    }
    void start(int intervalMs) override { m_timer.start(intervalMs); }
    void stop() override { m_timer.stop(); }

private:
    QTimer m_timer;
};

} // namespace

std::uint32_t RealClock::tickCount()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const std::uint64_t ms
        = std::uint64_t(ts.tv_sec) * 1000u + std::uint64_t(ts.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
}

void RealClock::processEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

std::unique_ptr<TimerBackend> RealClock::createTimer(std::function<void()> onTick)
{
    return std::make_unique<QtTimerBackend>(std::move(onTick));
}

} // namespace tkv
