#pragma once

// One port of the service on a thread of its own: the client library's link to its line, the
// scan of its stations when the configuration says scan, and its PortPoller, whose samples go
// into the store and the history. One request at a time on the port; every port at once.
//
// stop() lets the request on the line finish, then ends the thread. submit() puts a request
// (a write over MQTT, a request lent to tkv40ctl) between two polls.

#include "PortPoller.h"
#include "ServiceConfig.h"
#include "ServiceStore.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class QThread;

namespace tkv::daemon {

class LinkTransport;

struct PortSinks
{
    service::ServiceStore *store = nullptr; // required
    // Every sample, for the history; optional.
    std::function<void(const service::Sample &)> history;
    // One line for the log (the port's name leads it); required.
    std::function<void(const QString &kind, const QString &line)> log;
};

class PortWorker
{
public:
    PortWorker(service::PortConfig port, PortSinks sinks);
    ~PortWorker(); // stops
    PortWorker(const PortWorker &) = delete;
    PortWorker &operator=(const PortWorker &) = delete;

    // Sets the port and its stations in the store and starts the thread.
    void start();
    // Asks the thread to stop after the request on the line; stop() also waits for its end.
    void requestStop();
    void stop();

    // From any thread: runs request on the port's thread between two polls. False when the
    // poller is not running yet (a scan under way), is stopping, or has too many waiting.
    bool submit(service::PortPoller::OutsideRequest request);

    const service::PortConfig &config() const { return m_port; }

private:
    void run();
    // The stations of stations = scan, found on the line; empty when stopped meanwhile.
    std::vector<int> scanStations(LinkTransport &transport);
    service::PollEvents events();
    void noteAvailability(int station, bool up);
    QString doctorFix() const;

    service::PortConfig m_port;
    PortSinks m_sinks;
    std::unique_ptr<QThread> m_thread;
    std::atomic<bool> m_stop {false};

    std::mutex m_pollerLock;
    service::PortPoller *m_poller = nullptr; // while the thread polls

    // On the port's thread: the stations down, to tell the port silent when all are.
    LinkTransport *m_transport = nullptr;
    std::vector<int> m_stations;
    std::vector<int> m_down;
};

} // namespace tkv::daemon
