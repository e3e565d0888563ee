#pragma once

// The service's history in SQLite, through Qt SQL: one connection, used on the thread that
// opened it. Qt SQL stays inside this folder's library (no header shows it), so that a program
// that does not read the history does not load it.
//
// Schema version 1 (the database's user_version):
//   series(id, port, station, key)                one row per module's key, named once
//   samples(time_ms, series, module_id, value, sensor_fault, verdict, round_trip_us)
//                                                 indexed by time and by series and time
//   records(id, time_ms, kind, module_id, station, port, record, verdict)
//                                                 commission and calibration records, kept
//                                                 beyond the retention time
// The writer keeps the database in WAL mode with synchronous=NORMAL: a commit is one write to
// the WAL without a sync, so a killed process loses nothing committed, and a power cut at most
// the transactions since the last checkpoint, while the database stays consistent in every
// case; FULL would sync the disk every second for no gain against the process dying.

#include "ServiceModel.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tkv::service {

constexpr int HistorySchemaVersion = 1;

// A record of a bench command: a module commissioned or calibrated, with the JSON its command
// made and its verdict.
struct BenchRecord
{
    qint64 timeMs = 0; // UTC
    QString kind; // "commission", "calibration"
    std::optional<quint16> moduleId;
    std::optional<int> station;
    QString port;
    QString json;
    QString verdict; // "pass", "fail", …
};

struct HistoryFilter
{
    std::optional<qint64> sinceMs; // UTC, inclusive
    std::optional<qint64> untilMs; // UTC, exclusive
    QString port; // empty: every port
    std::optional<int> station;
    QString key; // empty: every key
    std::size_t limit = 0; // 0: no limit
};

class HistoryDatabase
{
public:
    enum class Mode { Write, Read };

    HistoryDatabase();
    ~HistoryDatabase();
    HistoryDatabase(const HistoryDatabase &) = delete;
    HistoryDatabase &operator=(const HistoryDatabase &) = delete;

    // Write: creates the file and its schema when missing, WAL mode. Read: read-only, never
    // creating anything, waiting out the writer for up to busyTimeoutMs. False with error set:
    // the path and the reason.
    bool open(const QString &path, Mode mode, QString &error, int busyTimeoutMs = 5000);
    void close();
    bool isOpen() const;

    // A bound on the database's size in pages (SQLite's max_page_count): beyond it a write
    // fails as on a full disk. None: SQLite's own bound.
    bool setMaxPages(std::optional<int> pages, QString &error);

    // One transaction: all of them or none.
    bool write(const std::vector<Sample> &samples, const std::vector<BenchRecord> &records,
               QString &error);
    // Deletes up to maxRows of the oldest samples older than cutoffMs; the number deleted, or -1
    // with error.
    std::int64_t prune(qint64 cutoffMs, std::size_t maxRows, QString &error);

    // The samples that filter lets through in time order, each handed to each until it returns
    // false; the number handed, or -1 with error.
    std::int64_t samples(const HistoryFilter &filter,
                         const std::function<bool(const Sample &)> &each, QString &error);
    std::vector<BenchRecord> records(const HistoryFilter &filter, QString &error);

    // PRAGMA integrity_check says "ok".
    bool intact(QString &error);

private:
    struct Connection;
    bool createOrCheckSchema(QString &error);
    std::optional<qint64> seriesId(const Sample &s, QString &error);

    std::unique_ptr<Connection> m_connection;
};

} // namespace tkv::service
