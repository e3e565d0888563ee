/*
 * Holds the newest readings up to a fixed capacity and derives statistics, chart lines and CSV
 * text from them. Time lookups go through firstAtOrAfter, a binary search, so add must be called
 * with atMs never descending; it does not check this. lines copies the temperatures point by point
 * while the readings are few and otherwise keeps the extremes of each Slice, so that peaks survive
 * the thinning.
 */
#include "TrendSeries.h"

#include <algorithm>
#include <limits>

// At least 1, because at capacity 0 add would pop from an empty deque.
TrendSeries::TrendSeries(std::size_t capacity)
    : m_capacity(std::max<std::size_t>(capacity, 1))
{ }

void TrendSeries::add(const TrendReading &reading)
{
    // Both counters cover every add and do not fall when old readings are dropped.
    ++m_reads;
    if (reading.status == TrendReading::Status::NoReply)
        ++m_withoutReply;
    if (m_readings.size() == m_capacity)
        m_readings.pop_front();
    m_readings.push_back(reading);
}

std::deque<TrendReading>::const_iterator TrendSeries::firstAtOrAfter(std::int64_t ms) const
{
    return std::lower_bound(
        m_readings.begin(), m_readings.end(), ms,
        [](const TrendReading &reading, std::int64_t at) { return reading.atMs < at; });
}

TrendStatistics TrendSeries::statistics(std::int64_t fromMs, std::int64_t toMs) const
{
    TrendStatistics stats;
    std::int64_t sum = 0;
    for (auto it = firstAtOrAfter(fromMs); it != m_readings.end() && it->atMs <= toMs; ++it) {
        // Set before the value test, so latest can be a fault or a missing reply.
        stats.latest = *it;
        if (!it->hasValue())
            continue;
        if (stats.values == 0) {
            stats.minimum = stats.maximum = it->tenths;
        } else {
            stats.minimum = std::min<int>(stats.minimum, it->tenths);
            stats.maximum = std::max<int>(stats.maximum, it->tenths);
        }
        ++stats.values;
        sum += it->tenths;
    }
    if (stats.values > 0)
        stats.mean = double(sum) / stats.values;
    return stats;
}

namespace {

// The lowest and highest temperature of a slice of time, in the order they came.
struct Slice
{
    bool any = false;
    TrendPoint low {};
    TrendPoint high {};

    void take(const TrendReading &reading)
    {
        const TrendPoint point {reading.atMs, reading.tenths};
        if (!any) {
            low = high = point;
            any = true;
        } else if (point.tenths < low.tenths) {
            low = point;
        } else if (point.tenths > high.tenths) {
            high = point;
        }
    }

    void appendTo(TrendLine &line) const
    {
        const bool lowFirst = low.atMs <= high.atMs;
        line.push_back(lowFirst ? low : high);
        // A slice with one reading or with equal temperatures has low and high at the same point
        // and adds it once.
        if (low.atMs != high.atMs)
            line.push_back(lowFirst ? high : low);
    }
};

} // namespace

std::vector<TrendLine> TrendSeries::lines(std::int64_t fromMs, std::int64_t toMs, int columns) const
{
    std::vector<TrendLine> lines;
    const auto first = firstAtOrAfter(fromMs);
    // toMs itself is included, hence the + 1, left out where it would overflow.
    const auto last
        = firstAtOrAfter(toMs == std::numeric_limits<std::int64_t>::max() ? toMs : toMs + 1);
    auto breakLine = [&lines] {
        if (lines.empty() || !lines.back().empty())
            lines.emplace_back();
    };
    breakLine();

    // At 600 columns up to 1200 readings pass unthinned, since slices could keep two points each
    // anyway. The other branch has more than two readings, so first can be dereferenced there.
    if (columns < 1 || last - first <= 2 * std::int64_t(columns)) {
        for (auto it = first; it != last; ++it) {
            if (it->resumed)
                breakLine();
            if (it->hasValue())
                lines.back().push_back({it->atMs, it->tenths});
            else
                breakLine();
        }
    } else {
        // Slice k holds the times from fromMs + k * span / columns on; (at - fromMs) * columns
        // stays far inside 64 bits for any span of this program's life.
        const std::int64_t span = std::max<std::int64_t>(toMs - fromMs + 1, 1);
        // For 0 to 999 ms in 10 columns span is 1000, so 250 falls in slice 2 and 999 in slice 9.
        auto sliceOf = [&](std::int64_t at) {
            return int(std::min<std::int64_t>((at - fromMs) * columns / span, columns - 1));
        };
        Slice slice;
        int current = sliceOf(first->atMs);
        for (auto it = first; it != last; ++it) {
            const int k = sliceOf(it->atMs);
            if (k != current || it->resumed) {
                if (slice.any)
                    slice.appendTo(lines.back());
                // A slice without a temperature, slices without any reading and a pause break.
                if (!slice.any || k > current + 1 || it->resumed)
                    breakLine();
                slice = Slice();
                current = k;
            }
            // Unlike in the branch above, a failed read among temperatures of its slice leaves no
            // gap.
            if (it->hasValue())
                slice.take(*it);
        }
        if (slice.any)
            slice.appendTo(lines.back());
    }
    // Only the last line can be empty, as breakLine never adds one behind an empty line.
    if (lines.back().empty())
        lines.pop_back();
    return lines;
}

QByteArray TrendSeries::csv(const QDateTime &openedAt) const
{
    QByteArray out = "time,temperature\r\n";
    // A row takes up to 29 characters of time, a comma, 7 of value such as -3276.8 and the line
    // end: 39.
    out.reserve(qsizetype(m_readings.size()) * 40 + out.size());
    for (const TrendReading &reading : m_readings) {
        const QDateTime at = openedAt.addMSecs(reading.atMs);
        // The fixed offset makes the ISO text carry it, such as +08:00; plain local time prints
        // none.
        out += at.toOffsetFromUtc(at.offsetFromUtc()).toString(Qt::ISODateWithMs).toLatin1();
        out += ',';
        switch (reading.status) {
        case TrendReading::Status::Value:
            out += QByteArray::number(reading.tenths / 10.0, 'f', 1);
            break;
        case TrendReading::Status::SensorFault:
            out += "fault";
            break;
        case TrendReading::Status::NoReply:
            break;
        }
        out += "\r\n";
    }
    return out;
}
