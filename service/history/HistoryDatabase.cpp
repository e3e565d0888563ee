/*
 * Stores timed samples and bench records in one SQLite file and reads them back by filter. open()
 * registers a named Qt connection, sets its options and has createOrCheckSchema() accept, build or
 * refuse the file; the calls that run SQL take the handle from that connection without checking
 * that it exists, so they need a successful open() first. write() sends a batch through a single
 * transaction and turns each sample's port, station and key into a series id, remembered in a map
 * that lives as long as the connection. Failures come back through the error string, which starts
 * with the path.
 */
#include "HistoryDatabase.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <atomic>
#include <map>
#include <tuple>

namespace tkv::service {

namespace {

// Run in this order on a new file. The UNIQUE constraint on series is what lets seriesId() insert
// blindly and then look the row up. The samples table declares no primary key, so SQLite's
// implicit rowid serves prune() and the ordering in samples().
const char *const Schema[] = {
    "CREATE TABLE series (id INTEGER PRIMARY KEY, port TEXT NOT NULL, station INTEGER NOT NULL, "
    "key TEXT NOT NULL, UNIQUE (port, station, key))",
    "CREATE TABLE samples (time_ms INTEGER NOT NULL, series INTEGER NOT NULL REFERENCES series, "
    "module_id INTEGER, value REAL, sensor_fault INTEGER NOT NULL DEFAULT 0, "
    "verdict TEXT NOT NULL, round_trip_us INTEGER)",
    "CREATE INDEX samples_by_time ON samples (time_ms)",
    "CREATE INDEX samples_by_series ON samples (series, time_ms)",
    "CREATE TABLE records (id INTEGER PRIMARY KEY, time_ms INTEGER NOT NULL, kind TEXT NOT NULL, "
    "module_id INTEGER, station INTEGER, port TEXT, record TEXT NOT NULL, verdict TEXT NOT NULL)",
    "CREATE INDEX records_by_time ON records (time_ms)",
};

// Qt registers connections by name for the whole process, and adding a name again replaces the
// earlier connection. The atomic counter gives each open() its own name, also across threads:
// tkv40-history-0, then tkv40-history-1.
QString connectionName()
{
    static std::atomic<int> next {0};
    return QStringLiteral("tkv40-history-%1").arg(next++);
}

// A null QVariant is bound as SQL NULL, so an absent time stays distinct from a measured 0.
QVariant orNull(const std::optional<qint64> &v)
{
    return v ? QVariant(*v) : QVariant();
}

QString reasonOf(const QSqlError &e)
{
    // The driver's text names SQLite's reason ("database or disk is full"); the database's
    // text is Qt's own wrapper ("Unable to fetch row").
    return e.driverText().isEmpty() ? e.databaseText()
                                    : e.databaseText() + " (" + e.driverText() + ')';
}

} // namespace

// Exists from open() to close(); isOpen() asks no more than whether it is there.
struct HistoryDatabase::Connection
{
    QString name;
    QString path;
    Mode mode = Mode::Read;
    // Ids already looked up, by port, station and key. They hold only while their rows do, so
    // write() empties the map whenever it rolls back.
    std::map<std::tuple<QString, int, QString>, qint64> series;
    // Fetches the handle anew at each call, and false keeps Qt from opening the connection as a
    // side effect. No handle is stored here, because removeDatabase() wants none left in use.
    QSqlDatabase db() const { return QSqlDatabase::database(name, false); }
};

// Defined here rather than in the header, since unique_ptr needs the complete Connection to
// destroy it.
HistoryDatabase::HistoryDatabase() = default;

HistoryDatabase::~HistoryDatabase()
{
    close();
}

bool HistoryDatabase::isOpen() const
{
    return m_connection != nullptr;
}

// May be called repeatedly or without an open connection. The name is copied first because reset()
// destroys the struct that holds it, and the connection is removed from Qt's registry last, once
// the temporary handle is gone.
void HistoryDatabase::close()
{
    if (!m_connection)
        return;
    const QString name = m_connection->name;
    m_connection->db().close();
    m_connection.reset();
    QSqlDatabase::removeDatabase(name);
}

// An object that is already open drops its old connection first, even if the new one then fails.
// After any failure isOpen() is false.
bool HistoryDatabase::open(const QString &path, Mode mode, QString &error, int busyTimeoutMs)
{
    close();
    const auto fail = [&](const QString &reason) {
        error = path + ": " + reason;
        close();
        return false;
    };
    // Gives a reader a plain reason, also when the path is a directory. A writer skips this, as
    // SQLite creates a missing file.
    if (mode == Mode::Read && !QFileInfo(path).isFile())
        return fail(QStringLiteral("no history database there"));
    auto c = std::make_unique<Connection>();
    c->name = connectionName();
    c->path = path;
    c->mode = mode;
    // Stored before the database is opened, so that close() finds the name to remove if a later
    // step fails.
    m_connection = std::move(c);
    QString reason;
    {
        // The handle goes before close() may remove the connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection->name);
        if (!db.isValid()) {
            reason = QStringLiteral("Qt's SQLite driver is missing (libqt6sql6-sqlite)");
        } else {
            db.setDatabaseName(path);
            QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs);
            if (mode == Mode::Read)
                options += QStringLiteral(";QSQLITE_OPEN_READONLY");
            // Must come before open(), which is when Qt applies the options. A reader with the
            // default timeout gets "QSQLITE_BUSY_TIMEOUT=5000;QSQLITE_OPEN_READONLY".
            db.setConnectOptions(options);
            if (!db.open())
                reason = reasonOf(db.lastError());
        }
    }
    if (!reason.isEmpty())
        return fail(reason);
    // The schema check puts the path into error itself; going through fail() would add it twice.
    if (!createOrCheckSchema(error)) {
        close();
        return false;
    }
    return true;
}

