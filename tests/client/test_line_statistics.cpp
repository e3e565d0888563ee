// watch's summary: outcomes counted by verdict, round-trip percentiles by nearest rank, as
// printed the same from the bounded histogram as from every sample kept.

#include "LineStatistics.h"
#include "NamedRow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace {

using namespace tkv::client;

struct RankRow : tkv::test::NamedRow
{
    // In any order, but at least one, since the test requires a result.
    std::vector<std::int64_t> samples;
    // Expected values in milliseconds.
    std::int64_t min, median, p95, max;
};

class Percentiles
    : public testing::Test
    , public testing::WithParamInterface<RankRow>
{
};

// The round trips as the link measures them, whole milliseconds, into watch's histogram.
tkv::stats::RoundTripHistogram histogramOf(const std::vector<std::int64_t> &ms)
{
    tkv::stats::RoundTripHistogram h;
    // The histogram takes microseconds: 42 ms goes in as 42,000.
    for (std::int64_t m : ms)
        h.add(m * 1000);
    return h;
}

TEST_P(Percentiles, AreTheNearestRanks)
{
    const RankRow &row = GetParam();
    const auto r = roundTripsOf(histogramOf(row.samples));
    // Stops the test here when there is no result, before the pointer-like reads below.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->min.ms, row.min);
    EXPECT_EQ(r->median.ms, row.median);
    EXPECT_EQ(r->p95.ms, row.p95);
    EXPECT_EQ(r->max.ms, row.max);
}

// The numbers 1 to n, so that the value at each rank is the rank itself and a row's expected
// values can be read as ranks.
std::vector<std::int64_t> oneTo(std::int64_t n)
{
    std::vector<std::int64_t> v(std::size_t(n), 0);
    std::iota(v.begin(), v.end(), 1);
    return v;
}

// The nearest rank is percent times count over 100, rounded up. For 101 samples 50.5 gives 51 and
// 95.95 gives 96. The seven unsorted samples sort to 24 24 25 25 25 26 31: rank 4 is 25 and rank 7
// is 31.
INSTANTIATE_TEST_SUITE_P(
    Rows, Percentiles,
    testing::Values(RankRow {"One", {42}, 42, 42, 42, 42},
                    RankRow {"Two", {30, 10}, 10, 10, 30, 30},
                    RankRow {"UnsortedWithRepeats", {25, 24, 31, 24, 26, 25, 25}, 24, 25, 31, 31},
                    RankRow {"Twenty", oneTo(20), 1, 10, 19, 20},
                    RankRow {"Hundred", oneTo(100), 1, 50, 95, 100},
                    RankRow {"HundredAndOne", oneTo(101), 1, 51, 96, 101}),
    [](const testing::TestParamInfo<RankRow> &row) { return std::string(row.param.name); });

// An empty histogram yields no result instead of zeros. The rows above run as Rows/Percentiles, so
// this plain test does not share their suite.
TEST(Percentiles, OfNothingAreNone)
{
    EXPECT_FALSE(roundTripsOf(tkv::stats::RoundTripHistogram()));
}

// The summary's texts from every sample kept and sorted: the nearest rank, and "> 10 s" for a
// median or p95 beyond the histogram's range.
std::vector<QString> exactTexts(std::vector<std::int64_t> ms)
{
    // Sorts its own copy, which the lambda below reads by reference, so this must come first. The
    // samples must not be empty: front, back and the rank index need one.
    std::sort(ms.begin(), ms.end());
    const auto at = [&ms](std::size_t percent) {
        // Adding 99 before the integer division rounds up, and the 1 taken off makes an index. For
        // five samples the median is (250 + 99) / 100 = 3, index 2.
        const std::int64_t v = ms[(percent * ms.size() + 99) / 100 - 1];
        // 10,000 itself still prints as a number; 10,001 is the first to print as "> 10 s".
        return v > 10'000 ? QStringLiteral("> 10 s") : QString::number(v);
    };
    // The shortest and the longest are printed in full even beyond the range, such as 60000.
    return {QString::number(ms.front()), at(50), at(95), QString::number(ms.back())};
}

struct PrintRow : tkv::test::NamedRow
{
    std::vector<std::int64_t> ms;
};

