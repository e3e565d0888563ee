/*
 * Counts round trips in a sparse list of buckets sorted by index, and answers rank and cumulative
 * questions from it. add() and merge() keep the list, the count, the sum and the two extremes in
 * step. percentile() and countAtMost() walk the list in order and use the exact extremes where a
 * bucket's width would blur the answer. cumulativeBuckets() samples countAtMost() at fixed bounds
 * for export.
 */
#include "RoundTripHistogram.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tkv::stats {

std::uint32_t RoundTripHistogram::bucketOf(std::int64_t micros)
{
    // Without this test -501 would divide to -5 and wrap to a huge unsigned index.
    if (micros <= 0)
        return 0;
    // Upper edges inclusive: 100 us is the last of bucket 0, 101 us the first of bucket 1.
    return std::uint32_t(std::min<std::int64_t>((micros - 1) / BucketMicros, OverflowBucket));
}

void RoundTripHistogram::add(std::int64_t micros)
{
    micros = std::max<std::int64_t>(micros, 0);
    // The first sample sets both extremes; compared with the initial 0, the minimum could never
    // rise above it.
    if (m_count == 0) {
        m_min = m_max = micros;
    } else {
        m_min = std::min(m_min, micros);
        m_max = std::max(m_max, micros);
    }
    ++m_count;
    m_sum += micros;
    addToBucket(bucketOf(micros), 1);
}

void RoundTripHistogram::addToBucket(std::uint32_t index, std::uint64_t count)
{
    // The search also yields the insertion point that keeps the list sorted.
    const auto at = std::lower_bound(m_buckets.begin(), m_buckets.end(), index,
                                     [](const Bucket &b, std::uint32_t i) { return b.index < i; });
    if (at != m_buckets.end() && at->index == index)
        at->count += count;
    else
        m_buckets.insert(at, Bucket {index, count});
}

void RoundTripHistogram::merge(const RoundTripHistogram &other)
{
    // An empty histogram's minimum of 0 is no sample and must not reach m_min below.
    if (other.m_count == 0)
        return;
    if (m_count == 0) {
        *this = other;
        return;
    }
    std::vector<Bucket> merged;
    merged.reserve(m_buckets.size() + other.m_buckets.size());
    auto a = m_buckets.begin();
    auto b = other.m_buckets.begin();
    while (a != m_buckets.end() || b != other.m_buckets.end()) {
        // Exhausted sides are tested before either iterator is read. Buckets {0: 2, 5: 1} and {5:
        // 3, 7: 1} merge to {0: 2, 5: 4, 7: 1}.
        if (b == other.m_buckets.end() || (a != m_buckets.end() && a->index < b->index)) {
            merged.push_back(*a++);
        } else if (a == m_buckets.end() || b->index < a->index) {
            merged.push_back(*b++);
        } else {
            merged.push_back(Bucket {a->index, a->count + b->count});
            ++a;
            ++b;
        }
    }
    merged.shrink_to_fit();
    m_buckets = std::move(merged);
    m_count += other.m_count;
    m_sum += other.m_sum;
    m_min = std::min(m_min, other.m_min);
    m_max = std::max(m_max, other.m_max);
}

void RoundTripHistogram::clear()
{
    *this = RoundTripHistogram();
}

std::optional<RoundTripHistogram::Value> RoundTripHistogram::percentile(int percent) const
{
    if (m_count == 0)
        return std::nullopt;
    // Rank ceil(p n / 100) in integers, at least the first.
    const std::uint64_t rank
        = std::max<std::uint64_t>((std::uint64_t(percent) * m_count + 99) / 100, 1);
    if (rank == 1)
        return Value {m_min, false};
    if (rank >= m_count || m_min == m_max)
        return Value {m_max, false};
    // For 120, 180 and 950 us at percent 50 the rank is (150 + 99) / 100 = 2; bucket 1 brings
    // below to 2, so the answer is its upper edge, 200 us.
    std::uint64_t below = 0;
    for (const Bucket &b : m_buckets) {
        below += b.count;
        if (below < rank)
            continue;
        if (b.index == OverflowBucket)
            return Value {RangeMicros, true};
        // Every sample of the bucket is at most its upper edge, and none beyond the longest.
        return Value {std::min<std::int64_t>((std::int64_t(b.index) + 1) * BucketMicros, m_max),
                      false};
    }
    return Value {m_max, false}; // not reached: the buckets hold m_count samples
}

std::uint64_t RoundTripHistogram::countAtMost(std::int64_t micros) const
{
    if (m_count == 0 || micros < m_min)
        return 0;
    if (micros >= m_max)
        return m_count;
    // Bucket k lies wholly at or below micros when its upper edge (k + 1) * 100 us does.
    const std::int64_t whole = std::min(micros, RangeMicros) / BucketMicros;
    std::uint64_t n = 0;
    for (const Bucket &b : m_buckets) {
        // At 250 us whole is 2, so buckets 0 and 1 count and bucket 2 is left out. The clamp to
        // RangeMicros keeps the overflow bucket out too.
        if (std::int64_t(b.index) >= whole)
            break;
        n += b.count;
    }
    return n;
}

const std::vector<double> &prometheusBoundsSeconds()
{
    static const std::vector<double> bounds {0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                             0.5,   1,    2.5,   5,    10};
    return bounds;
}

std::vector<CumulativeBucket> cumulativeBuckets(const RoundTripHistogram &h)
{
    std::vector<CumulativeBucket> out;
    // Rounding matters: a product a hair under 25000 would truncate to 24999 and lose bucket 249.
    for (double seconds : prometheusBoundsSeconds())
        out.push_back({seconds, h.countAtMost(std::llround(seconds * 1e6))});
    out.push_back({std::numeric_limits<double>::infinity(), h.count()});
    return out;
}

} // namespace tkv::stats