// Decides by user_version, which SQLite keeps at 0 until someone sets it. With schema version 1, a
// reader refuses 0 and accepts 1, a writer builds the tables at 0 and leaves them alone at 1, and
// both refuse 2.
bool HistoryDatabase::createOrCheckSchema(QString &error)
{
    QSqlDatabase db = m_connection->db();
    const QString path = m_connection->path;
    QSqlQuery q(db);
    const auto failed = [&](const QSqlQuery &query) {
        error = path + ": " + reasonOf(query.lastError());
        return false;
    };
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
        return failed(q);
    const int version = q.value(0).toInt();
    // Ends the read before the journal mode is changed, which SQLite does not allow beside another
    // active read.
    q.finish();
    if (version > HistorySchemaVersion) {
        error = QStringLiteral("%1: made by a later version (schema %2; this one knows %3)")
                    .arg(path)
                    .arg(version)
                    .arg(HistorySchemaVersion);
        return false;
    }
    if (m_connection->mode == Mode::Read) {
        if (version == 0) {
            error = path + QStringLiteral(": not a history database of tkv40d");
            return false;
        }
        return true;
    }
    // WAL mode stays in the file, but the other two settings belong to the connection and are
    // needed at every open for writing. They run before the transaction, since the journal mode
    // cannot change inside one. The size limit is in bytes: 4194304 is 4 MiB.
    for (const char *pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL",
                               "PRAGMA journal_size_limit=4194304"}) {
        if (!q.exec(QString::fromLatin1(pragma)))
            return failed(q);
        q.finish();
    }
    if (version == HistorySchemaVersion)
        return true;
    // A new database: its schema and version in one transaction, so that a crash leaves none.
    if (!db.transaction()) {
        error = path + ": " + reasonOf(db.lastError());
        return false;
    }
    // A statement that fails rolls back those before it, so the file keeps version 0 and the next
    // open for writing starts afresh.
    for (const char *statement : Schema) {
        if (!q.exec(QString::fromLatin1(statement))) {
            db.rollback();
            return failed(q);
        }
    }
    if (!q.exec(QStringLiteral("PRAGMA user_version=%1").arg(HistorySchemaVersion))
        || !db.commit()) {
        db.rollback();
        return failed(q);
    }
    return true;
}

