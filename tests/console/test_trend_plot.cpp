// The trend's readings and chart geometry without a window: the statistics of a span, the lines
// a chart draws (broken at reads without a temperature and at pauses, thinned to its width
// without losing a peak), the capacity, the CSV, the span each view shows and the ticks of both
// axes.

#include "NamedRow.h"
#include "TrendPlot.h"
#include "TrendSeries.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Status = TrendReading::Status;

// 2024-05-01 10:00:07 at UTC+8, whatever the machine's time zone.
const QDateTime OpenedAt(QDate(2024, 5, 1), QTime(10, 0, 7), Qt::OffsetFromUTC, 8 * 3600);

// Builds a reading with a temperature in tenths of a degree, so 253 is 25.3. It must fit a signed
// 16-bit number, because the cast keeps no more. resumed marks the first reading after a pause.
TrendReading value(std::int64_t atMs, int tenths, bool resumed = false)
{
    TrendReading r;
    r.atMs = atMs;
    r.tenths = std::int16_t(tenths);
    r.status = Status::Value;
    r.resumed = resumed;
    return r;
}

// Builds a reading that has no temperature. tenths and resumed keep their defaults, so the status
// has to be looked at before tenths is used.
TrendReading without(std::int64_t atMs, Status status = Status::NoReply)
{
    TrendReading r;
    r.atMs = atMs;
    r.status = status;
    return r;
}

TEST(TrendSeries, StatisticsOfASpanCountOnlyItsTemperatures)
{
    TrendSeries series;
    series.add(value(0, 100));
    series.add(value(1000, 250));
    series.add(without(2000));
    series.add(value(3000, -5));
    series.add(without(4000, Status::SensorFault));
    series.add(value(5000, 300));

    // Both ends belong to the span: it holds 250, a missing reply, -5 and a fault, so the mean is
    // (250 - 5) / 2 = 122.5. latest is the last reading of whatever status, hence the fault at
    // 4000 and not the -5.
    const TrendStatistics middle = series.statistics(1000, 4000);
    EXPECT_EQ(middle.values, 2);
    EXPECT_EQ(middle.minimum, -5);
    EXPECT_EQ(middle.maximum, 250);
    EXPECT_DOUBLE_EQ(middle.mean, 122.5);
    ASSERT_TRUE(middle.latest);
    EXPECT_EQ(middle.latest->status, Status::SensorFault);

    const TrendStatistics all = series.statistics(0, 5000);
    EXPECT_EQ(all.values, 4);
    EXPECT_DOUBLE_EQ(all.mean, (100 + 250 - 5 + 300) / 4.0);
    EXPECT_EQ(all.latest->tenths, 300);

    // Past the last reading there are no values and latest is empty, so it must be tested before
    // use. The counters below belong to the whole series: reads counts all six, withoutReply the
    // missing reply but not the fault.
    const TrendStatistics none = series.statistics(6000, 9000);
    EXPECT_EQ(none.values, 0);
    EXPECT_FALSE(none.latest);
    EXPECT_EQ(series.reads(), 6u);
    EXPECT_EQ(series.withoutReply(), 1u);
}

