#pragma once

// Where the service keeps its history, and the HTTP side's way into it.

#include "HistorySource.h"
#include "ServiceConfig.h"

#include <QString>

#include <mutex>

namespace tkv::daemon {

// The history database of the configuration: [history] path; else $STATE_DIRECTORY's (the
// first of its folders, when systemd gives the service one) history.sqlite; else
// $XDG_STATE_HOME/tkv40/history.sqlite (~/.local/state without it).
QString historyPathFor(const service::HistoryConfig &history);

// The HTTP side's history over the SQLite database. Each call opens a reader on its own thread
// and closes it before it returns, since a reader is used on the thread that opened it and the
// server's threads are not Qt's: so no connection outlives the call, and a database that the
// writer has only just made is found at the next request.
class SqliteHistorySource final : public service::web::HistorySource
{
public:
    explicit SqliteHistorySource(QString path);
    // From any thread: the database read from the next call on (after a reload).
    void setPath(const QString &path);

    bool samples(const service::web::HistoryQuery &query,
                 const std::function<bool(const service::Sample &)> &each, QString &error) override;

private:
    QString path() const;

    mutable std::mutex m_lock;
    QString m_path;
};

} // namespace tkv::daemon