// SQLite keeps this bound per connection, so it has to be set again after each open(). It cannot
// go below the present size: asking for 100 pages of a database that has 250 leaves it at 250.
bool HistoryDatabase::setMaxPages(std::optional<int> pages, QString &error)
{
    QSqlQuery q(m_connection->db());
    // SQLite's own bound when none is asked for.
    if (!q.exec(QStringLiteral("PRAGMA max_page_count=%1").arg(pages ? *pages : 1073741823))) {
        error = m_connection->path + ": " + reasonOf(q.lastError());
        return false;
    }
    return true;
}

// Runs inside write()'s transaction. A known series costs one map lookup and no SQL; otherwise the
// row is inserted unless it exists and its id is then selected. The last insert id would not do,
// because an ignored insert does not set it.
std::optional<qint64> HistoryDatabase::seriesId(const Sample &s, QString &error)
{
    const auto key = std::make_tuple(s.port, s.station, s.key);
    const auto known = m_connection->series.find(key);
    if (known != m_connection->series.end())
        return known->second;
    QSqlQuery q(m_connection->db());
    q.prepare(QStringLiteral("INSERT OR IGNORE INTO series (port, station, key) VALUES (?, ?, ?)"));
    q.addBindValue(s.port);
    q.addBindValue(s.station);
    q.addBindValue(s.key);
    QSqlQuery find(m_connection->db());
    find.prepare(
        QStringLiteral("SELECT id FROM series WHERE port = ? AND station = ? AND key = ?"));
    find.addBindValue(s.port);
    find.addBindValue(s.station);
    find.addBindValue(s.key);
    // Evaluated left to right, so the lookup runs only after the insert succeeded, and the first
    // of the two with an error supplies the reason.
    if (!q.exec() || !find.exec() || !find.next()) {
        error = m_connection->path + ": "
            + reasonOf(q.lastError().isValid() ? q.lastError() : find.lastError());
        return std::nullopt;
    }
    const qint64 id = find.value(0).toLongLong();
    // write() forgets the cache when its transaction fails: the series it made are gone.
    m_connection->series.emplace(key, id);
    return id;
}

// Either every sample and record is committed or none is. Two empty lists commit an empty
// transaction and return true.
bool HistoryDatabase::write(const std::vector<Sample> &samples,
                            const std::vector<BenchRecord> &records, QString &error)
{
    QSqlDatabase db = m_connection->db();
    const QString path = m_connection->path;
    if (!db.transaction()) {
        error = path + ": " + reasonOf(db.lastError());
        return false;
    }
    const auto failed = [&](const QSqlError &e) {
        error = path + ": " + reasonOf(e);
        db.rollback();
        m_connection->series.clear(); // the ids of series made in this transaction are gone
        return false;
    };
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral(
        "INSERT INTO samples (time_ms, series, module_id, value, sensor_fault, verdict, "
        "round_trip_us) VALUES (?, ?, ?, ?, ?, ?, ?)"));
    for (const Sample &s : samples) {
        // seriesId() has already filled error, so this path rolls back and clears the map without
        // failed().
        const auto series = seriesId(s, error);
        if (!series) {
            db.rollback();
            m_connection->series.clear();
            return false;
        }
        // Values are bound by position and must follow the column list above. After each exec()
        // the next addBindValue() starts again at the first placeholder, which lets one prepared
        // statement serve all rows.
        insert.addBindValue(s.timeMs);
        insert.addBindValue(*series);
        insert.addBindValue(s.moduleId ? QVariant(int(*s.moduleId)) : QVariant());
        insert.addBindValue(s.value ? QVariant(*s.value) : QVariant());
        insert.addBindValue(s.sensorFault ? 1 : 0);
        insert.addBindValue(s.verdict);
        insert.addBindValue(orNull(s.roundTripMicros));
        if (!insert.exec())
            return failed(insert.lastError());
    }
    QSqlQuery record(db);
    record.prepare(QStringLiteral("INSERT INTO records (time_ms, kind, module_id, station, port, "
                                  "record, verdict) VALUES (?, ?, ?, ?, ?, ?, ?)"));
    for (const BenchRecord &r : records) {
        record.addBindValue(r.timeMs);
        record.addBindValue(r.kind);
        record.addBindValue(r.moduleId ? QVariant(int(*r.moduleId)) : QVariant());
        record.addBindValue(r.station ? QVariant(*r.station) : QVariant());
        record.addBindValue(r.port);
        record.addBindValue(r.json);
        record.addBindValue(r.verdict);
        if (!record.exec())
            return failed(record.lastError());
    }
    if (!db.commit())
        return failed(db.lastError());
    return true;
}

