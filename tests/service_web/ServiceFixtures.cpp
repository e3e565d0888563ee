/*
 * Builds samples as polling would hand them over, fills a store with ports whose names are awkward
 * to escape, and keeps a history in memory that can be told to fail. The store is filled through
 * its own calls, ports before modules and modules before samples, with one clock running through
 * all the readings. The history is guarded by one mutex: additions keep it sorted by time, and a
 * read copies its matches under the lock, then hands them out after letting go of it.
 */
#include "ServiceFixtures.h"

#include <algorithm>

namespace tkv::test {

using service::PortState;
using service::Sample;

// The header's extern declarations give these constants external linkage; without that include, a
// const at namespace scope would be private to its source file and the tests would not link.
const QString QuotedPort = QStringLiteral("bus \"A\"");
const QString BackslashPort = QStringLiteral("back\\slash");
const QString NewLinePort = QStringLiteral("new\nline");
const QString ChinesePort = QStringLiteral("温度");

Sample reading(const QString &port, int station, std::optional<double> celsius, qint64 timeMs,
               qint64 roundTripMicros, std::optional<quint16> id)
{
    Sample s;
    s.timeMs = timeMs;
    s.port = port;
    s.station = station;
    s.moduleId = id;
    s.key = QStringLiteral("temperature");
    s.value = celsius;
    // No temperature means a faulty sensor, but the verdict stays "ok", because the module did
    // reply.
    s.sensorFault = !celsius;
    s.verdict = QStringLiteral("ok");
    s.roundTripMicros = roundTripMicros;
    return s;
}

// Only the verdict marks a sample as a time-out; value, ID and round trip keep the defaults of
// Sample.
Sample timeout(const QString &port, int station, qint64 timeMs)
{
    Sample s;
    s.timeMs = timeMs;
    s.port = port;
    s.station = station;
    s.key = QStringLiteral("temperature");
    s.verdict = QStringLiteral("timeout");
    return s;
}

namespace {

PortState port(const QString &name, const char *path, const char *line)
{
    PortState p;
    p.name = name;
    p.path = QString::fromUtf8(path);
    p.line = QString::fromUtf8(line);
    return p;
}

} // namespace

// Each record moves t on by a second, so the samples run from startMs + 2 s to startMs + 17 s.
// Tests that add their own at startMs + 60 s therefore come after all of these. The counts, last
// values and round trips are repeated as expected figures in the tests, so a change here must be
// made there too.
void fillAwkwardBus(service::ServiceStore &store, qint64 startMs)
{
    store.setPort(port(QuotedPort, "/dev/ttyUSB0", "9600 8N1"));
    store.setPort(port(BackslashPort, "tcp://127.0.0.1:4001", "19200 8E1"));
    store.setPort(port(NewLinePort, "rfc2217://gateway:2217", "9600 8N1"));
    store.setPort(port(ChinesePort, "/dev/ttyS0", "9600 8N1"));
    for (int station : {1, 2, 3})
        store.addModule(QuotedPort, station);
    store.addModule(BackslashPort, 12);
    store.addModule(NewLinePort, 1);
    store.addModule(ChinesePort, 7);

    // bus "A" 1 answers; its round trips fall in the buckets of 5 ms, 10 ms and 50 ms and
    // beyond 10 s.
    qint64 t = startMs + 1000;
    // Only this first reading carries the ID, 0x1234 or 4660; the tests expect the module to keep
    // it through the later readings, which have none.
    store.record(reading(QuotedPort, 1, 21.0, t += 1000, 3'000, 0x1234));
    store.record(reading(QuotedPort, 1, 21.25, t += 1000, 7'000));
    store.record(reading(QuotedPort, 1, 21.5, t += 1000, 30'000));
    store.record(reading(QuotedPort, 1, 21.5, t += 1000, 12'000'000));
    // bus "A" 2 answers that its sensor is faulty.
    store.record(reading(QuotedPort, 2, std::nullopt, t += 1000, 20'000, 2));
    // bus "A" 3 never answered.
    for (int i = 0; i < 3; ++i)
        store.record(timeout(QuotedPort, 3, t += 1000));
    store.setPortInterval(QuotedPort, 1.02, false);

    // back\slash 12 polls the temperature, the update time and the parity.
    store.record(reading(BackslashPort, 12, -5.25, t += 1000, 15'000, 40001));
    Sample update = reading(BackslashPort, 12, 1.0, t += 1000);
    update.key = QStringLiteral("update_time");
    store.record(update);
    Sample parity = reading(BackslashPort, 12, 2, t += 1000);
    parity.key = QStringLiteral("parity");
    store.record(parity);
    store.setPortInterval(BackslashPort, 2.5, true);
    store.setModuleInterval(BackslashPort, 12, 2.5);

    // new<LF>line 1 answered, then stopped: polling counted it down; no module of the port
    // answers, so it carries the doctor's words.
    store.record(reading(NewLinePort, 1, 19.75, t += 1000, 25'000, 7));
    for (int i = 0; i < 3; ++i)
        store.record(timeout(NewLinePort, 1, t += 1000));
    // This has to come after the reading above, since recording a reading brings a module up
    // again.
    store.setModuleUp(NewLinePort, 1, false);
    store.setPortSilent(NewLinePort,
                        QStringLiteral("No module answered on rfc2217://gateway:2217."),
                        QStringLiteral("Check the wiring (A to A, B to B) and the line settings."));

    // 温度 7 answers.
    store.record(reading(ChinesePort, 7, 23.0, t += 1000, 18'000, 777));
    store.setHistoryFigures(5, 4.0);
}

void FakeHistory::add(const Sample &sample)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // upper_bound places a sample behind those of the same time, so equal times keep the order
    // they were added in: with 10, 20, 20 held, another 20 goes last.
    const auto at = std::upper_bound(m_samples.begin(), m_samples.end(), sample.timeMs,
                                     [](qint64 t, const Sample &s) { return t < s.timeMs; });
    m_samples.insert(at, sample);
}

void FakeHistory::fail(const QString &error)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // An empty text lets reads succeed again, as samples() takes a non-empty one for the failure.
    m_error = error;
}

bool FakeHistory::samples(const service::web::HistoryQuery &query,
                          const std::function<bool(const Sample &)> &each, QString &error)
{
    // The matches are copied so that each() runs without the lock; it may then call add() or
    // queries(), which would deadlock on this non-recursive mutex.
    std::vector<Sample> chosen;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Noted before the error check, so queries() also tells of reads that failed.
        m_queries.push_back(query);
        if (!m_error.isEmpty()) {
            error = m_error;
            return false;
        }
        for (const Sample &s : m_samples) {
            // sinceMs is inclusive, and an empty port, an unset station or an empty key lets every
            // sample through.
            if (s.timeMs < query.sinceMs || (!query.port.isEmpty() && s.port != query.port)
                || (query.station && s.station != *query.station)
                || (!query.key.isEmpty() && s.key != query.key))
                continue;
            // Samples are in time order, so a limit keeps the earliest matches: with a limit of 2,
            // the third match ends the loop.
            if (query.limit && chosen.size() == query.limit)
                break;
            chosen.push_back(s);
        }
    }
    for (const Sample &s : chosen) {
        // A caller that has had enough returns false; that is no error, so the read still
        // succeeds.
        if (!each(s))
            break;
    }
    return true;
}

std::vector<service::web::HistoryQuery> FakeHistory::queries()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_queries;
}

} // namespace tkv::test