TEST(TrendSeries, LinesBreakAtReadsWithoutATemperatureAndAtPauses)
{
    TrendSeries series;
    series.add(value(0, 1));
    series.add(value(1000, 2));
    series.add(without(2000));
    series.add(value(3000, 3));
    series.add(value(4000, 4));
    // No read failed between 4000 and 9000; the resumed flag alone starts a new line here.
    series.add(value(9000, 5, true));
    series.add(without(10'000, Status::SensorFault));
    series.add(value(11'000, 6));

    // 20,000 ms over 100 columns gives slices of 200 ms, narrower than the gaps between the
    // readings, so thinning takes nothing away and each break shows.
    const std::vector<TrendLine> lines = series.lines(0, 20'000, 100);
    ASSERT_EQ(lines.size(), 4u);
    auto tenthsOf = [](const TrendLine &line) {
        std::vector<int> t;
        for (const TrendPoint &p : line)
            t.push_back(p.tenths);
        return t;
    };
    EXPECT_EQ(tenthsOf(lines[0]), (std::vector<int> {1, 2}));
    EXPECT_EQ(tenthsOf(lines[1]), (std::vector<int> {3, 4}));
    // A lone reading between two breaks still makes a line, of a single point, and is not lost.
    EXPECT_EQ(tenthsOf(lines[2]), (std::vector<int> {5}));
    EXPECT_EQ(tenthsOf(lines[3]), (std::vector<int> {6}));
    EXPECT_EQ(lines[1][0].atMs, 3000);

    // Only the span's readings, both ends included.
    const std::vector<TrendLine> part = series.lines(1000, 3000, 100);
    ASSERT_EQ(part.size(), 2u);
    EXPECT_EQ(part[0].front().atMs, 1000);
    EXPECT_EQ(part[1].back().atMs, 3000);
}

TEST(TrendSeries, ThinnedLinesKeepEveryPeakAndBreakWhereASliceHasNoTemperature)
{
    TrendSeries series;
    // A day at one reading a second, flat but for a spike up, one down, and ten minutes silent:
    // longer than a slice (172.8 s). A silence within a slice that has temperatures is too
    // short to show and breaks nothing.
    for (std::int64_t s = 0; s < 86'400; ++s) {
        // With slices counted from the span's start, numbers 290 and 291 (50,112 s to 50,457.6 s)
        // lie wholly in the silent ten minutes and break the line. The single miss at 30,000 s
        // shares its slice with temperatures and must not.
        if ((s >= 50'000 && s < 50'600) || s == 30'000)
            series.add(without(s * 1000));
        else
            series.add(value(s * 1000, s == 12'345 ? 900 : s == 70'000 ? -400 : 250));
    }
    const int columns = 500;
    const std::vector<TrendLine> lines = series.lines(0, 86'400'000, columns);
    ASSERT_EQ(lines.size(), 2u);
    std::size_t points = 0;
    // Zero can start both extremes because the spikes lie on either side of it, at 900 and -400.
    int highest = 0;
    int lowest = 0;
    for (const TrendLine &line : lines) {
        points += line.size();
        for (std::size_t i = 0; i < line.size(); ++i) {
            highest = std::max(highest, line[i].tenths);
            lowest = std::min(lowest, line[i].tenths);
            if (i > 0) {
                EXPECT_LE(line[i - 1].atMs, line[i].atMs);
            }
        }
    }
    // Two points a column leave room for a lowest and a highest, so 85,799 temperatures shrink to
    // at most 1000 points, yet both one-second spikes must survive.
    EXPECT_LE(points, std::size_t(2 * columns));
    EXPECT_EQ(highest, 900);
    EXPECT_EQ(lowest, -400);
    EXPECT_LT(lines[0].back().atMs, 50'000'000);
    EXPECT_GE(lines[1].front().atMs, 50'000'000);
}

TEST(TrendSeries, KeepsItsCapacityDroppingTheOldestAndCountsEveryRead)
{
    // Of five reads at 0 to 4000 the last three stay. The missing reply at 1000 is among those
    // dropped but still counts, so the counters cannot be worked out from readings().
    TrendSeries series(3);
    for (int i = 0; i < 5; ++i)
        series.add(i == 1 ? without(i * 1000) : value(i * 1000, i));
    ASSERT_EQ(series.readings().size(), 3u);
    EXPECT_EQ(series.readings().front().atMs, 2000);
    EXPECT_TRUE(series.dropped());
    EXPECT_EQ(series.reads(), 5u);
    EXPECT_EQ(series.withoutReply(), 1u);
    EXPECT_FALSE(TrendSeries(3).dropped());
}

TEST(TrendSeries, CsvHasTheIsoTimeAndTheTemperatureOfEveryReading)
{
    TrendSeries series;
    series.add(value(0, 253));
    series.add(value(1500, -5));
    series.add(without(3000));
    series.add(without(4000, Status::SensorFault));
    series.add(value(86'400'000 - 7000, 250));
    // Each time is the opening plus atMs, in the opening's own UTC offset: 1500 ms after 10:00:07
    // is 10:00:08.500. A missing reply leaves the field empty while a fault is spelled out, and -5
    // tenths keeps its sign as -0.5.
    EXPECT_EQ(series.csv(OpenedAt),
              QByteArray("time,temperature\r\n"
                         "2024-05-01T10:00:07.000+08:00,25.3\r\n"
                         "2024-05-01T10:00:08.500+08:00,-0.5\r\n"
                         "2024-05-01T10:00:10.000+08:00,\r\n"
                         "2024-05-01T10:00:11.000+08:00,fault\r\n"
                         "2024-05-02T10:00:00.000+08:00,25.0\r\n"));
    EXPECT_EQ(TrendSeries().csv(OpenedAt), QByteArray("time,temperature\r\n"));
}

struct SpanRow : tkv::test::NamedRow
{
    TrendPlot::Range range;
    std::int64_t nowMs;
    std::int64_t fromMs;
    std::int64_t toMs;
};

class TrendSpan : public testing::TestWithParam<SpanRow>
{
};

TEST_P(TrendSpan, GrowsFromTheOpeningThenScrolls)
{
    const TrendPlot::Span span = TrendPlot::spanOf(GetParam().range, GetParam().nowMs);
    EXPECT_EQ(span.fromMs, GetParam().fromMs);
    EXPECT_EQ(span.toMs, GetParam().toMs);
}

constexpr std::int64_t Min = 60'000;
// Until a view's length has passed, it starts at 0 and ends in the future: at 7 minutes it shows 0
// to 10. Afterwards it ends at now: at 25 minutes it shows 15 to 25. All stays anchored at 0 and
// is never shorter than a minute.
INSTANTIATE_TEST_SUITE_P(
    Views, TrendSpan,
    testing::Values(
        SpanRow {{"TenMinutesAtTheStart"}, TrendPlot::Range::LastTenMinutes, 0, 0, 10 * Min},
        SpanRow {
            {"TenMinutesBeforeTheyPassed"}, TrendPlot::Range::LastTenMinutes, 7 * Min, 0, 10 * Min},
        SpanRow {{"TenMinutesAfterwards"},
                 TrendPlot::Range::LastTenMinutes,
                 25 * Min,
                 15 * Min,
                 25 * Min},
        SpanRow {{"HourAfterwards"}, TrendPlot::Range::LastHour, 200 * Min, 140 * Min, 200 * Min},
        SpanRow {{"AllAtLeastAMinute"}, TrendPlot::Range::All, 10'000, 0, Min},
        SpanRow {{"AllSinceTheOpening"}, TrendPlot::Range::All, 3000 * Min, 0, 3000 * Min}),
    [](const auto &row) { return std::string(row.param.name); });

// The limits are in tenths of a degree, while the axis they are compared with is in degrees.
struct AxisRow : tkv::test::NamedRow
{
    int low;
    int high;
};

class TrendValueAxis : public testing::TestWithParam<AxisRow>
{
};

TEST_P(TrendValueAxis, HoldsTheValuesInAtMostSixNiceSteps)
{
    const TrendPlot::ValueAxis axis = TrendPlot::valueAxis(GetParam().low, GetParam().high);
    const double low = GetParam().low / 10.0;
    const double high = GetParam().high / 10.0;
    EXPECT_LE(axis.low, low);
    EXPECT_GE(axis.high, high);
    // A flat curve, such as 250 to 250, still needs an axis at least one degree high; otherwise
    // its height would be zero. The 1e-9 allows for rounding.
    EXPECT_GE(axis.high - axis.low, 1.0 - 1e-9);
    const double steps = (axis.high - axis.low) / axis.step;
    EXPECT_NEAR(steps, std::round(steps), 1e-6);
    EXPECT_LE(std::lround(steps), 6);
    EXPECT_GE(std::lround(steps), 2);
    // Scales the step to between 1 and 10: for 0.2 the logarithm is about -0.7, its floor -1, and
    // 0.2 / 0.1 = 2. The added 1e-9 keeps an exact power of ten from falling one decade short
    // through rounding.
    const double mantissa = axis.step / std::pow(10.0, std::floor(std::log10(axis.step) + 1e-9));
    EXPECT_TRUE(std::abs(mantissa - 1) < 1e-6 || std::abs(mantissa - 2) < 1e-6
                || std::abs(mantissa - 5) < 1e-6)
        << axis.step;
    // The lower end is a multiple of the step, so each tick falls on a round value.
    EXPECT_NEAR(axis.low / axis.step, std::round(axis.low / axis.step), 1e-6);
}

// WholeRange is the widest pair 16 bits allow, -3276.8 to 3276.7 degrees. A step of 1000 would
// need eight steps from -4000 to 4000, so the axis has to go to at least 2000. Reversed gives the
// higher value first.
INSTANTIATE_TEST_SUITE_P(
    Values, TrendValueAxis,
    testing::Values(AxisRow {{"Flat"}, 250, 250}, AxisRow {{"Tenth"}, 250, 251},
                    AxisRow {{"FewDegrees"}, 213, 289}, AxisRow {{"AroundZero"}, -35, 12},
                    AxisRow {{"Reversed"}, 300, 100}, AxisRow {{"WholeRange"}, -32768, 32767},
                    AxisRow {{"Fault"}, -2048, 250}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(TrendTimeTicks, FallOnWholeLocalMinutesWithLabelsOfTheirStep)
{
    // Ten minutes from 10:00:07: ticks every two minutes, from 10:02.
    const TrendPlot::TimeTicks ticks = TrendPlot::timeTicks({0, 10 * Min}, OpenedAt, 6);
    EXPECT_EQ(ticks.stepMs, 2 * Min);
    QStringList labels;
    for (const std::int64_t at : ticks.atMs)
        labels << TrendPlot::timeLabel(at, ticks.stepMs, OpenedAt);
    EXPECT_EQ(labels, (QStringList {"10:02", "10:04", "10:06", "10:08", "10:10"}));
    // The opening is 7 s past the minute, so 10:02:00 lies 113,000 ms after it. Ticks follow the
    // clock, not the start of the span.
    EXPECT_EQ(ticks.atMs.front(), 2 * Min - 7000);

    // 10:00:07 to 10:00:57 holds five ticks at 10 s, from 10:00:10 to 10:00:50. With a step below
    // a minute the label needs its seconds.
    const TrendPlot::TimeTicks seconds = TrendPlot::timeTicks({0, 50'000}, OpenedAt, 6);
    EXPECT_EQ(seconds.stepMs, 10'000);
    EXPECT_EQ(TrendPlot::timeLabel(seconds.atMs.front(), seconds.stepMs, OpenedAt),
              QStringLiteral("10:00:10"));

    // Three days: whole local days, at local midnight.
    const TrendPlot::TimeTicks days = TrendPlot::timeTicks({0, 3 * 1440 * Min}, OpenedAt, 6);
    EXPECT_EQ(days.stepMs, 1440 * Min);
    // The first midnight after the opening is that of 2 May. A label of the time alone would read
    // 00:00 at each tick, so the date goes with it.
    EXPECT_EQ(TrendPlot::timeLabel(days.atMs.front(), days.stepMs, OpenedAt),
              QStringLiteral("05-02 00:00"));
    for (const TrendPlot::TimeTicks &t : {ticks, seconds, days}) {
        EXPECT_LE(t.atMs.size(), 6u);
        EXPECT_GE(t.atMs.size(), 2u);
    }
}

} // namespace
