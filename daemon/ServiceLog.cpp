/*
 * Gathers lines from any thread under a lock and writes them through the limiter on the thread
 * that made the log, with one queued drain() covering all the lines that wait.
 */
#include "ServiceLog.h"

#include <QMetaObject>

namespace tkv::daemon {

ServiceLog::ServiceLog(Clock &clock, std::function<void(const QString &)> sink)
    : m_limiter(clock, std::move(sink))
{ }

ServiceLog::~ServiceLog()
{
    flush();
}

void ServiceLog::write(const QString &kind, const QString &line)
{
    {
        const std::lock_guard lock(m_lock);
        if (m_waiting.size() >= MaxWaiting) {
            ++m_dropped;
            return;
        }
        m_waiting.emplace_back(kind, line);
        if (m_drainPosted)
            return;
        m_drainPosted = true;
    }
    QMetaObject::invokeMethod(
        &m_context, [this] { drain(); }, Qt::QueuedConnection);
}

void ServiceLog::drain()
{
    // The lines are taken out by a swap, so the slow writing runs without the lock and holds up no
    // caller of write(). The flag is cleared under the same lock, so a line that comes after the
    // swap posts a drain of its own.
    std::deque<std::pair<QString, QString>> lines;
    quint64 dropped = 0;
    {
        const std::lock_guard lock(m_lock);
        lines.swap(m_waiting);
        std::swap(dropped, m_dropped);
        m_drainPosted = false;
    }
    for (const auto &[kind, line] : lines)
        m_limiter.write(kind, line);
    if (dropped)
        m_limiter.write(QStringLiteral("dropped"),
                        QStringLiteral("%1 lines of the log dropped: more came than it could write")
                            .arg(dropped));
}

void ServiceLog::flush()
{
    drain();
    m_limiter.flush();
}

} // namespace tkv::daemon
