/*
 * Passes the first lines of a kind straight to the sink and counts the rest, which the timer's
 * tick later sums up in one line. One timer serves all kinds: it starts with the first line heard
 * and stops once no kind is left.
 */
#include "LogLimiter.h"

namespace tkv {

LogLimiter::LogLimiter(Clock &clock, std::function<void(const QString &)> sink)
    : m_sink(std::move(sink))
    , m_timer(clock.createTimer([this] { tick(); }))
{ }

LogLimiter::~LogLimiter()
{
    m_timer->stop();
}

void LogLimiter::write(const QString &kind, const QString &text)
{
    Kind &k = m_kinds[kind];
    k.heard = true;
    if (!m_ticking) {
        m_ticking = true;
        m_timer->start(IntervalMs);
    }
    if (k.written < Burst) {
        ++k.written;
        m_sink(text);
        return;
    }
    // Eight lines between two ticks: five are written, three held back, and the tick writes the
    // eighth with "(and 2 more like it left out)".
    ++k.heldBack;
    k.last = text;
}

void LogLimiter::writeHeldBack(Kind &kind)
{
    if (kind.heldBack == 0)
        return;
    // The last line stands for the others.
    const std::uint64_t others = kind.heldBack - 1;
    kind.heldBack = 0;
    m_sink(others == 0 ? kind.last
                       : kind.last + QStringLiteral(" (and %1 more like it left out)").arg(others));
    kind.last.clear();
}

void LogLimiter::tick()
{
    for (auto it = m_kinds.begin(); it != m_kinds.end();) {
        Kind &k = it->second;
        const bool quiet = !k.heard;
        k.heard = false;
        writeHeldBack(k);
        // Only erasing the kind resets written, and so allows a new burst.
        it = quiet ? m_kinds.erase(it) : std::next(it);
    }
    if (m_kinds.empty()) {
        m_ticking = false;
        m_timer->stop();
    }
}

void LogLimiter::flush()
{
    for (auto &[name, k] : m_kinds)
        writeHeldBack(k);
    m_kinds.clear();
    m_ticking = false;
    m_timer->stop();
}

} // namespace tkv
