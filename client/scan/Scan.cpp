#include "client/scan/Scan.h"

#include "catalogue/Catalogue.h"
#include "rtu/RtuFrame.h"
#include "serial/SerialLibrary.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace tkv::client::scan {

namespace {

// What else arrives after a reply that was not valid, until the line's frame silence plus the
// margin, at most a frame's worth: a second device's reply, or the rest of a long one.
ByteArray trailingBytes(SerialLibrary &library, int port, const LineSettings &line, int marginMs)
{
    const int silenceMs = int(std::ceil(line.frameSilenceMicros() / 1000.0)) + marginMs;
    ByteArray more;
    unsigned char buf[rtu::MaxFrameBytes];
    while (more.size() < rtu::MaxFrameBytes) {
        const int n = library.sio_readwait(port, buf, int(sizeof buf), silenceMs);
        if (n <= 0)
            break;
        more.insert(more.end(), buf, buf + n);
    }
    return more;
}

// A device at a slower rate than the last trial's took that trial's probe for characters of
// its own and ends that frame only after as many of its own character times as the probe had
// bytes, and its frame silence; a probe sent before then would run into it. So before a trial
// at line, the line is left quiet until that time after the last probe was sent. The
// milliseconds waited.
double quietBefore(SerialLibrary &library, int port, const ByteArray &probe,
                   const LineSettings &line, std::int64_t lastSentMicros,
                   const std::function<std::int64_t()> &nowMicros)
{
    const double quietMicros
        = double(probe.size()) * line.characterMicros() + line.frameSilenceMicros();
    const std::int64_t until = lastSentMicros + std::int64_t(std::ceil(quietMicros));
    const std::int64_t start = nowMicros();
    unsigned char buf[rtu::MaxFrameBytes];
    for (std::int64_t now = start; now < until; now = nowMicros()) {
        // What arrives meanwhile is stale; the next trial starts without it anyway.
        if (library.sio_readwait(port, buf, int(sizeof buf), int((until - now + 999) / 1000)) < 0)
            break;
    }
    return double(nowMicros() - start) / 1000.0;
}

// The station to address a module by that answered probe at station: its own address, which
// its reply (the station register) gives, when the broadcast found it; else the one it
// answered at. A register value that is no station (another kind of device) leaves the
// broadcast's.
int ownStation(int station, const ByteArray &reply)
{
    if (station != rtu::BroadcastStation)
        return station;
    const int own = rtu::wordAt(reply, 3);
    return catalogue::tkv40().byAddress(catalogue::reg::Station)->accepts(own) ? own : station;
}

} // namespace

QString suggestion(const ByteArray &probe, const Exchange &e, const ByteArray &bytes,
                   bool sameReadIntact)
{
    const bool broadcast = !probe.empty() && probe[0] == rtu::BroadcastStation;
    const std::size_t expected = rtu::expectedReplyBytes(probe).value_or(0);
    const std::size_t echo = e.echoSkipped ? probe.size() : 0;
    if (e.verdict == rtu::Verdict::Echo || bytes == probe)
        return QStringLiteral("only the request's own echo came back: an adapter that hears "
                              "its own transmitter, and nothing answered");
    if (sameReadIntact)
        return QStringLiteral("several devices answered the broadcast at once: their replies "
                              "overlap, while a read they all answer alike came back intact; "
                              "probe their stations (--stations 1-247)");
    switch (e.verdict) {
    case rtu::Verdict::Exception: {
        const auto code = rtu::exceptionCode(e.reply).value_or(0);
        return QStringLiteral("a Modbus device refused the read with exception %1 (%2): another "
                              "kind of device")
            .arg(code, 2, 16, QLatin1Char('0'))
            .arg(QString::fromStdString(rtu::exceptionName(code)));
    }
    case rtu::Verdict::WrongStation:
        return QStringLiteral("a second device: station %1 answered").arg(int(e.reply.at(0)));
    case rtu::Verdict::WrongFunction:
        return QStringLiteral("a device answered with function %1: another kind of device")
            .arg(int(e.reply.at(1)), 2, 16, QLatin1Char('0'));
    default:
        break;
    }
    if (bytes.size() > echo + expected)
        return QStringLiteral("more bytes than one reply: a second device, or several answering "
                              "at once");
    if (e.verdict == rtu::Verdict::BadCrc)
        return broadcast
            ? QStringLiteral("a reply of the right length with a bad CRC: several devices "
                             "answering the broadcast at once, noise, or the wrong parity (try "
                             "--formats all)")
            : QStringLiteral("a reply of the right length with a bad CRC: noise, or the wrong "
                             "parity (try --formats all)");
    return QStringLiteral("too few bytes for a reply: the wrong parity or stop bits lose "
                          "characters (try --formats all), or a device at another rate");
}

