// Round trips in 0.1 ms buckets: each bucket's edges, the percentiles and cumulative counts
// against the exact computation on the samples kept whole, and the memory bounded by the
// buckets in use.

#include "NamedRow.h"
#include "RoundTripHistogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

using tkv::stats::RoundTripHistogram;
using Micros = std::int64_t;

// The sample at nearest rank ceil(percent n / 100), on the samples themselves.
Micros exactPercentile(std::vector<Micros> samples, int percent)
{
    std::sort(samples.begin(), samples.end());
    const std::size_t rank = std::max<std::size_t>((percent * samples.size() + 99) / 100, 1);
    return samples[rank - 1];
}

RoundTripHistogram histogramOf(const std::vector<Micros> &samples)
{
    RoundTripHistogram h;
    for (Micros s : samples)
        h.add(s);
    return h;
}

struct EdgeRow : tkv::test::NamedRow
{
    Micros micros;
    std::uint32_t bucket;
};

class BucketOf
    : public testing::Test
    , public testing::WithParamInterface<EdgeRow>
{
};

TEST_P(BucketOf, HoldsItsUpperEdge)
{
    EXPECT_EQ(RoundTripHistogram::bucketOf(GetParam().micros), GetParam().bucket);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, BucketOf,
    testing::Values(EdgeRow {"Negative", -5, 0}, EdgeRow {"Zero", 0, 0}, EdgeRow {"One", 1, 0},
                    EdgeRow {"FirstUpperEdge", 100, 0}, EdgeRow {"PastFirstEdge", 101, 1},
                    EdgeRow {"FiveMs", 5000, 49}, EdgeRow {"PastFiveMs", 5001, 50},
                    EdgeRow {"TenSeconds", 10'000'000, 99'999},
                    EdgeRow {"PastTenSeconds", 10'000'001, RoundTripHistogram::OverflowBucket},
                    EdgeRow {"AnHour", 3'600'000'000, RoundTripHistogram::OverflowBucket}),
    [](const testing::TestParamInfo<EdgeRow> &row) { return std::string(row.param.name); });

struct SetRow : tkv::test::NamedRow
{
    std::vector<Micros> samples;
};

class Percentiles
    : public testing::Test
    , public testing::WithParamInterface<SetRow>
{
};

// Within the range each percentile is the exact one, or at most one bucket above it where the
// bucket holds other values; the first and last ranks are exact; above the range it says so.
TEST_P(Percentiles, LieInTheExactSamplesBucket)
{
    const std::vector<Micros> &samples = GetParam().samples;
    const RoundTripHistogram h = histogramOf(samples);
    EXPECT_EQ(h.count(), samples.size());
    EXPECT_EQ(h.minMicros(), *std::min_element(samples.begin(), samples.end()));
    EXPECT_EQ(h.maxMicros(), *std::max_element(samples.begin(), samples.end()));
    for (int percent : {1, 5, 25, 50, 90, 95, 99, 100}) {
        SCOPED_TRACE(percent);
        const Micros exact = exactPercentile(samples, percent);
        const RoundTripHistogram::Value v = *h.percentile(percent);
        if (exact > RoundTripHistogram::RangeMicros && exact != h.minMicros()
            && exact != h.maxMicros()) {
            EXPECT_TRUE(v.above);
            continue;
        }
        EXPECT_FALSE(v.above);
        EXPECT_GE(v.micros, exact);
        EXPECT_EQ(RoundTripHistogram::bucketOf(v.micros), RoundTripHistogram::bucketOf(exact));
        EXPECT_LE(v.micros, h.maxMicros());
    }
    if (samples.size() <= 100) { // percent 1 is the first rank
        EXPECT_EQ(h.percentile(1)->micros, h.minMicros());
    }
    EXPECT_EQ(h.percentile(100)->micros, h.maxMicros());
}

std::vector<Micros> randomSamples(std::size_t n, Micros low, Micros high, unsigned seed)
{
    std::mt19937 dice(seed);
    std::uniform_int_distribution<Micros> between(low, high);
    std::vector<Micros> v(n);
    for (Micros &s : v)
        s = between(dice);
    return v;
}

// Mostly short round trips with a few beyond the range: the tail of a line that stalls.
std::vector<Micros> withStalls()
{
    std::vector<Micros> v = randomSamples(200, 20'000, 30'000, 7);
    for (Micros stall : {10'000'001, 12'000'000, 15'500'000, 30'000'000})
        v.push_back(stall);
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Sets, Percentiles,
    testing::Values(SetRow {"One", {24'350}}, SetRow {"AllEqual", std::vector<Micros>(50, 7'777)},
                    SetRow {"OnBucketEdges", {100, 200, 200, 5'000, 5'100, 10'000'000}},
                    SetRow {"BesideEdges", {99, 101, 199, 201, 4'999, 5'001, 9'999'999}},
                    SetRow {"ZeroAmongOthers", {0, 0, 150, 3'000}},
                    SetRow {"RandomWithinOneMs", randomSamples(1000, 21'000, 22'000, 1)},
                    SetRow {"RandomWide", randomSamples(5000, 0, 10'000'000, 2)},
                    SetRow {"AllAboveRange", {12'000'000, 11'000'000, 20'000'000}},
                    SetRow {"AllEqualAboveRange", std::vector<Micros>(9, 11'111'111)},
                    SetRow {"AFewStalls", withStalls()}),
    [](const testing::TestParamInfo<SetRow> &row) { return std::string(row.param.name); });

TEST(RoundTripHistogram, OfNothingHasNoPercentileAndCountsNothing)
{
    const RoundTripHistogram h;
    EXPECT_FALSE(h.percentile(50));
    EXPECT_EQ(h.countAtMost(10'000'000), 0u);
    EXPECT_EQ(h.bucketsUsed(), 0u);
}

// The cumulative counts a Prometheus histogram exports are exact at its bounds, also for
// samples right on them.
TEST(RoundTripHistogram, CumulativeBucketsCountExactlyAtTheirBounds)
{
    std::vector<Micros> samples = randomSamples(3000, 0, 12'000'000, 3);
    for (double bound : tkv::stats::prometheusBoundsSeconds()) {
        const Micros b = std::llround(bound * 1e6);
        samples.insert(samples.end(), {b - 1, b, b, b + 1});
    }
    const auto buckets = tkv::stats::cumulativeBuckets(histogramOf(samples));
    ASSERT_EQ(buckets.size(), tkv::stats::prometheusBoundsSeconds().size() + 1);
    for (const auto &bucket : buckets) {
        SCOPED_TRACE(bucket.upperSeconds);
        const bool last = std::isinf(bucket.upperSeconds);
        const Micros bound = last ? 0 : std::llround(bucket.upperSeconds * 1e6);
        const auto exact = std::count_if(samples.begin(), samples.end(),
                                         [&](Micros s) { return last || s <= bound; });
        EXPECT_EQ(bucket.count, std::uint64_t(exact));
    }
    EXPECT_EQ(buckets.back().count, samples.size());
}

TEST(RoundTripHistogram, MergedHoldsWhatOneWouldHaveHeld)
{
    const std::vector<Micros> a = randomSamples(500, 1'000, 60'000, 4);
    std::vector<Micros> b = randomSamples(300, 40'000, 11'000'000, 5);
    RoundTripHistogram merged = histogramOf(a);
    merged.merge(histogramOf(b));
    b.insert(b.end(), a.begin(), a.end());
    const RoundTripHistogram whole = histogramOf(b);
    EXPECT_EQ(merged.count(), whole.count());
    EXPECT_EQ(merged.sumMicros(), whole.sumMicros());
    EXPECT_EQ(merged.minMicros(), whole.minMicros());
    EXPECT_EQ(merged.maxMicros(), whole.maxMicros());
    EXPECT_EQ(merged.bucketsUsed(), whole.bucketsUsed());
    for (int percent : {10, 50, 95, 99})
        EXPECT_EQ(*merged.percentile(percent), *whole.percentile(percent)) << percent;
}

// A run of any length keeps one entry per bucket in use, never more than the buckets there are.
TEST(RoundTripHistogram, KeepsOneEntryPerBucketInUse)
{
    RoundTripHistogram h;
    for (int i = 0; i < 1'000'000; ++i)
        h.add(24'000 + (i % 7) * 100);
    EXPECT_EQ(h.count(), 1'000'000u);
    EXPECT_EQ(h.bucketsUsed(), 7u);

    RoundTripHistogram every;
    for (Micros t = 0; t <= RoundTripHistogram::RangeMicros + 5'000; t += 50)
        every.add(t);
    EXPECT_EQ(every.bucketsUsed(), RoundTripHistogram::BucketCount);
}

} // namespace
