#include "client/statistics/LineStatistics.h"

namespace tkv::client {

namespace {

// A median or p95 beyond the histogram's range is shown as such even where the histogram
// knows it (the shortest or longest sample), so that the summary says one thing of them all.
RoundTripMs inMs(const stats::RoundTripHistogram::Value &v)
{
    const bool above = v.above || v.micros > stats::RoundTripHistogram::RangeMicros;
    return RoundTripMs {v.micros / 1000, above};
}

} // namespace

std::optional<RoundTrips> roundTripsOf(const stats::RoundTripHistogram &samples)
{
    if (samples.count() == 0)
        return std::nullopt;
    // The link measures whole milliseconds: the histogram takes them as microseconds.
    return RoundTrips {RoundTripMs {samples.minMicros() / 1000, false},
                       inMs(*samples.percentile(50)), inMs(*samples.percentile(95)),
                       RoundTripMs {samples.maxMicros() / 1000, false}};
}

QString roundTripText(const RoundTripMs &r)
{
    return r.above ? QStringLiteral("> 10 s") : QString::number(r.ms);
}

void LineStatistics::add(const Exchange &e)
{
    requests += e.attempts;
    if (e.echoSkipped)
        ++echoes;
    switch (e.verdict) {
    case rtu::Verdict::Ok:
        ++replies;
        if (e.roundTripMs)
            roundTrips.add(*e.roundTripMs * 1000);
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

} // namespace tkv::client
