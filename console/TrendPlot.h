#pragma once

// The geometry of a trend chart in data units: which span of time a view shows, and where the
// ticks of its time and value axes go. The chart widget maps these to pixels and draws them.

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <vector>

namespace TrendPlot {

enum class Range { LastTenMinutes, LastHour, All };

// A span of time in milliseconds since the trend opened, both ends included.
struct Span
{
    std::int64_t fromMs;
    std::int64_t toMs;
};

// What range shows when the trend has run nowMs: ten minutes (an hour) from the opening until
// they have passed, then the last ten minutes (hour), so the line grows from the left and then
// scrolls; All from the opening to now, at least one minute.
Span spanOf(Range range, std::int64_t nowMs);

// A value axis in degrees Celsius: from low to high in steps of step (1, 2 or 5 times a power
// of ten), at most maxSteps steps, low and high multiples of step that hold the temperatures
// lowTenths to highTenths with room around them. A span of less than one degree is shown as one
// degree around its middle.
struct ValueAxis
{
    double low;
    double high;
    double step;
};
ValueAxis valueAxis(int lowTenths, int highTenths, int maxSteps = 6);

// The ticks of a time axis over span: at local clock times that are whole multiples of the step
// (10 s, 1 min, 1 h, ...), the step the smallest of the table that gives at most maxTicks ticks.
// openedAt: the local time the trend opened, time 0 of span.
struct TimeTicks
{
    std::int64_t stepMs = 0;
    std::vector<std::int64_t> atMs; // times since the opening, ascending
};
TimeTicks timeTicks(Span span, const QDateTime &openedAt, int maxTicks = 6);

// A tick's label: "HH:mm:ss" for steps below a minute, "HH:mm" below a day, "MM-dd HH:mm" else.
QString timeLabel(std::int64_t atMs, std::int64_t stepMs, const QDateTime &openedAt);

} // namespace TrendPlot
