#pragma once

// The service's state, fed by the samples of every port's polling thread and read by the HTTP
// server's threads and the MQTT side: every member function may be called from any thread.
// A snapshot is consistent (taken under one lock) and a copy, so that the reader may take its
// time over it. The state is bounded by the configuration: the ports and modules it names, the
// keys they poll, and a histogram of bounded size per module.
//
// Listeners hear of each sample and of each module going up or down, in the order the store
// took them (the state a snapshot shows has taken every event heard before it). They run on
// the thread that fed the store, one at a time, so they must return at once (put the event on
// a queue of their own) and may neither feed the store nor subscribe or unsubscribe; they may
// take a snapshot.

#include "ServiceModel.h"

#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace tkv::service {

class ServiceStore
{
public:
    struct Listener
    {
        std::function<void(const Sample &)> sample; // optional
        // The module came up (its first valid reply, or the first after it was down) or went
        // down. Optional.
        std::function<void(const QString &port, int station, bool up)> availability;
    };
    using Subscription = quint64;

    ServiceStore(QString serviceName, QString version, qint64 startTimeMs);
    ServiceStore(const ServiceStore &) = delete;
    ServiceStore &operator=(const ServiceStore &) = delete;

    // Adds the port, or replaces what is known of it (its modules stay). Ports keep the order
    // in which they were first set.
    void setPort(const PortState &port);
    // Forgets the port and its modules.
    void removePort(const QString &name);
    // Adds a module of a port (set first) with nothing read yet; one already known stays.
    void addModule(const QString &port, int station);
    void removeModule(const QString &port, int station);

    // Takes a sample of a module (added if it was not known): its counts, its last value of the
    // key, its round trip, its ID when the sample has it; a valid reply makes it up.
    void record(const Sample &sample);
    // Polling's word that a module stopped answering (up false) or answers again.
    void setModuleUp(const QString &port, int station, bool up);
    void setModuleInterval(const QString &port, int station, double seconds);
    void setPortInterval(const QString &port, double seconds, bool slow);
    // The doctor's sentence and fix for a silent port; two empty texts clear them.
    void setPortSilent(const QString &port, const QString &sentence, const QString &fix);
    void setHistoryFigures(quint64 droppedSamples, double writeRate);

    ServiceSnapshot snapshot() const;
    // One module's state, or none.
    std::optional<ModuleState> module(const QString &port, int station) const;

    Subscription subscribe(Listener listener);
    // Once it returns, the listener runs no more and is not called again.
    void unsubscribe(Subscription subscription);

private:
    using ModuleKey = std::pair<QString, int>;
    ModuleState &moduleLocked(const QString &port, int station);
    // Sets a module's up and returns whether that changed it.
    bool setUpLocked(ModuleState &m, bool up);
    void notifySample(const Sample &sample);
    void notifyAvailability(const QString &port, int station, bool up);

    // Taken before m_data by every change that listeners hear of, so that they hear changes in
    // the order the state took them.
    mutable std::mutex m_listenersLock;
    std::map<Subscription, Listener> m_listeners;
    Subscription m_nextSubscription = 1;

    mutable std::mutex m_data;
    QString m_serviceName;
    QString m_version;
    qint64 m_startTimeMs;
    std::vector<PortState> m_ports;
    std::map<ModuleKey, ModuleState> m_modules;
    quint64 m_historyDropped = 0;
    double m_historyWriteRate = 0;
};

} // namespace tkv::service