// Removes samples only; series rows and records stay. A sample exactly at cutoffMs is kept. With
// 2500 old samples and maxRows 1000, successive calls return 1000, 1000 and 500, so a result below
// maxRows means that none were left.
std::int64_t HistoryDatabase::prune(qint64 cutoffMs, std::size_t maxRows, QString &error)
{
    QSqlQuery q(m_connection->db());
    // The oldest first, through the time index, so that each step costs its rows alone.
    q.prepare(QStringLiteral("DELETE FROM samples WHERE rowid IN (SELECT rowid FROM samples "
                             "WHERE time_ms < ? ORDER BY time_ms LIMIT ?)"));
    q.addBindValue(cutoffMs);
    q.addBindValue(qint64(maxRows));
    if (!q.exec()) {
        error = m_connection->path + ": " + reasonOf(q.lastError());
        return -1;
    }
    return q.numRowsAffected();
}

std::int64_t HistoryDatabase::samples(const HistoryFilter &filter,
                                      const std::function<bool(const Sample &)> &each,
                                      QString &error)
{
    QString sql = QStringLiteral(
        "SELECT samples.time_ms, series.port, series.station, samples.module_id, series.key, "
        "samples.value, samples.sensor_fault, samples.verdict, samples.round_trip_us "
        "FROM samples JOIN series ON series.id = samples.series WHERE 1");
    // Each condition appends its placeholder and its value together, which keeps the two in the
    // same order. WHERE 1 is always true, so every condition can begin with AND. From 1000 until
    // 2000 lets through 1000 to 1999.
    QVariantList binds;
    if (filter.sinceMs) {
        sql += QStringLiteral(" AND samples.time_ms >= ?");
        binds << *filter.sinceMs;
    }
    if (filter.untilMs) {
        sql += QStringLiteral(" AND samples.time_ms < ?");
        binds << *filter.untilMs;
    }
    if (!filter.port.isEmpty()) {
        sql += QStringLiteral(" AND series.port = ?");
        binds << filter.port;
    }
    if (filter.station) {
        sql += QStringLiteral(" AND series.station = ?");
        binds << *filter.station;
    }
    if (!filter.key.isEmpty()) {
        sql += QStringLiteral(" AND series.key = ?");
        binds << filter.key;
    }
    // The rowid gives samples of the same millisecond a fixed order, so a limit cuts at the same
    // place each time.
    sql += QStringLiteral(" ORDER BY samples.time_ms, samples.rowid");
    if (filter.limit > 0) {
        sql += QStringLiteral(" LIMIT ?");
        binds << qint64(filter.limit);
    }
    QSqlQuery q(m_connection->db());
    q.setForwardOnly(true); // rows one at a time, not the whole result in memory
    q.prepare(sql);
    for (const QVariant &b : binds)
        q.addBindValue(b);
    if (!q.exec()) {
        error = m_connection->path + ": " + reasonOf(q.lastError());
        return -1;
    }
    std::int64_t handed = 0;
    while (q.next()) {
        Sample s;
        s.timeMs = q.value(0).toLongLong();
        s.port = q.value(1).toString();
        s.station = q.value(2).toInt();
        // Without the null test a missing module id would read as 0.
        if (!q.value(3).isNull())
            s.moduleId = quint16(q.value(3).toUInt());
        s.key = q.value(4).toString();
        if (!q.value(5).isNull())
            s.value = q.value(5).toDouble();
        s.sensorFault = q.value(6).toInt() != 0;
        s.verdict = q.value(7).toString();
        if (!q.value(8).isNull())
            s.roundTripMicros = q.value(8).toLongLong();
        // Counted before the callback answers: if it returns false at the third sample, the result
        // is 3.
        ++handed;
        if (!each(s))
            break;
    }
    // next() returns false at the end and on an error alike, and only lastError() tells them
    // apart. The result is then -1 even though some samples may already have been handed over.
    if (q.lastError().isValid()) {
        error = m_connection->path + ": " + reasonOf(q.lastError());
        return -1;
    }
    return handed;
}

