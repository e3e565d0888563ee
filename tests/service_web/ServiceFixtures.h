#pragma once

// Stores filled as polling would fill them, for the tests of the service's HTTP side and its
// test server: samples go in through ServiceStore::record as the poll scheduler's would.

#include "HistorySource.h"
#include "ServiceStore.h"

#include <QString>

#include <mutex>
#include <optional>
#include <vector>

namespace tkv::test {

// A valid temperature reading of a module.
service::Sample reading(const QString &port, int station, std::optional<double> celsius,
                        qint64 timeMs, qint64 roundTripMicros = 20'000,
                        std::optional<quint16> id = std::nullopt);
// A request that had no reply.
service::Sample timeout(const QString &port, int station, qint64 timeMs);

// Ports whose names hold what the text formats must escape (quotes, a backslash, a line feed,
// Chinese), with modules in each state: answering with a temperature, a faulty sensor, never
// answered, answered then down, and a module that polls two more keys (a number in seconds and
// a list register). One port is silent with the doctor's sentence and fix. The service started
// at startMs; the readings lie in the minute after it.
void fillAwkwardBus(service::ServiceStore &store, qint64 startMs);

// The names of fillAwkwardBus's ports.
extern const QString QuotedPort; // bus "A"
extern const QString BackslashPort; // back\slash
extern const QString NewLinePort; // new<LF>line
extern const QString ChinesePort; // 温度

// A history in memory: samples added in any order, handed out in time order as the SQLite
// reader would. fail() makes every read fail with that line.
class FakeHistory : public service::web::HistorySource
{
public:
    void add(const service::Sample &sample);
    void fail(const QString &error);
    bool samples(const service::web::HistoryQuery &query,
                 const std::function<bool(const service::Sample &)> &each, QString &error) override;
    // The queries read so far.
    std::vector<service::web::HistoryQuery> queries();

private:
    std::mutex m_lock;
    std::vector<service::Sample> m_samples; // by time
    std::vector<service::web::HistoryQuery> m_queries;
    QString m_error;
};

} // namespace tkv::test