PortScan scanPort(SerialLibrary &library, int port, const std::vector<Trial> &trials,
                  const Plan &plan, const std::function<std::int64_t()> &nowMicros,
                  const PortControl &control)
{
    PortScan r;
    if (trials.empty())
        return r;
    auto nowMs = [&] { return nowMicros() / 1000; };
    LinkOptions options {trials.front().line, std::nullopt, 0, EchoMode::Auto, std::nullopt};
    Link link(library, port, options, nowMs);
    // The open waits for a network port's connection, so that it does not count against the
    // first trial's reply wait.
    r.openResult = link.open();
    if (!link.isOpen())
        return r;
    r.openResult = 0;
    // Each reply is waited for longer by what the port adds (a network port's device server and
    // the network).
    const int marginMs = plan.marginMs + library.replyMarginMs(port);
    std::optional<std::int64_t> lastSent;
    for (const Trial &trial : trials) {
        if (control.stopRequested && control.stopRequested())
            break;
        const ByteArray probe = probeRequest(trial.station);
        if (lastSent) {
            const double waited
                = quietBefore(library, port, probe, trial.line, *lastSent, nowMicros);
            r.waitedMs += waited;
        }
        options.line = trial.line;
        options.timeoutMs = plan.timeoutMs.value_or(replyWaitMs(probe, trial.line, marginMs));
        const bool lineSet = link.setOptions(options) == 0;
        if (lineSet) {
            ++r.trialsRun;
            r.waitedMs += *options.timeoutMs;
            lastSent = nowMicros();
            const Exchange e = link.transact(probe);
            if (e.verdict == rtu::Verdict::Ok) {
                const ByteArray idRead = idRequest(trial.station);
                options.timeoutMs
                    = plan.timeoutMs.value_or(replyWaitMs(idRead, trial.line, marginMs));
                link.setOptions(options);
                const std::int64_t start = nowMicros();
                const Exchange id = link.transact(idRead);
                const double roundTripMs = double(nowMicros() - start) / 1000.0;
                if (id.verdict == rtu::Verdict::Ok) {
                    const Hit hit {trial, rtu::wordAt(id.reply, 3), roundTripMs,
                                   ownStation(trial.station, e.reply)};
                    r.hits.push_back(hit);
                    if (control.found)
                        control.found(hit);
                    if (control.trialDone)
                        control.trialDone();
                    if (!plan.all)
                        break;
                    continue;
                }
                if (!r.dubious)
                    r.dubious = Dubious {trial, e.reply,
                                         QStringLiteral("answered the probe but not the read of "
                                                        "its ID (%1)")
                                             .arg(QLatin1String(rtu::verdictName(id.verdict)))};
            } else if (!e.received.empty()) {
                ByteArray bytes = e.received;
                const ByteArray more = trailingBytes(library, port, trial.line, marginMs);
                bytes.insert(bytes.end(), more.begin(), more.end());
                bool sameReadIntact = false;
                if (trial.station == rtu::BroadcastStation && !e.reply.empty()
                    && bytes.size() == e.received.size() && e.received.size() == e.reply.size()) {
                    // Modules on one line at one rate hold the same rate register: their
                    // replies to its read coincide bit for bit and arrive intact.
                    const ByteArray rateRead
                        = rtu::readHoldingRequest(rtu::BroadcastStation, catalogue::reg::Baud, 1);
                    sameReadIntact = link.transact(rateRead).verdict == rtu::Verdict::Ok;
                }
                if (!r.dubious) {
                    const std::size_t reply = rtu::expectedReplyBytes(probe).value_or(0)
                        + (e.echoSkipped ? probe.size() : 0);
                    r.dubious = Dubious {trial, bytes, suggestion(probe, e, bytes, sameReadIntact),
                                         sameReadIntact || e.verdict == rtu::Verdict::WrongStation
                                             || bytes.size() > reply};
                }
            }
        }
        if (control.trialDone)
            control.trialDone();
    }
    return r;
}

} // namespace tkv::client::scan
