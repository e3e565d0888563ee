/*
 * Keeps the live state of ports and modules and tells listeners of changes, using two mutexes.
 * m_data guards the state and is held briefly; m_listenersLock guards the listeners and is held
 * across a change and the calls that report it. Where both are needed, m_listenersLock comes
 * first, and m_data is released before a listener runs, so that the listener can take a snapshot.
 * Functions ending in Locked expect the caller to hold m_data, the notify functions
 * m_listenersLock.
 */
#include "ServiceStore.h"

#include <algorithm>

namespace tkv::service {

ServiceStore::ServiceStore(QString serviceName, QString version, qint64 startTimeMs)
    : m_serviceName(std::move(serviceName))
    , m_version(std::move(version))
    , m_startTimeMs(startTimeMs)
{ }

void ServiceStore::setPort(const PortState &port)
{
    const std::lock_guard lock(m_data);
    const auto at = std::find_if(m_ports.begin(), m_ports.end(),
                                 [&](const PortState &p) { return p.name == port.name; });
    // Replacing in place keeps the port's position, which sets the order of snapshots. The whole
    // state is replaced, the achieved interval and the silent texts included.
    if (at == m_ports.end())
        m_ports.push_back(port);
    else
        *at = port;
    // Each module carries its own copy of the path, which has to follow the port's.
    for (auto &[key, m] : m_modules)
        if (key.first == port.name)
            m.path = port.path;
}

void ServiceStore::removePort(const QString &name)
{
    const std::lock_guard lock(m_data);
    m_ports.erase(std::remove_if(m_ports.begin(), m_ports.end(),
                                 [&](const PortState &p) { return p.name == name; }),
                  m_ports.end());
    // erase returns the next iterator, as the erased one may no longer be advanced. Listeners are
    // not told of modules that go this way.
    for (auto it = m_modules.begin(); it != m_modules.end();)
        it = it->first.first == name ? m_modules.erase(it) : std::next(it);
}

void ServiceStore::addModule(const QString &port, int station)
{
    const std::lock_guard lock(m_data);
    moduleLocked(port, station);
}

void ServiceStore::removeModule(const QString &port, int station)
{
    const std::lock_guard lock(m_data);
    m_modules.erase(ModuleKey {port, station});
}

// Finds the module or adds it. The reference may be used only while m_data is held, since another
// thread could then erase the module. If the port is not set yet, the path stays empty until
// setPort fills it in.
ModuleState &ServiceStore::moduleLocked(const QString &port, int station)
{
    const auto [at, added] = m_modules.try_emplace(ModuleKey {port, station});
    if (added) {
        at->second.port = port;
        at->second.station = station;
        for (const PortState &p : m_ports)
            if (p.name == port)
                at->second.path = p.path;
    }
    return at->second;
}

// The result lets callers report real changes only, rather than every valid reply of a module that
// is already up.
bool ServiceStore::setUpLocked(ModuleState &m, bool up)
{
    if (m.up == up)
        return false;
    m.up = up;
    return true;
}

void ServiceStore::record(const Sample &sample)
{
    // Held to the end, so that no other thread's change can slip in between this one and its
    // notifications.
    const std::lock_guard order(m_listenersLock);
    bool cameUp = false;
    {
        const std::lock_guard lock(m_data);
        ModuleState &m = moduleLocked(sample.port, sample.station);
        ++m.requests;
        // A sample without an ID leaves the known one in place.
        if (sample.moduleId)
            m.id = sample.moduleId;
        switch (outcomeOf(sample.verdict)) {
        case Outcome::Reply:
            // A sensor fault is a valid reply too: it replaces the last value with an entry that
            // has none.
            m.lastValues[sample.key] = KeyReading {sample.value, sample.sensorFault, sample.timeMs};
            m.lastReadingMs = sample.timeMs;
            if (sample.roundTripMicros)
                m.roundTrips.add(*sample.roundTripMicros);
            cameUp = setUpLocked(m, true);
            break;
        // Failures are only counted here; a module goes down through setModuleUp.
        case Outcome::Timeout:
            ++m.timeouts;
            break;
        case Outcome::CrcError:
            ++m.crcErrors;
            break;
        case Outcome::BadReply:
            ++m.badReplies;
            break;
        }
    }
    // Availability goes out before the sample, so a listener knows the module is up when its
    // reading arrives. Samples of failed requests are passed on as well.
    if (cameUp)
        notifyAvailability(sample.port, sample.station, true);
    notifySample(sample);
}

// A module not known yet is added, and starts as down, so reporting it down changes nothing and no
// listener is called.
void ServiceStore::setModuleUp(const QString &port, int station, bool up)
{
    const std::lock_guard order(m_listenersLock);
    bool changed = false;
    {
        const std::lock_guard lock(m_data);
        changed = setUpLocked(moduleLocked(port, station), up);
    }
    if (changed)
        notifyAvailability(port, station, up);
}

void ServiceStore::setModuleInterval(const QString &port, int station, double seconds)
{
    const std::lock_guard lock(m_data);
    moduleLocked(port, station).pollIntervalSeconds = seconds;
}

// A port that is not set is ignored, whereas setModuleInterval adds an unknown module.
void ServiceStore::setPortInterval(const QString &port, double seconds, bool slow)
{
    const std::lock_guard lock(m_data);
    for (PortState &p : m_ports) {
        if (p.name == port) {
            p.achievedIntervalSeconds = seconds;
            p.slow = slow;
        }
    }
}

void ServiceStore::setPortSilent(const QString &port, const QString &sentence, const QString &fix)
{
    const std::lock_guard lock(m_data);
    for (PortState &p : m_ports) {
        if (p.name == port) {
            p.silentSentence = sentence;
            p.silentFix = fix;
        }
    }
}

void ServiceStore::setHistoryFigures(quint64 droppedSamples, double writeRate)
{
    const std::lock_guard lock(m_data);
    m_historyDropped = droppedSamples;
    m_historyWriteRate = writeRate;
}

ServiceSnapshot ServiceStore::snapshot() const
{
    const std::lock_guard lock(m_data);
    ServiceSnapshot s;
    s.serviceName = m_serviceName;
    s.version = m_version;
    s.startTimeMs = m_startTimeMs;
    s.ports = m_ports;
    s.historyDroppedSamples = m_historyDropped;
    s.historyWriteRate = m_historyWriteRate;
    s.modules.reserve(m_modules.size());
    // By the ports' order, then by station (the map's order within a port); modules of a port
    // not set last.
    for (const PortState &p : m_ports)
        for (const auto &[key, m] : m_modules)
            if (key.first == p.name)
                s.modules.push_back(m);
    // Takes only the modules that the loop above passed over.
    for (const auto &[key, m] : m_modules) {
        const QString &port = key.first; // a structured binding cannot be captured in C++17
        const bool known = std::any_of(m_ports.begin(), m_ports.end(),
                                       [&](const PortState &p) { return p.name == port; });
        if (!known)
            s.modules.push_back(m);
    }
    return s;
}

std::optional<ModuleState> ServiceStore::module(const QString &port, int station) const
{
    const std::lock_guard lock(m_data);
    const auto at = m_modules.find(ModuleKey {port, station});
    if (at == m_modules.end())
        return std::nullopt;
    return at->second;
}

// A new listener hears only later events; the current state has to come from a snapshot. The
// numbers rise and are not reused, so listeners are called in the order they subscribed.
ServiceStore::Subscription ServiceStore::subscribe(Listener listener)
{
    const std::lock_guard lock(m_listenersLock);
    const Subscription id = m_nextSubscription++;
    m_listeners.emplace(id, std::move(listener));
    return id;
}

void ServiceStore::unsubscribe(Subscription subscription)
{
    // Waits for a listener running on another thread: it holds this lock while it runs.
    const std::lock_guard lock(m_listenersLock);
    m_listeners.erase(subscription);
}

void ServiceStore::notifySample(const Sample &sample)
{
    for (const auto &[id, l] : m_listeners)
        if (l.sample)
            l.sample(sample);
}

void ServiceStore::notifyAvailability(const QString &port, int station, bool up)
{
    for (const auto &[id, l] : m_listeners)
        if (l.availability)
            l.availability(port, station, up);
}

} // namespace tkv::service
