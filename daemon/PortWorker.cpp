/*
 * Runs one port on its own thread: find the stations if a scan is asked for, then poll them until
 * told to stop. The transport and the poller are locals of run(), published to the other methods
 * through m_transport and m_poller. Other threads reach the poller only under m_pollerLock, in
 * submit() and requestStop(), while its events carry samples, intervals and availability back to
 * the sinks. Until a poller exists, m_stop alone carries the request to stop.
 */
#include "PortWorker.h"

#include "Clock.h"
#include "LinkTransport.h"
#include "Scan.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>

namespace tkv::daemon {

namespace {

// The stations a scan tries: every one a module can take.
constexpr int FirstStation = 1;
constexpr int LastStation = 247;

qint64 utcNowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

PortWorker::PortWorker(service::PortConfig port, PortSinks sinks)
    : m_port(std::move(port))
    , m_sinks(std::move(sinks))
{ }

PortWorker::~PortWorker()
{
    stop();
}

void PortWorker::start()
{
    if (m_thread)
        return;
    service::PortState state;
    state.name = m_port.name;
    state.path = m_port.path;
    state.line = lineTextOf(m_port);
    m_sinks.store->setPort(state);
    // Configured stations are in the store before the thread starts; those of a scan are added by
    // run() once they are found.
    for (int station : m_port.stations)
        m_sinks.store->addModule(m_port.name, station);
    m_stop = false;
    m_thread.reset(QThread::create([this] { run(); }));
    m_thread->setObjectName("port " + m_port.name);
    m_thread->start();
}

void PortWorker::requestStop()
{
    // Set before the lock is taken, so the stop is not lost while run() is publishing its poller:
    // either the poller is already there and is told below, or run() sees the flag right after
    // publishing it.
    m_stop = true;
    const std::lock_guard lock(m_pollerLock);
    if (m_poller)
        m_poller->requestStop();
}

void PortWorker::stop()
{
    if (!m_thread)
        return;
    requestStop();
    // The thread must have ended before its QThread is deleted.
    m_thread->wait();
    m_thread.reset();
}

bool PortWorker::submit(service::PortPoller::OutsideRequest request)
{
    const std::lock_guard lock(m_pollerLock);
    // run() clears m_poller under the same lock, so the poller cannot be destroyed during this
    // call.
    return m_poller && m_poller->submit(std::move(request));
}

std::vector<int> PortWorker::scanStations(LinkTransport &transport)
{
    m_sinks.log(QStringLiteral("scan"),
                m_port.name + ": scanning " + m_port.path + " at " + lineTextOf(m_port));
    while (!m_stop && !transport.open())
        QThread::msleep(200); // checks the stop often; the next try waits its own time
    if (m_stop)
        return {};
    // The successful opening has made the library and the port number that the scan needs;
    // library() would be null without it. The link is closed because scanPort() opens the port
    // itself.
    transport.close();
    client::scan::Plan plan;
    // One rate and one format, those of the configuration, so the scan varies only the station. A
    // module set to another rate or parity is not looked for.
    plan.rates = {m_port.baud};
    plan.formats = {lineOf(m_port)};
    for (int s = FirstStation; s <= LastStation; ++s)
        plan.stations.push_back(s);
    plan.all = true;
    QElapsedTimer clock;
    clock.start();
    client::scan::PortControl control;
    control.stopRequested = [this] { return m_stop.load(); };
    // The scan's clock is given in microseconds: 1,500,000 ns become 1,500.
    const client::scan::PortScan found = client::scan::scanPort(
        *transport.library(), transport.portNumber(), client::scan::planTrials(plan), plan,
        [&clock] { return clock.nsecsElapsed() / 1000; }, control);
    std::vector<int> stations;
    for (const client::scan::Hit &hit : found.hits)
        stations.push_back(hit.station);
    std::sort(stations.begin(), stations.end());
    // unique() removes only equal neighbours, hence the sort before it: hits 7, 3, 7 become 3, 7.
    // A station kept twice would raise the size of m_stations above what m_down can reach, and the
    // port would not be told silent.
    stations.erase(std::unique(stations.begin(), stations.end()), stations.end());
    QStringList names;
    for (int s : stations)
        names << QString::number(s);
    m_sinks.log(QStringLiteral("scan"),
                m_port.name + ": the scan found "
                    + (stations.empty() ? QStringLiteral("no module")
                                        : "the stations " + names.join(QStringLiteral(", "))));
    return stations;
}

QString PortWorker::doctorFix() const
{
    if (m_transport && !m_transport->fix().isEmpty())
        return m_transport->fix();
    return "tkv40ctl doctor -p " + m_port.path + " tells why and what to do";
}

void PortWorker::noteAvailability(int station, bool up)
{
    m_sinks.store->setModuleUp(m_port.name, station, up);
    // m_down holds a station at most once, however often it is reported, because its size is
    // compared with that of m_stations below.
    const auto at = std::find(m_down.begin(), m_down.end(), station);
    if (up && at != m_down.end())
        m_down.erase(at);
    else if (!up && at == m_down.end())
        m_down.push_back(station);
    m_sinks.log(QStringLiteral("availability"),
                QStringLiteral("%1: station %2 %3")
                    .arg(m_port.name)
                    .arg(station)
                    .arg(up ? QStringLiteral("answers again")
                            : QStringLiteral("is down (no reply three times in a row)")));
    // With stations 1, 2 and 3 the port is silent once all three are down, and the first to answer
    // clears the message. A closed port gives its own problem as the reason; on an open line the
    // hint goes to wiring, power and line settings. m_transport is set in run() before the poller
    // exists, so it is there for every event.
    const bool silent = !m_stations.empty() && m_down.size() == m_stations.size();
    if (silent && !m_transport->isOpen())
        m_sinks.store->setPortSilent(m_port.name, m_transport->problem(), doctorFix());
    else if (silent)
        m_sinks.store->setPortSilent(
            m_port.name,
            "silence: no module answers on " + m_port.path + " at " + lineTextOf(m_port),
            QStringLiteral("check that A and B are not swapped and that the modules have power; "
                           "a module at another rate, parity or stop bits is silent to ")
                + lineTextOf(m_port) + QStringLiteral(" (tkv40ctl doctor tells more)"));
    else
        m_sinks.store->setPortSilent(m_port.name, {}, {});
}

service::PollEvents PortWorker::events()
{
    service::PollEvents e;
    e.sample = [this](const service::Sample &s) {
        m_sinks.store->record(s);
        if (m_sinks.history)
            m_sinks.history(s);
    };
    e.availability = [this](int station, bool up) { noteAvailability(station, up); };
    e.moduleInterval = [this](int station, std::int64_t ms) {
        m_sinks.store->setModuleInterval(m_port.name, station, double(ms) / 1000.0);
    };
    e.portInterval = [this](std::int64_t ms, bool slow) {
        m_sinks.store->setPortInterval(m_port.name, double(ms) / 1000.0, slow);
    };
    e.slowLine = [this](std::int64_t achievedMs, std::int64_t wantedMs) {
        m_sinks.log(QStringLiteral("slow"),
                    QStringLiteral("%1: the modules need more than their interval of %2 s; "
                                   "polling as fast as the line allows, every %3 s")
                        .arg(m_port.name)
                        .arg(double(wantedMs) / 1000.0)
                        .arg(double(achievedMs) / 1000.0));
    };
    return e;
}

void PortWorker::run()
{
    LinkTransport transport(
        m_port, [this](const QString &line) { m_sinks.log(QStringLiteral("port"), line); });
    m_stations = m_port.stations;
    if (m_port.scan) {
        m_stations = scanStations(transport);
        for (int station : m_stations)
            m_sinks.store->addModule(m_port.name, station);
    }
    if (m_stop)
        return;
    m_transport = &transport;
    // A failed first opening does not end the thread: polling starts all the same and the
    // transport tries again as requests come. The store is told now, without waiting for every
    // station to be counted down.
    if (!transport.open())
        m_sinks.store->setPortSilent(m_port.name, transport.problem(), doctorFix());
    RealClock clock;
    service::PortPoller poller(service::planOf(m_port, m_stations), transport, clock, events(),
                               utcNowMs);
    {
        const std::lock_guard lock(m_pollerLock);
        m_poller = &poller;
        // Catches a stop that came after the test above but before the poller was published, when
        // requestStop() found none to tell.
        if (m_stop)
            poller.requestStop();
    }
    while (!poller.stopRequested()) {
        // A wait of zero or less goes straight to the next round.
        const std::int64_t waitMs = poller.runOnce();
        if (waitMs > 0)
            poller.waitForWork(waitMs);
    }
    // Waits for a submit() or requestStop() under way. Declared last, the lock is released before
    // the poller and the transport are destroyed, and by then m_poller is null for other threads.
    const std::lock_guard lock(m_pollerLock);
    m_poller = nullptr;
}

} // namespace tkv::daemon
