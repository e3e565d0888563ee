// watch: the keys polled at an interval, one line per sample, and the line's statistics at the
// end, also after Ctrl-C, SIGTERM or SIGHUP.

#include "Commands.h"
#include "ExitCodes.h"
#include "LineStatistics.h"
#include "Output.h"
#include "Reading.h"
#include "StopSignals.h"
#include "Values.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonObject>

#include <algorithm>
#include <ctime>
#include <optional>

namespace tkv::ctl {

namespace {

using catalogue::Register;

// Sleeps until clock reaches deadlineMs or a signal asks the watch to stop.
void sleepUntil(const QElapsedTimer &clock, std::int64_t deadlineMs)
{
    while (!stop::requested()) {
        const std::int64_t left = deadlineMs - clock.elapsed();
        if (left <= 0)
            return;
        // In slices, so that a signal taken by another thread ends the wait soon as well.
        const std::int64_t slice = std::min<std::int64_t>(left, 50);
        timespec t {time_t(slice / 1000), long(slice % 1000) * 1'000'000L};
        nanosleep(&t, nullptr);
    }
}

void printSample(Session &s, const QString &time, const std::vector<Reading> &readings)
{
    const Settings &o = s.settings();
    if (o.json) {
        QJsonObject values, faults, errors;
        for (const Reading &r : readings) {
            const QString key = QString::fromUtf8(r.reg->key);
            values[key] = r.raw ? jsonValue(*r.reg, *r.raw) : QJsonValue::Null;
            if (r.raw && isSensorFault(*r.reg, *r.raw))
                faults[key] = QStringLiteral("sensor");
            if (!r.raw)
                errors[key] = r.problem;
        }
        QJsonObject line {{"time", time}, {"values", values}};
        if (!faults.isEmpty())
            line["faults"] = faults;
        if (!errors.isEmpty())
            line["errors"] = errors;
        printJson(s.out(), line);
    } else if (o.csv) {
        QStringList fields {time};
        for (const Reading &r : readings)
            fields << (r.raw ? plainValue(*r.reg, *r.raw) : QString());
        printCsvRow(s.out(), fields);
    } else if (o.quiet) {
        // The bare values after the time, one word each so that a shell's read takes them
        // apart: "-" for a key without a value (no reply, a sensor fault).
        QStringList words {time};
        for (const Reading &r : readings) {
            const QString value = r.raw ? plainValue(*r.reg, *r.raw) : QString();
            words << (value.isEmpty() ? QStringLiteral("-") : value);
        }
        s.out() << words.join(' ') << '\n';
    } else {
        QStringList parts {time};
        for (const Reading &r : readings)
            parts << QString::fromUtf8(r.reg->key) + '='
                    + (r.raw ? humanValue(*r.reg, *r.raw) : "- (" + r.problem + ')');
        s.out() << parts.join(QStringLiteral("  ")) << '\n';
    }
    s.out().flush();
}

// The port hung up or lost its connection: when it was seen, and what it was.
struct LineLoss
{
    QString time;
    QString what; // "port hung up", "connection lost"
};

// A round trip in --json: a number of milliseconds, or the text "> 10 s" above the histogram's
// range.
QJsonValue number(const std::optional<RoundTrips> &r, RoundTripMs RoundTrips::*member)
{
    if (!r)
        return QJsonValue();
    const RoundTripMs &v = (*r).*member;
    return v.above ? QJsonValue(roundTripText(v)) : QJsonValue(qint64(v.ms));
}

void printSummary(Session &s, const LineStatistics &st, const std::optional<LineLoss> &loss)
{
    const std::optional<RoundTrips> rt = roundTripsOf(st.roundTrips);
    if (s.settings().json) {
        const QJsonObject trips {{"min", number(rt, &RoundTrips::min)},
                                 {"median", number(rt, &RoundTrips::median)},
                                 {"p95", number(rt, &RoundTrips::p95)},
                                 {"max", number(rt, &RoundTrips::max)}};
        QJsonObject summary {{"requests", st.requests},     {"replies", st.replies},
                             {"timeouts", st.timeouts},     {"crc_failures", st.crcFailures},
                             {"exceptions", st.exceptions}, {"echoes", st.echoes},
                             {"round_trip_ms", trips}};
        if (loss)
            summary["lost"] = QJsonObject {{"time", loss->time}, {"says", loss->what}};
        // The last line, printed as the run ends.
        s.setJsonResult(QJsonObject {{"summary", summary}});
        return;
    }
    HumanTable t;
    t.add("requests", QString::number(st.requests));
    t.add("replies", QString::number(st.replies));
    t.add("timeouts", QString::number(st.timeouts));
    t.add("crc_failures", QString::number(st.crcFailures));
    t.add("exceptions", QString::number(st.exceptions));
    t.add("echoes", QString::number(st.echoes));
    t.add("round_trip_ms",
          rt ? QStringLiteral("min %1, median %2, p95 %3, max %4")
                   .arg(roundTripText(rt->min), roundTripText(rt->median), roundTripText(rt->p95),
                        roundTripText(rt->max))
             : QStringLiteral("- (no reply)"));
    if (loss)
        t.add("lost", loss->what + " at " + loss->time);
    // With --csv the table stays one table, and -q keeps standard output to the values: the
    // summary goes to standard error.
    if (s.settings().csv || s.settings().quiet) {
        t.print(s.err());
        s.err().flush();
    } else {
        s.out() << '\n';
        t.print(s.out());
    }
}

} // namespace

int runWatch(Session &s)
{
    QString error;
    const std::vector<const Register *> regs
        = parseKeys(s.catalogue(), s.settings().arguments, error);
    if (regs.empty()) {
        return s.usageError(
            error.replace(QLatin1String("get needs"), QLatin1String("watch needs")));
    }
    int code = exitcode::Ok;
    Link *link = s.link(code);
    if (!link)
        return code;
    const Settings &o = s.settings();
    if (o.csv) {
        QStringList header {QStringLiteral("time")};
        for (const Register *r : regs)
            header << QString::fromUtf8(r->key);
        printCsvRow(s.out(), header);
    }
    // SIGINT, SIGTERM and SIGHUP end the samples; the summary follows.
    const stop::Graceful graceful;
    const auto station = std::uint8_t(o.station);
    const auto runs = runsOf(regs);
    LineStatistics stats;
    int lastFailure = exitcode::Ok;
    QString lastProblem;
    std::optional<LineLoss> loss;
    QString lossFix;
    QElapsedTimer clock;
    clock.start();
    for (std::int64_t sample = 0; !loss && !stop::requested() && (!o.count || sample < *o.count);
         ++sample) {
        // Each sample is due an interval after the previous one was due; a late one goes at once.
        sleepUntil(clock, sample * o.intervalMs);
        if (stop::requested())
            break;
        const QString time = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
        std::vector<Reading> readings;
        for (const auto &run : runs) {
            const Exchange e = readRun(*link, station, run, readings);
            stats.add(e);
            if (e.verdict != rtu::Verdict::Ok) {
                lastFailure = exitCodeOf(e);
                lastProblem = problemOf(e);
            }
            if (e.lost != Loss::None && !loss) {
                loss = LineLoss {time, lossText(e.lost)};
                lossFix = fixOf(e);
            }
        }
        printSample(s, time, readings);
        // Nothing more can come: said at once, and the watch ends with its summary.
        if (loss)
            s.fail({exitcode::CannotOpen,
                    "watch: " + o.port + ": " + loss->what + " at " + loss->time
                        + "; no more samples can come",
                    lossFix});
    }
    printSummary(s, stats, loss);
    if (loss)
        return exitcode::CannotOpen;
    // A run that got a valid reply, or that a signal ended, has done its job: the summary tells
    // the rest.
    if (stats.replies > 0 || stop::requested())
        return exitcode::Ok;
    return s.fail({lastFailure,
                   QStringLiteral("watch: no valid reply in %1 request(s), the last: %2")
                       .arg(stats.requests)
                       .arg(lastProblem),
                   {}});
}

} // namespace tkv::ctl
