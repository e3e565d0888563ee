#pragma once

// Round trips counted in 0.1 ms buckets up to 10 s and one bucket above, so that a run of any
// length keeps the same few hundred bytes: round trips cluster in a handful of buckets, and
// only the buckets that hold a sample are stored, in bucket order (at most BucketCount of them).
//
// Bucket k (0 <= k < OverflowBucket) holds the round trips t with k * 100 us < t <= (k + 1) *
// 100 us, bucket 0 also t = 0; OverflowBucket holds t > 10 s. Upper edges are inclusive, so a
// cumulative count at any multiple of 0.1 ms up to 10 s (Prometheus's "le" buckets) is exact.
// The shortest and longest round trips are kept exactly.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tkv::stats {

class RoundTripHistogram
{
public:
    static constexpr std::int64_t BucketMicros = 100;
    static constexpr std::int64_t RangeMicros = 10'000'000;
    static constexpr std::uint32_t OverflowBucket = std::uint32_t(RangeMicros / BucketMicros);
    static constexpr std::size_t BucketCount = OverflowBucket + 1;

    // A percentile as far as the buckets tell it.
    struct Value
    {
        // The round trip in microseconds: the upper edge of the bucket that holds the sample
        // of that rank, no more than the longest and no less than the shortest round trip (so
        // the exact sample when its bucket holds only that value, the first and the last rank
        // always); RangeMicros when above is set.
        std::int64_t micros = 0;
        // The sample lies in the bucket above 10 s and is neither the shortest nor the longest:
        // all that is known is that it took longer than RangeMicros.
        bool above = false;
        bool operator==(const Value &o) const { return micros == o.micros && above == o.above; }
    };

    // Counts one round trip; a negative one counts as 0.
    void add(std::int64_t micros);
    // Adds other's samples to these.
    void merge(const RoundTripHistogram &other);
    void clear();

    std::uint64_t count() const { return m_count; }
    // Of the samples; 0 when there are none.
    std::int64_t minMicros() const { return m_min; }
    std::int64_t maxMicros() const { return m_max; }
    std::int64_t sumMicros() const { return m_sum; }

    // The nearest-rank percentile: the sample at rank ceil(percent n / 100), counted from 1 from
    // the shortest (the median at percent 50); nothing when there are no samples. 0 < percent
    // <= 100.
    std::optional<Value> percentile(int percent) const;

    // How many samples are at most micros long: exact where micros is a positive multiple of
    // BucketMicros no greater than RangeMicros, below the shortest sample, and at or beyond the
    // longest; elsewhere the samples of the bucket that holds micros are left out.
    std::uint64_t countAtMost(std::int64_t micros) const;

    // The buckets holding samples, for memory figures.
    std::size_t bucketsUsed() const { return m_buckets.size(); }

    // The bucket of a round trip.
    static std::uint32_t bucketOf(std::int64_t micros);

private:
    struct Bucket
    {
        std::uint32_t index;
        std::uint64_t count;
    };
    void addToBucket(std::uint32_t index, std::uint64_t count);

    std::vector<Bucket> m_buckets; // by index, each count > 0
    std::uint64_t m_count = 0;
    std::int64_t m_min = 0;
    std::int64_t m_max = 0;
    std::int64_t m_sum = 0;
};

// The upper bounds in seconds of the cumulative buckets the service exports for its round trips
// (a Prometheus histogram's "le" labels, +Inf left out): from 5 ms, where a reply at 115200
// lands, to 10 s.
const std::vector<double> &prometheusBoundsSeconds();

struct CumulativeBucket
{
    double upperSeconds; // +infinity for the last
    std::uint64_t count; // samples at most upperSeconds long
};
// The cumulative counts at prometheusBoundsSeconds() and +Inf.
std::vector<CumulativeBucket> cumulativeBuckets(const RoundTripHistogram &h);

} // namespace tkv::stats