class PrintedRoundTrips
    : public testing::Test
    , public testing::WithParamInterface<PrintRow>
{
};

TEST_P(PrintedRoundTrips, AreThoseOfEverySampleKept)
{
    const auto r = roundTripsOf(histogramOf(GetParam().ms));
    ASSERT_TRUE(r);
    // The same order as exactTexts returns: shortest, median, p95, longest.
    const std::vector<QString> printed {roundTripText(r->min), roundTripText(r->median),
                                        roundTripText(r->p95), roundTripText(r->max)};
    EXPECT_EQ(printed, exactTexts(GetParam().ms));
}

// Gives n different values, step apart from the first one, out of order. This holds while n shares
// no factor with 7919, as for 997 and 90; otherwise values would repeat. For spread(20, 3, 90) the
// list begins 20, 287, 284.
std::vector<std::int64_t> spread(std::int64_t from, std::int64_t step, std::size_t n)
{
    std::vector<std::int64_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = from + std::int64_t((i * 7919) % n) * step;
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Sets, PrintedRoundTrips,
    testing::Values(PrintRow {"One", {23}}, PrintRow {"OneOfZero", {0}},
                    PrintRow {"AllEqual", std::vector<std::int64_t>(1000, 24)},
                    PrintRow {"ConsecutiveMs", spread(20, 1, 997)},
                    PrintRow {"TenSecondsExactly", {10'000, 10'000, 9'999, 1}},
                    PrintRow {"MedianAboveTenSeconds", {5, 10'001, 12'000, 15'000, 20'000}},
                    PrintRow {"OnlyTheLongestAbove", {21, 22, 23, 24, 60'000}},
                    PrintRow {"TailAboveTenSeconds",
                              [] {
                                  std::vector<std::int64_t> v = spread(20, 3, 90);
                                  // Makes 100 samples with the last ten beyond the range: rank 50
                                  // falls in the spread, at 20 + 49 * 3 = 167, and rank 95 in the
                                  // tail, printed as "> 10 s".
                                  v.insert(v.end(), 10, 11'000);
                                  return v;
                              }()},
                    PrintRow {"AllAboveTenSecondsAlike", std::vector<std::int64_t>(5, 12'345)}),
    [](const testing::TestParamInfo<PrintRow> &row) { return std::string(row.param.name); });

// Builds only the fields the statistics are tested on; no trip means that none was measured.
Exchange exchange(tkv::rtu::Verdict v, int attempts = 1, bool echo = false,
                  std::optional<std::int64_t> trip = std::nullopt)
{
    Exchange e;
    e.verdict = v;
    e.attempts = attempts;
    e.echoSkipped = echo;
    e.roundTripMs = trip;
    return e;
}

TEST(LineStatistics, CountsEachOutcomeAndOnlyValidRepliesRoundTrips)
{
    using tkv::rtu::Verdict;
    LineStatistics s;
    s.add(exchange(Verdict::Ok, 1, false, 21));
    s.add(exchange(Verdict::Ok, 3, true, 25)); // two attempts before failed
    s.add(exchange(Verdict::Timeout));
    s.add(exchange(Verdict::Echo, 1, true, 9)); // the echo alone: no reply
    s.add(exchange(Verdict::BadCrc, 1, false, 24));
    s.add(exchange(Verdict::Exception, 1, false, 22));
    s.add(exchange(Verdict::WrongStation, 1, false, 23));
    // Attempts are counted, not exchanges: 1 + 3 + 1 + 1 + 1 + 1 + 1.
    EXPECT_EQ(s.requests, 9);
    EXPECT_EQ(s.replies, 2);
    EXPECT_EQ(s.timeouts, 2);
    EXPECT_EQ(s.crcFailures, 1);
    EXPECT_EQ(s.exceptions, 1);
    // Both exchanges with a skipped echo count, the one that also counts as a reply included.
    EXPECT_EQ(s.echoes, 2);
    EXPECT_EQ(s.roundTrips.count(), 2u);
    // The 9 ms of the lone echo would be the minimum if trips without a valid reply were taken in.
    EXPECT_EQ(s.roundTrips.minMicros(), 21'000);
    EXPECT_EQ(s.roundTrips.maxMicros(), 25'000);
}

} // namespace
