/*
 * Tests a serial line by reading one register from whichever module is attached, either at each
 * trial rate in turn or once at given settings. Both tests build a Link on the caller's library
 * and send the same broadcast station read. The reply's verdict then decides between a found
 * module, unexplained bytes and silence. No state passes from one test to the other.
 */
#include "DoctorProbe.h"

#include "Catalogue.h"
#include "Link.h"
#include "RtuFrame.h"
#include "SerialLibrary.h"

#include <QElapsedTimer>

#include <memory>

namespace tkv::ctl {

namespace {

std::function<std::int64_t()> monotonicMs()
{
    // The returned function shares ownership of the timer, so it stays valid after this call and
    // its copies count from the same start.
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    return [timer] { return timer->elapsed(); };
}

// The probe: a read of the station register, which every module answers with its own address.
ByteArray stationRead(int station)
{
    return rtu::readHoldingRequest(std::uint8_t(station), catalogue::reg::Station, 1);
}

// The rates most common first: the one a module ships with, then the others as the window's
// scan has them.
std::vector<int> ratesCommonFirst()
{
    // The fallback rate goes in first and is skipped in the loop, so it is tried once even if the
    // scan list also holds it.
    std::vector<int> rates {catalogue::FallbackRate};
    for (int rate : catalogue::scanTrialRates()) {
        if (rate != catalogue::FallbackRate)
            rates.push_back(rate);
    }
    return rates;
}

} // namespace

LineSettings defaultProbeLine()
{
    return LineSettings {ratesCommonFirst().front(), Parity::None, StopBits::One};
}

ProbeResult SystemLineTester::probe(int port)
{
    ProbeResult r;
    const std::vector<int> rates = ratesCommonFirst();
    QStringList rateNames;
    for (int rate : rates)
        rateNames << QString::number(rate);
    r.tried = rateNames.join(", ") + " baud 8N1, station 0";
    LinkOptions options {defaultProbeLine(), std::nullopt, 0, EchoMode::Auto};
    for (int rate : rates) {
        options.line.baud = rate;
        Link link(m_library, port, options, monotonicMs());
        r.openResult = link.open();
        // A port that did not open ends the probe with its error, while an open port that gave a
        // nonzero result only loses this rate.
        if (!link.isOpen())
            return r;
        if (r.openResult != 0)
            continue;
        const ByteArray probe = stationRead(rtu::BroadcastStation);
        const Exchange e = link.transact(probe);
        if (e.verdict == rtu::Verdict::Ok) {
            const ByteArray idRead
                = rtu::readHoldingRequest(rtu::BroadcastStation, catalogue::reg::Id, 1);
            const Exchange id = link.transact(idRead);
            if (id.verdict == rtu::Verdict::Ok) {
                // An RTU read reply starts with station, function and byte count, so the
                // register's value begins at offset 3.
                r.found
                    = FoundModule {options.line, rtu::wordAt(e.reply, 3), rtu::wordAt(id.reply, 3)};
                return r;
            }
        }
        // Only the first rate that brings bytes is recorded; a skipped echo is put back ahead of
        // the reply.
        if (!r.dubious && (!e.reply.empty() || e.echoSkipped)) {
            ByteArray bytes = e.echoSkipped ? probe : ByteArray {};
            bytes.insert(bytes.end(), e.reply.begin(), e.reply.end());
            r.dubious = DubiousBytes {
                options.line, bytes,
                QStringLiteral("the reply is %1").arg(QLatin1String(rtu::verdictName(e.verdict)))};
        }
    }
    // Clears the result of a rate that was passed over, so that it is not taken for a failed open.
    r.openResult = 0;
    return r;
}

EchoResult SystemLineTester::echoTest(int port, const LineSettings &line)
{
    EchoResult r;
    r.line = line;
    Link link(m_library, port, LinkOptions {line, std::nullopt, 0, EchoMode::Auto}, monotonicMs());
    // Any nonzero result returns with ran not set, which keeps an untested line apart from a
    // silent one.
    if (link.open() != 0)
        return r;
    const Exchange e = link.transact(stationRead(rtu::BroadcastStation));
    r.ran = true;
    r.echo = e.echoSkipped;
    r.anyBytes = e.echoSkipped || !e.reply.empty();
    if (e.verdict == rtu::Verdict::Ok)
        r.station = rtu::wordAt(e.reply, 3);
    return r;
}

} // namespace tkv::ctl
