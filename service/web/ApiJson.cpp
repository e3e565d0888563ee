/*
 * Builds the JSON documents of the web interface from the service's state and from stored samples.
 * modulesDocument() turns a snapshot into lists of ports and modules. For history,
 * parseHistoryRequest() first checks the query's parameters, then historyDocument() streams the
 * matching samples from the source into one series per port, station and key, either as they are
 * or averaged over steps. Values that are not known are written as null, never as 0. Times are
 * milliseconds and durations seconds.
 */
#include "ApiJson.h"

#include "RoundTripHistogram.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <map>
#include <tuple>
#include <vector>

namespace tkv::service::web {

namespace {

QJsonValue optionalNumber(const std::optional<double> &v)
{
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

QJsonValue optionalTime(const std::optional<qint64> &ms)
{
    // JSON numbers are doubles here, which hold milliseconds since 1970 exactly.
    return ms ? QJsonValue(double(*ms)) : QJsonValue(QJsonValue::Null);
}

// A percentile in seconds; null without samples and beyond the histogram's range.
QJsonValue percentileSeconds(const stats::RoundTripHistogram &h, int percent)
{
    const auto p = h.percentile(percent);
    // Above the range there is no exact figure, and null avoids presenting a bound as a
    // measurement.
    if (!p || p->above)
        return QJsonValue::Null;
    return double(p->micros) / 1e6;
}

QJsonValue roundTripJson(const stats::RoundTripHistogram &h)
{
    // Without samples there is no smallest or largest time to give, so the whole object is null.
    if (h.count() == 0)
        return QJsonValue::Null;
    return QJsonObject {{"count", double(h.count())},
                        {"minSeconds", double(h.minMicros()) / 1e6},
                        {"medianSeconds", percentileSeconds(h, 50)},
                        {"p95Seconds", percentileSeconds(h, 95)},
                        {"maxSeconds", double(h.maxMicros()) / 1e6}};
}

} // namespace

// The values are keyed by register, each with the time of its own reading, as readings in one
// module may differ in age.
QJsonObject moduleJson(const ModuleState &m)
{
    QJsonObject values;
    for (const auto &[key, reading] : m.lastValues) {
        values[key] = QJsonObject {{"value", optionalNumber(reading.value)},
                                   {"sensorFault", reading.sensorFault},
                                   {"time", double(reading.timeMs)}};
    }
    return QJsonObject {
        {"port", m.port},
        {"path", m.path},
        {"station", m.station},
        {"id", m.id ? QJsonValue(int(*m.id)) : QJsonValue(QJsonValue::Null)},
        {"up", m.up},
        {"values", values},
        {"lastReply", optionalTime(m.lastReadingMs)},
        {"requests", double(m.requests)},
        {"timeouts", double(m.timeouts)},
        {"crcErrors", double(m.crcErrors)},
        {"badReplies", double(m.badReplies)},
        {"roundTrip", roundTripJson(m.roundTrips)},
        {"pollIntervalSeconds", optionalNumber(m.pollIntervalSeconds)},
    };
}

QJsonObject portJson(const PortState &p)
{
    // Either text alone is enough to report the port as silent; the other is then sent empty.
    const bool silent = !p.silentSentence.isEmpty() || !p.silentFix.isEmpty();
    return QJsonObject {
        {"name", p.name},
        {"path", p.path},
        {"line", p.line},
        {"intervalSeconds", optionalNumber(p.achievedIntervalSeconds)},
        {"saturated", p.slow},
        {"silent",
         silent ? QJsonValue(QJsonObject {{"says", p.silentSentence}, {"fix", p.silentFix}})
                : QJsonValue(QJsonValue::Null)},
    };
}

QByteArray modulesDocument(const ServiceSnapshot &s, qint64 nowMs)
{
    QJsonArray ports;
    for (const PortState &p : s.ports)
        ports.append(portJson(p));
    QJsonArray modules;
    for (const ModuleState &m : s.modules)
        modules.append(moduleJson(m));
    const QJsonObject document {
        {"service", s.serviceName},
        {"version", s.version},
        {"startTime", double(s.startTimeMs)},
        {"time", double(nowMs)},
        {"history",
         QJsonObject {{"droppedSamples", double(s.historyDroppedSamples)},
                      {"writeRate", s.historyWriteRate}}},
        {"ports", ports},
        {"modules", modules},
    };
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

namespace {

// A whole number within [low, high], or none.
std::optional<qint64> wholeNumber(const std::string &text, qint64 low, qint64 high)
{
    bool ok = false;
    const qint64 n = QString::fromStdString(text).toLongLong(&ok);
    // ok is false for empty text, for text that is no number and for one too large for 64 bits, so
    // all of these end as none.
    if (!ok || n < low || n > high)
        return std::nullopt;
    return n;
}

} // namespace

// Starts from the defaults and overwrites them with each parameter given. The first bad one ends
// the parsing with none and a sentence in error; on success error is not touched.
std::optional<HistoryRequest> parseHistoryRequest(const http::Request &request, qint64 nowMs,
                                                  QString &error)
{
    HistoryRequest r;
    // Without "since", the last hour is asked for.
    r.query.sinceMs = nowMs - 3'600'000;
    for (const auto &[name, value] : request.query) {
        const QString text = QString::fromStdString(value);
        if (name == "since") {
            const auto age = parseAge(text);
            if (!age) {
                error = "since: \"" + text + "\" is no age such as 90s, 15m, 1h or 7d";
                return std::nullopt;
            }
            // An age counts back from nowMs, so "15m" starts the query 900000 ms earlier.
            r.query.sinceMs = nowMs - *age;
        } else if (name == "port") {
            // Taken as it is, without a check that such a port exists; the same goes for the key
            // below.
            r.query.port = text;
        } else if (name == "station") {
            const auto station = wholeNumber(value, 0, 247);
            if (!station) {
                error = "station: \"" + text + "\" is no station from 0 to 247";
                return std::nullopt;
            }
            r.query.station = int(*station);
        } else if (name == "key") {
            r.query.key = text;
        } else if (name == "step") {
            const auto step = wholeNumber(value, 1, 86'400);
            if (!step) {
                error = "step: \"" + text + "\" is no whole number of seconds from 1 to 86400";
                return std::nullopt;
            }
            // Given in seconds, kept in milliseconds: 300 becomes 300000.
            r.stepMs = *step * 1000;
        } else if (name == "limit") {
            const auto limit = wholeNumber(value, 1, qint64(MaxHistoryPoints));
            if (!limit) {
                error = "limit: \"" + text + "\" is no number of points from 1 to "
                    + QString::number(MaxHistoryPoints);
                return std::nullopt;
            }
            r.points = std::size_t(*limit);
        } else {
            // A misspelt name is refused rather than ignored, which would return more data than
            // was asked for with no hint why.
            error = "unknown parameter \"" + QString::fromStdString(name)
                + "\" (since, port, station, key, step, limit)";
            return std::nullopt;
        }
    }
    return r;
}

namespace {

// The series of one module's key as it is being made.
struct Series
{
    QString port;
    int station = 0;
    QString key;
    // The last one known among the samples taken, so a module replaced within the period shows its
    // newer ID.
    std::optional<quint16> id;
    QJsonArray points;
    // With a step: the step being summed.
    qint64 stepStart = 0;
    double sum = 0;
    // Counts only samples with a value, as the divisor of the mean.
    int valid = 0;
    // Needed beside valid: a step whose samples all lack a value is open with valid at 0, and
    // gives a null point rather than no point.
    bool open = false;
};

void appendPoint(QJsonArray &points, qint64 timeMs, const std::optional<double> &value)
{
    points.append(QJsonArray {double(timeMs), optionalNumber(value)});
}

// Closes the step being summed into a point: the mean of its valid values, or null.
void closeStep(Series &s)
{
    // Makes a second call harmless, and a call on a series that is collected without steps.
    if (!s.open)
        return;
    // Values 20.0 and 21.0 with a third sample that has none give 20.5. The point stands at the
    // step's start.
    appendPoint(s.points, s.stepStart,
                s.valid ? std::optional<double>(s.sum / s.valid) : std::nullopt);
    s.open = false;
    s.sum = 0;
    s.valid = 0;
}

} // namespace

// Two limits apply: the points over all series together and, with a step, the samples read.
// Reaching either still gives a document, marked truncated. False is returned only when the source
// fails, and document is then left as it was.
bool historyDocument(HistorySource &source, const HistoryRequest &request, qint64 nowMs,
                     QByteArray &document, QString &error)
{
    using SeriesKey = std::tuple<QString, int, QString>;
    // Maps to a position rather than a pointer, because the vector may move its elements as it
    // grows. The series come out in the order first seen.
    std::map<SeriesKey, std::size_t> index;
    std::vector<Series> series;
    std::size_t points = 0;
    std::size_t read = 0;
    bool truncated = false;

    HistoryQuery query = request.query;
    // One sample more than taken tells that there were more.
    query.limit = (request.stepMs ? MaxHistoryScan : request.points) + 1;
    const auto each = [&](const Sample &sample) {
        // With steps, many samples may fall into few points, so the samples read need their own
        // limit. Without steps the limit on points does this work.
        if (request.stepMs && ++read > MaxHistoryScan) {
            truncated = true;
            return false;
        }
        // The size is stored only if the key is new, and is then exactly the place the push_back
        // below fills.
        auto [at, added]
            = index.emplace(SeriesKey {sample.port, sample.station, sample.key}, series.size());
        if (added)
            series.push_back(Series {sample.port, sample.station, sample.key, {}, {}});
        Series &s = series[at->second];
        // A sample without an ID, such as one from a module not yet identified, does not erase the
        // one known.
        if (sample.moduleId)
            s.id = sample.moduleId;
        // Each sample is a point of its own, or the first of its step opens one.
        const qint64 stepStart
            = request.stepMs ? sample.timeMs - sample.timeMs % *request.stepMs : sample.timeMs;
        // With a step of 300000, a sample at 1000000 belongs to the step starting at 900000. A
        // change of start closes the step before, so each series relies on its samples arriving in
        // order of time.
        if (!request.stepMs || !s.open || stepStart != s.stepStart) {
            // Tested before a point is begun, so a full document still takes samples for the steps
            // already open.
            if (points == request.points) {
                truncated = true;
                return false;
            }
            // A step is counted when it opens, not when it closes, so those closed after the loop
            // are already within the limit.
            ++points;
            if (!request.stepMs) {
                appendPoint(s.points, sample.timeMs, sample.value);
                return true;
            }
            closeStep(s);
            s.open = true;
            s.stepStart = stepStart;
        }
        // A sample without a value still opened its step above, but does not pull the mean towards
        // 0.
        if (sample.value) {
            s.sum += *sample.value;
            ++s.valid;
        }
        return true;
    };
    if (!source.samples(query, each, error))
        return false;

    QJsonArray all;
    for (Series &s : series) {
        // The last step of each series has no later sample to close it, and its point would be
        // lost without this.
        closeStep(s);
        all.append(QJsonObject {
            {"port", s.port},
            {"station", s.station},
            {"key", s.key},
            {"id", s.id ? QJsonValue(int(*s.id)) : QJsonValue(QJsonValue::Null)},
            {"points", s.points},
        });
    }
    // "since" is the start asked for, not the first sample's time, so the reader can show the full
    // period even where data is lacking.
    const QJsonObject out {
        {"since", double(request.query.sinceMs)},
        {"until", double(nowMs)},
        {"step",
         request.stepMs ? QJsonValue(double(*request.stepMs) / 1000)
                        : QJsonValue(QJsonValue::Null)},
        {"truncated", truncated},
        {"series", all},
    };
    document = QJsonDocument(out).toJson(QJsonDocument::Compact);
    return true;
}

} // namespace tkv::service::web
