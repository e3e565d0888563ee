#pragma once

// The history's writer: samples and bench records taken from any thread into a bounded buffer,
// and written from one thread of its own in one transaction a second, with the samples beyond
// the retention time pruned a small step after each write, so that pruning never holds up
// writing.
//
// While the database cannot take them (a full disk) the samples wait in the buffer, the oldest
// dropped and counted beyond its bound; the failure is one log line, and its end another, when
// writing resumes.
//
// The service runs it with start() and stop(); a test may instead open() it and call tick() on
// its own thread with times of its choosing.

#include "HistoryDatabase.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

class QThread;

namespace tkv::service {

struct HistoryOptions
{
    QString path;
    int retentionDays = 30;
    // Samples held while the database cannot take them: about 3 minutes of 512 modules polled
    // each second, some 15 MiB.
    std::size_t maxPending = 100'000;
    std::size_t maxPendingRecords = 1'000;
    // Rows pruned after each write at least (more after a large write, so that pruning keeps up
    // with any rate of samples).
    std::size_t pruneRows = 2'000;
    // A bound on the database's size in pages, as HistoryDatabase::setMaxPages.
    std::optional<int> maxPages;
};

struct HistoryFigures
{
    quint64 written = 0; // samples written since the start
    quint64 dropped = 0; // samples dropped from the full buffer
    quint64 pending = 0; // samples waiting for the next write
    quint64 pruned = 0;
    double writeRate = 0; // samples written a second over the last 10 writes
    bool failing = false; // the last write failed
    QString lastError;
};

class HistoryWriter
{
public:
    // log: one line for each failure to write and for the writing resumed; from the writer's
    // thread.
    HistoryWriter(HistoryOptions options, std::function<void(const QString &)> log);
    ~HistoryWriter();
    HistoryWriter(const HistoryWriter &) = delete;
    HistoryWriter &operator=(const HistoryWriter &) = delete;

    // From any thread.
    void add(const Sample &sample);
    void addRecord(const BenchRecord &record);
    HistoryFigures figures() const;

    // Opens the database on a thread of the writer's own and writes each second of the system's
    // clock; false with error when the database cannot be opened.
    bool start(QString &error);
    // Writes what it holds and closes the database.
    void stop();

    // On the caller's thread, for tests: open, then a write and a prune step at utcNowMs.
    bool open(QString &error);
    void tick(qint64 utcNowMs);
    void setMaxPages(std::optional<int> pages);

private:
    // Numbered as added, so that a write takes out of the buffer exactly what it wrote, also
    // when add() dropped the oldest meanwhile.
    struct Pending
    {
        quint64 seq;
        Sample sample;
    };
    struct PendingRecord
    {
        quint64 seq;
        BenchRecord record;
    };
    void writeFailed(const QString &error);
    // Deletes the oldest samples beyond the retention time, at least as many as were written.
    void prune(qint64 utcNowMs, std::size_t written);
    void noteRate(qint64 utcNowMs, std::size_t written);
    void run();

    HistoryOptions m_options;
    std::function<void(const QString &)> m_log;
    HistoryDatabase m_db; // used on the writer's thread alone

    mutable std::mutex m_lock;
    std::deque<Pending> m_pending; // oldest first
    std::deque<PendingRecord> m_records;
    quint64 m_nextSeq = 1;
    HistoryFigures m_figures;
    std::deque<std::pair<qint64, std::size_t>> m_recentWrites; // (time, samples) of the last 10

    // A QThread rather than a thread Qt would adopt: Qt SQL uses the thread's Qt data, which
    // an adopted thread leaves behind at its end.
    std::unique_ptr<QThread> m_thread;
    std::condition_variable m_wake;
    bool m_stop = false;
};

} // namespace tkv::service
