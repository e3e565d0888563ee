#pragma once

// Keeps a peer from filling a log by repeating itself. Of the lines of one kind the first Burst
// are written as they come; while more of that kind keep coming, one line a second stands for
// them: the last of them, with the count of the others left out. A kind that has been quiet for
// a whole second starts again with a burst. Time is the clock's: the seconds are its timer's
// ticks, so the limit holds in virtual time too, and what is held back when the lines stop is
// written at the next tick (or by flush()).

#include "Clock.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace tkv {

class LogLimiter
{
public:
    static constexpr int Burst = 5;
    static constexpr int IntervalMs = 1000;

    // Writes through sink; clock and whatever sink reaches must outlive the limiter.
    LogLimiter(Clock &clock, std::function<void(const QString &)> sink);
    // Writes nothing: what is still held back is dropped unless flush() ran.
    ~LogLimiter();
    LogLimiter(const LogLimiter &) = delete;
    LogLimiter &operator=(const LogLimiter &) = delete;

    // Writes text now, or holds it back, by its kind. A kind is the caller's fixed name for a
    // sort of line, never text that a peer chose, so the kinds kept stay few.
    void write(const QString &kind, const QString &text);
    // Writes at once what is held back (each kind's last line and its count) and forgets every
    // kind: for the end of a log, or before a line that must follow them.
    void flush();

private:
    struct Kind
    {
        int written = 0; // lines written since the kind's burst began
        std::uint64_t heldBack = 0; // lines held back since the last line written
        QString last; // the last line held back
        bool heard = false; // a line came since the last tick
    };

    void tick();
    void writeHeldBack(Kind &kind);

    std::function<void(const QString &)> m_sink;
    std::map<QString, Kind> m_kinds;
    std::unique_ptr<TimerBackend> m_timer;
    bool m_ticking = false;
};

} // namespace tkv
