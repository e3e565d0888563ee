/*
 * Buffers samples and bench records in memory and moves them to the database from one thread.
 * add() and addRecord() append numbered entries under m_lock; tick(), which run() calls about once
 * a second, copies the buffers under the lock, writes the copies without it and then removes the
 * entries it wrote. A failed write leaves the buffers alone, so the next tick tries again. No lock
 * guards m_db, so open(), tick() and setMaxPages() belong on one thread.
 */
#include "HistoryWriter.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <chrono>
#include <future>
#include <memory>

namespace tkv::service {

namespace {

constexpr qint64 DayMs = 86'400'000;
constexpr std::size_t RateWindow = 10;

} // namespace

HistoryWriter::HistoryWriter(HistoryOptions options, std::function<void(const QString &)> log)
    : m_options(std::move(options))
    , m_log(std::move(log))
{ }

HistoryWriter::~HistoryWriter()
{
    stop();
}

void HistoryWriter::add(const Sample &sample)
{
    const std::lock_guard lock(m_lock);
    if (m_pending.size() >= m_options.maxPending) {
        m_pending.pop_front();
        ++m_figures.dropped;
    }
    // Samples and records draw on one counter, so a single number in tick() covers both buffers.
    m_pending.push_back(Pending {m_nextSeq++, sample});
}

void HistoryWriter::addRecord(const BenchRecord &record)
{
    const std::lock_guard lock(m_lock);
    if (m_records.size() >= m_options.maxPendingRecords)
        m_records.pop_front();
    m_records.push_back(PendingRecord {m_nextSeq++, record});
}

HistoryFigures HistoryWriter::figures() const
{
    const std::lock_guard lock(m_lock);
    HistoryFigures f = m_figures;
    f.pending = m_pending.size();
    return f;
}

bool HistoryWriter::open(QString &error)
{
    const QString folder = QFileInfo(m_options.path).absolutePath();
    if (!QDir().mkpath(folder)) {
        error = m_options.path + QStringLiteral(": cannot make the folder ") + folder;
        return false;
    }
    if (!m_db.open(m_options.path, HistoryDatabase::Mode::Write, error))
        return false;
    if (m_options.maxPages && !m_db.setMaxPages(m_options.maxPages, error))
        return false;
    return true;
}

void HistoryWriter::setMaxPages(std::optional<int> pages)
{
    QString error;
    if (!m_db.setMaxPages(pages, error) && m_log)
        m_log(QStringLiteral("history: ") + error);
}

void HistoryWriter::tick(qint64 utcNowMs)
{
    std::vector<Sample> samples;
    std::vector<BenchRecord> records;
    quint64 lastSeq = 0; // of the samples and records taken
    {
        const std::lock_guard lock(m_lock);
        // Copied, not moved: the originals must still be there if the write fails.
        samples.reserve(m_pending.size());
        for (const Pending &p : m_pending)
            samples.push_back(p.sample);
        for (const PendingRecord &r : m_records)
            records.push_back(r.record);
        // The number last given out: with m_nextSeq at 7 the copies end at entry 6, and what
        // arrives during the write starts at 7 and stays.
        lastSeq = m_nextSeq - 1;
    }
    if (!samples.empty() || !records.empty()) {
        QString error;
        if (!m_db.write(samples, records, error)) {
            writeFailed(error);
            // Pruning may still make room inside the database for the next try.
            prune(utcNowMs, 0);
            return;
        }
        bool resumed = false;
        quint64 dropped = 0;
        {
            const std::lock_guard lock(m_lock);
            // Those written leave the buffer; samples added meanwhile stay, and the oldest
            // that add() dropped meanwhile are gone already.
            while (!m_pending.empty() && m_pending.front().seq <= lastSeq)
                m_pending.pop_front();
            while (!m_records.empty() && m_records.front().seq <= lastSeq)
                m_records.pop_front();
            // Counts the copies, not the entries popped above: add() may have pushed some out
            // during the write, yet they were stored.
            m_figures.written += samples.size();
            resumed = m_figures.failing;
            m_figures.failing = false;
            dropped = m_figures.dropped;
        }
        if (resumed && m_log)
            m_log(QStringLiteral("history: writing %1 again (%2 samples dropped so far)")
                      .arg(m_options.path)
                      .arg(dropped));
    }
    noteRate(utcNowMs, samples.size());
    prune(utcNowMs, samples.size());
}

void HistoryWriter::prune(qint64 utcNowMs, std::size_t written)
{
    // Enough rows to keep up with what was just written, at least the options' step.
    QString error;
    // 30 days are 2,592,000,000 ms, beyond a 32-bit int, hence the qint64. With pruneRows at
    // 2,000, a write of 300 samples prunes up to 2,000 rows and one of 5,000 up to 10,000.
    const std::int64_t pruned = m_db.prune(utcNowMs - qint64(m_options.retentionDays) * DayMs,
                                           std::max(m_options.pruneRows, 2 * written), error);
    const std::lock_guard lock(m_lock);
    if (pruned > 0)
        m_figures.pruned += quint64(pruned);
}

void HistoryWriter::writeFailed(const QString &error)
{
    bool first = false;
    {
        const std::lock_guard lock(m_lock);
        // Only the change from working to failing is logged; tick() clears the flag at the next
        // write that succeeds.
        first = !m_figures.failing;
        m_figures.failing = true;
        m_figures.lastError = error;
    }
    if (first && m_log)
        m_log(QStringLiteral("history: cannot write %1; polling goes on, the samples wait in "
                             "memory (the oldest dropped beyond %2)")
                  .arg(error)
                  .arg(m_options.maxPending));
}

void HistoryWriter::noteRate(qint64 utcNowMs, std::size_t written)
{
    const std::lock_guard lock(m_lock);
    m_recentWrites.emplace_back(utcNowMs, written);
    if (m_recentWrites.size() > RateWindow)
        m_recentWrites.pop_front();
    // The samples of the writes after the first, over the time since it.
    std::size_t total = 0;
    // Writes of 500, 400 and 600 samples at 0, 1000 and 2000 ms give 1000 samples over 2000 ms, a
    // rate of 500.
    for (std::size_t i = 1; i < m_recentWrites.size(); ++i)
        total += m_recentWrites[i].second;
    const qint64 span = m_recentWrites.back().first - m_recentWrites.front().first;
    // A single entry, or a system clock set back, gives no positive span and so a rate of 0.
    m_figures.writeRate = span > 0 ? double(total) * 1000.0 / double(span) : 0.0;
}

bool HistoryWriter::start(QString &error)
{
    if (m_thread)
        return true;
    m_stop = false;
    // The database is opened on the thread that uses it, as Qt SQL asks.
    auto opened = std::make_shared<std::promise<QString>>();
    std::future<QString> result = opened->get_future();
    // The lambda shares ownership of the promise, because start() may return while the thread is
    // still inside set_value().
    m_thread.reset(QThread::create([this, opened] {
        QString e;
        const bool ok = open(e);
        opened->set_value(ok ? QString() : e);
        if (ok)
            run();
    }));
    m_thread->start();
    error = result.get();
    if (!error.isEmpty()) {
        m_thread->wait();
        m_thread.reset();
        return false;
    }
    return true;
}

void HistoryWriter::run()
{
    std::unique_lock lock(m_lock);
    while (!m_stop) {
        m_wake.wait_for(lock, std::chrono::seconds(1), [this] { return m_stop; });
        // tick() takes m_lock itself and would deadlock if it were still held here.
        lock.unlock();
        tick(QDateTime::currentMSecsSinceEpoch());
        lock.lock();
    }
    lock.unlock();
    m_db.close();
}

void HistoryWriter::stop()
{
    if (!m_thread)
        return;
    {
        const std::lock_guard lock(m_lock);
        // Set under the lock, so that run() cannot test the flag, miss the notification and then
        // sleep out its second.
        m_stop = true;
    }
    m_wake.notify_all();
    // A QThread must have finished before it is destroyed.
    m_thread->wait();
    m_thread.reset();
}

} // namespace tkv::service
