#pragma once

// What a run of requests tells of the line's health: counts by outcome and the round trips of
// the valid replies, for watch's summary. The round trips are kept in a histogram of bounded
// size, so that a watch of any length keeps the same memory.

#include "client/link/Link.h"
#include "stats/RoundTripHistogram.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tkv::client {

// A round trip as the summary shows it: whole milliseconds, or more than the histogram's
// range (shown as "> 10 s").
struct RoundTripMs
{
    std::int64_t ms = 0;
    bool above = false;
};

struct RoundTrips
{
    // Nearest-rank percentiles of the round trips: the median is the value at rank
    // ceil(n / 2), p95 at rank ceil(0.95 n), counted from the shortest. The shortest and the
    // longest are exact; the median and p95 are exact for round trips of whole milliseconds up
    // to 10 s, since the histogram's 0.1 ms buckets keep each such value apart; beyond 10 s
    // they are above.
    RoundTripMs min;
    RoundTripMs median;
    RoundTripMs p95;
    RoundTripMs max;
};

// The percentiles of the samples; nothing when there are none.
std::optional<RoundTrips> roundTripsOf(const stats::RoundTripHistogram &samples);

// "25", or "> 10 s" above the histogram's range.
QString roundTripText(const RoundTripMs &r);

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
    stats::RoundTripHistogram roundTrips;
};

} // namespace tkv::client