// Applies the filter as samples() does, except for its key, as records have none. If the query
// cannot start, the list is empty and error is set; a query without matches leaves error
// untouched, so pass an empty string to tell the two apart.
std::vector<BenchRecord> HistoryDatabase::records(const HistoryFilter &filter, QString &error)
{
    QString sql = QStringLiteral("SELECT time_ms, kind, module_id, station, port, record, verdict "
                                 "FROM records WHERE 1");
    QVariantList binds;
    if (filter.sinceMs) {
        sql += QStringLiteral(" AND time_ms >= ?");
        binds << *filter.sinceMs;
    }
    if (filter.untilMs) {
        sql += QStringLiteral(" AND time_ms < ?");
        binds << *filter.untilMs;
    }
    if (!filter.port.isEmpty()) {
        sql += QStringLiteral(" AND port = ?");
        binds << filter.port;
    }
    // A record without a station holds NULL, which equals no number, so asking for any station
    // leaves it out.
    if (filter.station) {
        sql += QStringLiteral(" AND station = ?");
        binds << *filter.station;
    }
    sql += QStringLiteral(" ORDER BY time_ms, id");
    if (filter.limit > 0) {
        sql += QStringLiteral(" LIMIT ?");
        binds << qint64(filter.limit);
    }
    QSqlQuery q(m_connection->db());
    q.setForwardOnly(true);
    q.prepare(sql);
    for (const QVariant &b : binds)
        q.addBindValue(b);
    std::vector<BenchRecord> out;
    if (!q.exec()) {
        error = m_connection->path + ": " + reasonOf(q.lastError());
        return out;
    }
    while (q.next()) {
        BenchRecord r;
        r.timeMs = q.value(0).toLongLong();
        r.kind = q.value(1).toString();
        if (!q.value(2).isNull())
            r.moduleId = quint16(q.value(2).toUInt());
        if (!q.value(3).isNull())
            r.station = q.value(3).toInt();
        r.port = q.value(4).toString();
        r.json = q.value(5).toString();
        r.verdict = q.value(6).toString();
        out.push_back(r);
    }
    return out;
}

// SQLite reads through the whole database for this, so the time grows with its size. It answers
// with the single row "ok" or with one row per problem, of which the first goes into error.
bool HistoryDatabase::intact(QString &error)
{
    QSqlQuery q(m_connection->db());
    if (!q.exec(QStringLiteral("PRAGMA integrity_check")) || !q.next()) {
        error = m_connection->path + ": " + reasonOf(q.lastError());
        return false;
    }
    const QString verdict = q.value(0).toString();
    if (verdict != QLatin1String("ok")) {
        error = m_connection->path + ": " + verdict;
        return false;
    }
    return true;
}

} // namespace tkv::service
