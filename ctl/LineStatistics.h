#pragma once

// What a run of requests tells of the line's health: counts by outcome and the round trips of
// the valid replies, for watch's summary.

#include "Link.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tkv::ctl {

struct RoundTrips
{
    // Nearest-rank percentiles of the round trips in ms: the median is the value at rank
    // ceil(n / 2), p95 at rank ceil(0.95 n), counted from the shortest.
    std::int64_t min;
    std::int64_t median;
    std::int64_t p95;
    std::int64_t max;
};

// The percentiles of samples; nothing when there are none.
std::optional<RoundTrips> roundTripsOf(std::vector<std::int64_t> samples);

class LineStatistics
{
public:
    // Counts one transaction: every attempt as a request; its outcome by its verdict (an
    // echo alone counts as a time-out, a reply of the wrong station, function or length is
    // neither a reply nor a CRC failure); an echo skipped; the round trip of a valid reply.
    void add(const Exchange &e);

    int requests = 0;
    int replies = 0; // valid replies: the expected station, function, length and CRC
    int timeouts = 0;
    int crcFailures = 0;
    int exceptions = 0;
    int echoes = 0;
    std::vector<std::int64_t> roundTripsMs;
};

} // namespace tkv::ctl
