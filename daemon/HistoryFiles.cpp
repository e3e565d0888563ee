/*
 * Picks the history database's path and answers the HTTP side's queries from it. The path is
 * shared between threads under m_lock, so a reload can change it while queries run.
 */
#include "HistoryFiles.h"

#include "HistoryReader.h"

#include <QDir>

namespace tkv::daemon {

QString historyPathFor(const service::HistoryConfig &history)
{
    if (!history.path.isEmpty())
        return history.path;
    // systemd's StateDirectory= may name several folders, separated by colons.
    const QString state = qEnvironmentVariable("STATE_DIRECTORY").section(QLatin1Char(':'), 0, 0);
    // With STATE_DIRECTORY set to "/a:/b", state is "/a"; unset, it is empty and the
    // configuration's own rule decides.
    if (!state.isEmpty())
        return QDir(state).filePath(QStringLiteral("history.sqlite"));
    return service::historyPathOf(history, false);
}

SqliteHistorySource::SqliteHistorySource(QString path)
    : m_path(std::move(path))
{ }

void SqliteHistorySource::setPath(const QString &path)
{
    const std::lock_guard lock(m_lock);
    m_path = path;
}

QString SqliteHistorySource::path() const
{
    const std::lock_guard lock(m_lock);
    return m_path;
}

bool SqliteHistorySource::samples(const service::web::HistoryQuery &query,
                                  const std::function<bool(const service::Sample &)> &each,
                                  QString &error)
{
    service::HistoryReader reader;
    // path() returns a copy, so the lock is not held during the query.
    if (!reader.open(path(), error))
        return false;
    service::HistoryFilter filter;
    filter.sinceMs = query.sinceMs;
    filter.port = query.port;
    filter.station = query.station;
    filter.key = query.key;
    filter.limit = query.limit;
    // A negative result is a failure; zero samples found is a success.
    return reader.samples(filter, each, error) >= 0;
}

} // namespace tkv::daemon
