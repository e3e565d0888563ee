/*
 * Runs two tests on a port's line with the scan's own building blocks: a whole scan through
 * scan::scanPort, and a single probe over a Link of its own. Both share the tester's serial
 * library and margin, and both take their time from monotonicMicros. A line set with probeOnly
 * narrows the scan alone; the echo test runs at the line its caller passes.
 */
#include "client/probe/LineTester.h"

#include "client/link/Link.h"
#include "client/scan/Scan.h"
#include "serial/SerialLibrary.h"

#include <QElapsedTimer>
#include <QStringList>

#include <memory>

namespace tkv::client {

namespace {

std::function<std::int64_t()> monotonicMicros()
{
    // Held by shared pointer so that copies of the returned function count from one start.
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    return [timer] { return timer->nsecsElapsed() / 1000; };
}

// "9600, 19200, 4800 ... baud 8N1, station 0": the plan for a sentence.
QString planText(const scan::Plan &plan)
{
    QStringList rates, formats, stations;
    for (int rate : plan.rates)
        rates << QString::number(rate);
    for (const LineSettings &format : plan.formats)
        formats << scan::formatName(format);
    for (int station : plan.stations)
        stations << QString::number(station);
    return rates.join(", ") + " baud " + formats.join(", ")
        + (plan.stations.size() == 1 ? ", station " : ", stations ") + stations.join(", ");
}

} // namespace

LineSettings defaultProbeLine()
{
    return scan::planTrials(scan::defaultPlan()).front().line;
}

ProbeResult SystemLineTester::probe(int port)
{
    scan::Plan plan = scan::defaultPlan();
    // Only the tester's margin goes in: scanPort adds the port's replyMarginMs itself, while
    // echoTest has to add it by hand.
    plan.marginMs = m_marginMs;
    if (m_only) {
        plan.rates = {m_only->baud};
        plan.formats = {*m_only};
    }
    const scan::PortScan s
        = scan::scanPort(m_library, port, scan::planTrials(plan), plan, monotonicMicros());
    ProbeResult r;
    r.openResult = s.openResult;
    r.tried = planText(plan);
    // A hit outranks a dubious trial, so found and dubious are never both set.
    if (!s.hits.empty()) {
        const scan::Hit &hit = s.hits.front();
        r.found = FoundModule {hit.trial.line, hit.station, hit.id};
    } else if (s.dubious) {
        r.dubious = DubiousBytes {s.dubious->trial.line, s.dubious->bytes, s.dubious->suggests};
    }
    return r;
}

EchoResult SystemLineTester::echoTest(int port, const LineSettings &line)
{
    EchoResult r;
    r.line = line;
    const ByteArray probe = scan::probeRequest(rtu::BroadcastStation);
    auto micros = monotonicMicros();
    const int waitMs = scan::replyWaitMs(probe, line, m_marginMs + m_library.replyMarginMs(port));
    const LinkOptions options {line, waitMs, 0, EchoMode::Auto, std::nullopt};
    Link link(m_library, port, options, [micros] { return micros() / 1000; });
    if (link.open() != 0)
        return r;
    const Exchange e = link.transact(probe);
    r.ran = true;
    r.echo = e.echoSkipped;
    // An echo counts as bytes even when no reply followed it.
    r.anyBytes = e.echoSkipped || !e.reply.empty();
    if (e.verdict == rtu::Verdict::Ok)
        r.station = rtu::wordAt(e.reply, 3);
    return r;
}

} // namespace tkv::client
