#pragma once

// Reading the history while the service writes it (tkv40ctl history, the HTTP side's
// /api/history): read-only, through SQLite's WAL, so that readers and the writer never block
// each other beyond a checkpoint's moment (waited out for up to 5 s). A reader is used on the
// thread that opened it; each thread opens its own.

#include "HistoryDatabase.h"

namespace tkv::service {

class HistoryReader
{
public:
    bool open(const QString &path, QString &error)
    {
        return m_db.open(path, HistoryDatabase::Mode::Read, error);
    }
    // The samples in time order, each handed to each until it returns false; the number
    // handed, or -1 with error.
    std::int64_t samples(const HistoryFilter &filter,
                         const std::function<bool(const Sample &)> &each, QString &error)
    {
        return m_db.samples(filter, each, error);
    }
    std::vector<BenchRecord> records(const HistoryFilter &filter, QString &error)
    {
        return m_db.records(filter, error);
    }

private:
    HistoryDatabase m_db;
};

} // namespace tkv::service
