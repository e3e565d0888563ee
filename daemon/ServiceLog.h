#pragma once

// The service's log: one line each, to standard error (the journal, under systemd), written from
// any thread, bounded twice: lines of one kind that keep coming are summed up by LogLimiter,
// and at most MaxWaiting lines wait for the log's thread (the one that made it, whose event loop
// writes them); beyond that the newest are dropped and their count said with the next line.

#include "Clock.h"
#include "LogLimiter.h"

#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace tkv::daemon {

class ServiceLog
{
public:
    static constexpr std::size_t MaxWaiting = 1'000;

    // sink: where a whole line goes, on the log's thread; clock: the limiter's seconds.
    ServiceLog(Clock &clock, std::function<void(const QString &)> sink);
    ~ServiceLog(); // writes what waits
    ServiceLog(const ServiceLog &) = delete;
    ServiceLog &operator=(const ServiceLog &) = delete;

    // From any thread. kind: the caller's fixed name for a sort of line ("port", "history").
    void write(const QString &kind, const QString &line);
    // On the log's thread: writes what waits and what the limiter holds back.
    void flush();

private:
    void drain();

    LogLimiter m_limiter;
    QObject m_context; // lives on the log's thread: queued drains run there
    std::mutex m_lock;
    std::deque<std::pair<QString, QString>> m_waiting;
    quint64 m_dropped = 0;
    bool m_drainPosted = false;
};

} // namespace tkv::daemon
