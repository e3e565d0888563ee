/*
 * LineStatistics::add sorts each finished exchange into counters and collects round trips, which
 * roundTripsOf later sorts and reduces to percentiles.
 */
#include "LineStatistics.h"

#include <algorithm>

namespace tkv::ctl {

std::optional<RoundTrips> roundTripsOf(std::vector<std::int64_t> samples)
{
    if (samples.empty())
        return std::nullopt;
    std::sort(samples.begin(), samples.end());
    const std::size_t n = samples.size();
    // Rank ceil(p n) from 1, as an index from 0; p95 in integers: ceil(95 n / 100).
    const auto rank = [n](std::size_t percent) { return (percent * n + 99) / 100 - 1; };
    // With 20 samples rank(95) is (1900 + 99) / 100 - 1 = 18, the 19th shortest; with one sample
    // each rank is 0.
    return RoundTrips {samples.front(), samples[rank(50)], samples[rank(95)], samples.back()};
}

void LineStatistics::add(const Exchange &e)
{
    // A transaction with two retries adds three requests but one outcome.
    requests += e.attempts;
    if (e.echoSkipped)
        ++echoes;
    switch (e.verdict) {
    case rtu::Verdict::Ok:
        ++replies;
        if (e.roundTripMs)
            roundTripsMs.push_back(*e.roundTripMs);
        break;
    case rtu::Verdict::Exception:
        ++exceptions;
        break;
    case rtu::Verdict::BadCrc:
        ++crcFailures;
        break;
    case rtu::Verdict::Timeout:
    case rtu::Verdict::Echo:
        ++timeouts;
        break;
    default:
        break;
    }
}

} // namespace tkv::ctl
