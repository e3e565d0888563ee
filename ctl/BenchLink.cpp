/*
 * Gives the jig commands one Modbus link that stays usable while the module's line settings and
 * station change under it. open() has to succeed first: it fills in the library, the port and the
 * options that later calls build on. After that, read(), readAll() and write() get their link from
 * at(), which reopens a lost or closed port or switches the line before the exchange. scan()
 * closes the link and leaves it closed, so the next read or write opens it again. Time and waits
 * come from one monotonic clock.
 */
#include "BenchLink.h"

#include "Reading.h"
#include "StopSignals.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>

namespace tkv::ctl {

namespace {

// How long a wait sleeps at most before it looks for a stop request again.
constexpr std::int64_t PauseSliceMs = 50;

std::int64_t steadyNs()
{
    static QElapsedTimer timer;
    // The initialiser of this static starts the timer exactly once, at the first call;
    // nsecsElapsed() on a timer that was not started has no defined result.
    static const bool started = (timer.start(), true);
    (void)started;
    return timer.nsecsElapsed();
}

} // namespace

catalogue::ModuleLine moduleLineOf(const LineSettings &line)
{
    // A rate that rateIndex() does not know becomes index 0.
    return {static_cast<std::uint16_t>(catalogue::rateIndex(line.baud).value_or(0)),
            rtu::parityRegister(line.parity), rtu::stopBitsRegister(line.stopBits)};
}

LineSettings lineSettingsOf(const catalogue::ModuleLine &line)
{
    // The arguments go rate, stop bits, parity, unlike the order in moduleLineOf(). Register
    // values that make no line give the default LineSettings.
    return rtu::lineOfRegisters(line.baudIndex, line.stopBits, line.parity)
        .value_or(LineSettings {});
}

QString utcNow()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
}

BenchLink::BenchLink(Session &session)
    : m_session(session)
{
    const Settings &s = session.settings();
    // These are the options as asked for; open() replaces them with those the link really took.
    m_options = {s.line, s.timeoutMs, s.retries, s.echo, std::nullopt};
}

BenchLink::~BenchLink()
{
    close();
    // The link was made on this library, so close() has to come before it goes.
    m_opened.library.reset();
}

void BenchLink::close()
{
    // The library, m_port and m_options stay, and at() needs all three to open the port again.
    m_opened.link.reset();
}

bool BenchLink::open()
{
    Failure failure;
    const Settings &s = m_session.settings();
    m_opened = openPort(m_session.opener(), s, s.verbose ? &m_session.err() : nullptr, failure);
    if (!m_opened.link) {
        m_session.fail(failure);
        return false;
    }
    if (!m_opened.notice.isEmpty())
        m_session.error(m_opened.notice);
    m_port = m_opened.link->port();
    // The link opened again later is opened as this one was (its RS-485 mode among them).
    m_options = m_opened.link->options();
    return true;
}

// A lost link is dropped and made anew, a closed one is opened, one on another line is switched in
// place, and one already at the line is returned as it is. The pointer stays owned by BenchLink
// and ends with the next close(), so take it afresh for every operation.
Link *BenchLink::at(const catalogue::ModuleLine &line, QString &why)
{
    if (!m_opened.library) {
        why = QStringLiteral("the port is not open");
        return nullptr;
    }
    if (m_opened.link && m_opened.link->lost())
        close();
    // A copy, so that m_options keeps the line of the first opening.
    LinkOptions options = m_options;
    options.line = lineSettingsOf(line);
    if (!m_opened.link) {
        const Settings &s = m_session.settings();
        m_opened.link = std::make_unique<Link>(
            *m_opened.library, m_port, options, [] { return steadyNs() / 1'000'000; },
            s.verbose ? &m_session.err() : nullptr);
        if (m_opened.link->open() != 0) {
            why = "cannot open " + s.port;
            // A link that did not open is dropped, or the next call would take it for an open one.
            close();
            return nullptr;
        }
    } else if (m_opened.link->options().line != options.line
               && m_opened.link->setOptions(options) != 0) {
        why = "cannot set the port to " + QString::number(options.line.baud) + ' '
            + scan::formatName(options.line);
        return nullptr;
    }
    return m_opened.link.get();
}

