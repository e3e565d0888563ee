// watch's summary: outcomes counted by verdict, round-trip percentiles by nearest rank.

#include "LineStatistics.h"
#include "NamedRow.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

using namespace tkv::ctl;

// Checks two pieces separately: the percentile function on fixed sample lists, and the counters
// that a series of exchanges adds up to. Each row carries samples and the four figures expected of
// them. The counter test feeds hand-built exchanges into one object and reads its totals only at
// the end.
struct RankRow : tkv::test::NamedRow
{
    std::vector<std::int64_t> samples;
    std::int64_t min, median, p95, max;
};

class Percentiles
    : public testing::Test
    , public testing::WithParamInterface<RankRow>
{
};

TEST_P(Percentiles, AreTheNearestRanks)
{
    const RankRow &row = GetParam();
    const auto r = roundTripsOf(row.samples);
    // An empty result ends the test here, before the lines below dereference it.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->min, row.min);
    EXPECT_EQ(r->median, row.median);
    EXPECT_EQ(r->p95, row.p95);
    EXPECT_EQ(r->max, row.max);
}

std::vector<std::int64_t> oneTo(std::int64_t n)
{
    std::vector<std::int64_t> v(std::size_t(n), 0);
    std::iota(v.begin(), v.end(), 1);
    return v;
}

// The rank is the share of n rounded up, so every figure is a real sample: for 101 samples the
// median is rank 51 (50.5) and p95 rank 96 (95.95).
INSTANTIATE_TEST_SUITE_P(
    Rows, Percentiles,
    testing::Values(RankRow {"One", {42}, 42, 42, 42, 42},
                    RankRow {"Two", {30, 10}, 10, 10, 30, 30},
                    RankRow {"UnsortedWithRepeats", {25, 24, 31, 24, 26, 25, 25}, 24, 25, 31, 31},
                    RankRow {"Twenty", oneTo(20), 1, 10, 19, 20},
                    RankRow {"Hundred", oneTo(100), 1, 50, 95, 100},
                    RankRow {"HundredAndOne", oneTo(101), 1, 51, 96, 101}),
    [](const testing::TestParamInfo<RankRow> &row) { return std::string(row.param.name); });

TEST(Percentiles, OfNothingAreNone)
{
    EXPECT_FALSE(roundTripsOf({}));
}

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
    // Requests add up attempts, not exchanges: 1 + 3 + 1 + 1 + 1 + 1 + 1 = 9.
    EXPECT_EQ(s.requests, 9);
    EXPECT_EQ(s.replies, 2);
    // The two failed attempts before the second reply are not counted here.
    EXPECT_EQ(s.timeouts, 2);
    EXPECT_EQ(s.crcFailures, 1);
    EXPECT_EQ(s.exceptions, 1);
    EXPECT_EQ(s.echoes, 2);
    // The trips of 9, 24, 22 and 23 ms are left out, as their verdicts are not Ok.
    EXPECT_EQ(s.roundTripsMs, (std::vector<std::int64_t> {21, 25}));
}

} // namespace
