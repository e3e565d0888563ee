#pragma once

// Histories for tkv40ctl history's tests, written by the service's own HistoryWriter.

#include "HistoryWriter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tkv::test {

using service::Sample;

inline Sample sample(qint64 timeMs, const char *port, int station, const char *key,
                     std::optional<double> value, std::optional<quint16> id = std::nullopt,
                     const char *verdict = "ok", std::optional<qint64> roundTripUs = 8'000)
{
    Sample s;
    s.timeMs = timeMs;
    s.port = port;
    s.station = station;
    s.key = key;
    s.value = value;
    s.moduleId = id;
    s.verdict = verdict;
    s.roundTripMicros = roundTripUs;
    return s;
}

// The samples written into a database at path in one transaction, as the service's writer
// writes them.
inline void writeHistory(const std::string &path, const std::vector<Sample> &samples, qint64 nowMs)
{
    service::HistoryOptions options;
    options.path = QString::fromStdString(path);
    service::HistoryWriter writer(options,
                                  [](const QString &line) { ADD_FAILURE() << line.toStdString(); });
    QString error;
    ASSERT_TRUE(writer.open(error)) << error.toStdString();
    for (const Sample &s : samples)
        writer.add(s);
    writer.tick(nowMs);
    ASSERT_EQ(writer.figures().written, samples.size());
}

// 2026-05-01T10:00:07.250Z
constexpr qint64 May1 = 1'777'629'607'250;

// Every kind of sample: a list value, a module without its ID yet and no reply, a sensor fault,
// a negative value and a round trip to round.
inline std::vector<Sample> formatSamples()
{
    Sample fault = sample(May1 + 2'250, "bus2", 1, "temperature", std::nullopt, 7, "ok", 9'000);
    fault.sensorFault = true;
    return {sample(May1, "bus1", 1, "temperature", 25.3, 32769, "ok", 8'200),
            sample(May1 + 1'000, "bus1", 1, "led_mode", 1, 32769, "ok", 8'260),
            sample(May1 + 1'750, "bus1", 2, "temperature", std::nullopt, std::nullopt, "timeout",
                   std::nullopt),
            fault, sample(May1 + 2'750, "bus2", 1, "temperature", -3.5, 7, "ok", 12'345)};
}

} // namespace tkv::test