scan::PortScan BenchLink::scan()
{
    // The scan opens the port with a link of its own.
    close();
    if (!m_opened.library)
        return {};
    scan::Plan plan = scan::defaultPlan();
    // The wire time and --margin, as the scan waits: a scan that misses a slow module is only
    // followed by another, while --timeout's fixed wait would hold up every trial of the empty
    // jig.
    plan.marginMs = m_session.settings().marginMs.value_or(ScanMarginMs);
    scan::PortControl control;
    control.stopRequested = [] { return stop::requested(); };
    // The scan's clock counts microseconds, the Link's in at() milliseconds.
    return scan::scanPort(
        *m_opened.library, m_port, scan::planTrials(plan), plan, [] { return steadyNs() / 1000; },
        control);
}

std::optional<std::uint16_t> BenchLink::readId(const catalogue::ModuleLine &line, int station)
{
    QString why;
    const auto id = read(line, station, catalogue::reg::Id, why);
    if (!id)
        return std::nullopt;
    return static_cast<std::uint16_t>(*id);
}

std::optional<std::int32_t> BenchLink::read(const catalogue::ModuleLine &line, int station,
                                            std::uint16_t address, QString &why)
{
    Link *link = at(line, why);
    const catalogue::Register *reg = m_session.catalogue().byAddress(address);
    if (!link || !reg)
        return std::nullopt;
    std::vector<Reading> readings;
    const Exchange e = readRun(*link, std::uint8_t(station), {reg}, readings);
    // A good verdict alone is not enough: the connection may have been lost, or the reading may
    // hold no raw value.
    if (e.verdict != rtu::Verdict::Ok || e.lost != Loss::None || readings.empty()
        || !readings.front().raw) {
        why = "get " + QString::fromUtf8(reg->key) + ": " + problemOf(e);
        return std::nullopt;
    }
    return readings.front().raw;
}

std::optional<RegisterValues> BenchLink::readAll(const catalogue::ModuleLine &line, int station,
                                                 QString &why)
{
    Link *link = at(line, why);
    if (!link)
        return std::nullopt;
    RegisterValues values;
    // Each run is one exchange. The first that fails ends the whole read, so a caller gets the
    // complete map or none.
    for (const auto &run : runsOf(readableParameters(m_session.catalogue()))) {
        std::vector<Reading> readings;
        const Exchange e = readRun(*link, std::uint8_t(station), run, readings);
        if (e.verdict != rtu::Verdict::Ok || e.lost != Loss::None) {
            QStringList keys;
            for (const catalogue::Register *r : run)
                keys << QString::fromUtf8(r->key);
            why = "get " + keys.join(' ') + ": " + problemOf(e);
            return std::nullopt;
        }
        for (const Reading &r : readings)
            values[r.reg->address] = *r.raw;
    }
    return values;
}

bool BenchLink::write(const catalogue::ModuleLine &line, int station, std::uint16_t address,
                      std::uint16_t word, QString &why)
{
    Link *link = at(line, why);
    if (!link)
        return false;
    const auto to = std::uint8_t(station);
    // The last argument tells transact() that the write goes to the broadcast station.
    const Exchange e
        = link->transact(rtu::writeSingleRequest(to, address, word), to == rtu::BroadcastStation);
    if (e.verdict == rtu::Verdict::Ok && e.lost == Loss::None)
        return true;
    why = problemOf(e);
    return false;
}

std::int64_t BenchLink::nowMs() const
{
    return steadyNs() / 1'000'000;
}

bool BenchLink::pause(std::int64_t ms)
{
    // The end is fixed once, so slices that oversleep do not add up: 120 ms sleeps 50, 50 and
    // about 20. A zero or negative ms does not sleep at all.
    const std::int64_t until = nowMs() + ms;
    for (std::int64_t left = ms; left > 0 && !stop::requested(); left = until - nowMs())
        QThread::msleep(static_cast<unsigned long>(std::min(left, PauseSliceMs)));
    return !stop::requested();
}

} // namespace tkv::ctl
