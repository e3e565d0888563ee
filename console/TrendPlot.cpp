#include "TrendPlot.h"

#include <algorithm>
#include <cmath>

namespace TrendPlot {

namespace {

constexpr std::int64_t Second = 1000;
constexpr std::int64_t Minute = 60 * Second;
constexpr std::int64_t Hour = 60 * Minute;
constexpr std::int64_t Day = 24 * Hour;

// The steps of the time axis, from a second to a month.
constexpr std::int64_t TimeSteps[] = {
    Second,  2 * Second, 5 * Second, 10 * Second, 15 * Second, 30 * Second,
    Minute,  2 * Minute, 5 * Minute, 10 * Minute, 15 * Minute, 30 * Minute,
    Hour,    2 * Hour,   3 * Hour,   6 * Hour,    12 * Hour,   Day,
    2 * Day, 7 * Day,    14 * Day,   30 * Day,
};

// The smallest a with a >= value and a = k * step (k whole), for any sign of value.
std::int64_t ceilToMultiple(std::int64_t value, std::int64_t step)
{
    const std::int64_t remainder = ((value % step) + step) % step;
    return remainder == 0 ? value : value + (step - remainder);
}

} // namespace

Span spanOf(Range range, std::int64_t nowMs)
{
    if (range == Range::All)
        return {0, std::max(nowMs, Minute)};
    const std::int64_t length = range == Range::LastHour ? Hour : 10 * Minute;
    const std::int64_t from = std::max<std::int64_t>(0, nowMs - length);
    return {from, from + length};
}

ValueAxis valueAxis(int lowTenths, int highTenths, int maxSteps)
{
    double low = std::min(lowTenths, highTenths) / 10.0;
    double high = std::max(lowTenths, highTenths) / 10.0;
    if (high - low < 1.0) {
        const double middle = (low + high) / 2;
        low = middle - 0.5;
        high = middle + 0.5;
    }
    maxSteps = std::max(maxSteps, 1);
    // The smallest nice step that covers the span in maxSteps steps; the rounding of low and
    // high outwards can add one step, so the span is measured with one to spare.
    const double rough = (high - low) / std::max(maxSteps - 1, 1);
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = 10 * power;
    for (const double factor : {1.0, 2.0, 5.0}) {
        if (factor * power >= rough) {
            step = factor * power;
            break;
        }
    }
    return {std::floor(low / step) * step, std::ceil(high / step) * step, step};
}

TimeTicks timeTicks(Span span, const QDateTime &openedAt, int maxTicks)
{
    TimeTicks ticks;
    const std::int64_t length = std::max<std::int64_t>(span.toMs - span.fromMs, 1);
    maxTicks = std::max(maxTicks, 2);
    ticks.stepMs = TimeSteps[std::size(TimeSteps) - 1];
    for (const std::int64_t step : TimeSteps) {
        if (length / step + 1 <= maxTicks) {
            ticks.stepMs = step;
            break;
        }
    }
    // Local clock time of time 0, in milliseconds: the ticks fall on whole local minutes, hours
    // and days. Days start at local midnight by the offset of the opening.
    const std::int64_t localZero
        = openedAt.toMSecsSinceEpoch() + std::int64_t(openedAt.offsetFromUtc()) * Second;
    for (std::int64_t at = ceilToMultiple(localZero + span.fromMs, ticks.stepMs) - localZero;
         at <= span.toMs; at += ticks.stepMs)
        ticks.atMs.push_back(at);
    return ticks;
}

QString timeLabel(std::int64_t atMs, std::int64_t stepMs, const QDateTime &openedAt)
{
    const QDateTime at = openedAt.addMSecs(atMs);
    if (stepMs < Minute)
        return at.toString(QStringLiteral("HH:mm:ss"));
    if (stepMs < Day)
        return at.toString(QStringLiteral("HH:mm"));
    return at.toString(QStringLiteral("MM-dd HH:mm"));
}

} // namespace TrendPlot
