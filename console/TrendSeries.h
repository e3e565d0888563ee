#pragma once

// The readings of a temperature trend: what each read gave and when, the statistics of a span of
// time, the points a chart draws (thinned to its width), and the readings as CSV. Times are
// milliseconds since the trend opened. No widget, no clock: the sampler adds the readings.
//
// The series keeps at most its capacity of readings and drops the oldest beyond it, so a trend
// left open for days stays within a few megabytes; its counts of reads cover every read since
// it opened.

#include <QByteArray>
#include <QDateTime>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

struct TrendReading
{
    enum class Status : std::uint8_t {
        Value, // tenths holds the temperature
        SensorFault, // the module answered with the sensor-fault value
        NoReply, // no reply, or none that answers a read of the temperature
    };

    std::int64_t atMs = 0;
    std::int16_t tenths = 0; // tenths of a degree Celsius, for Status::Value
    Status status = Status::NoReply;
    bool resumed = false; // the first read after a pause: no line joins it to the one before

    bool hasValue() const { return status == Status::Value; }
};

// The statistics of the readings in a span. Temperatures in tenths of a degree.
struct TrendStatistics
{
    std::optional<TrendReading> latest; // the last reading, whatever it gave
    int values = 0; // readings with a temperature
    int minimum = 0; // the rest only when values > 0
    int maximum = 0;
    double mean = 0;
};

// A point of a chart's line.
struct TrendPoint
{
    std::int64_t atMs;
    int tenths;
};
// The points joined by one unbroken line.
using TrendLine = std::vector<TrendPoint>;

class TrendSeries
{
public:
    // About 69 hours of readings at one a second, 29 days at one every 10 s; 4.1 MiB at about 17
    // bytes a reading (bench/console/bench_trend).
    static constexpr std::size_t DefaultCapacity = 250'000;

    explicit TrendSeries(std::size_t capacity = DefaultCapacity);

    // Appends a reading; its time is not before the last one's.
    void add(const TrendReading &reading);

    // The readings kept, oldest first.
    const std::deque<TrendReading> &readings() const { return m_readings; }
    std::size_t capacity() const { return m_capacity; }
    // Whether the capacity has dropped readings.
    bool dropped() const { return m_reads > m_readings.size(); }
    // Every read since the trend opened, and those that brought no temperature reply.
    std::uint64_t reads() const { return m_reads; }
    std::uint64_t withoutReply() const { return m_withoutReply; }

    // The statistics of the readings kept from fromMs to toMs, both included.
    TrendStatistics statistics(std::int64_t fromMs, std::int64_t toMs) const;

    // The lines through the temperatures from fromMs to toMs. A reading without a temperature,
    // and a pause, break the line. With more readings than 2 * columns, the span is cut into
    // columns equal slices of time and each slice gives its lowest and highest temperature (in
    // their order), so that no peak is lost; a slice without any temperature breaks the line.
    std::vector<TrendLine> lines(std::int64_t fromMs, std::int64_t toMs, int columns) const;

    // The readings kept as CSV, UTF-8, CR LF line ends (RFC 4180): the line "time,temperature",
    // then one line a reading: its local time in ISO 8601 with milliseconds and the offset from
    // UTC (openedAt plus its time), a comma, the temperature in degrees with one decimal and a
    // point ("25.3", "-0.5"); "fault" for the sensor-fault value and nothing for no reply.
    QByteArray csv(const QDateTime &openedAt) const;

private:
    std::deque<TrendReading>::const_iterator firstAtOrAfter(std::int64_t ms) const;

    std::size_t m_capacity;
    std::deque<TrendReading> m_readings;
    std::uint64_t m_reads = 0;
    std::uint64_t m_withoutReply = 0;
};
