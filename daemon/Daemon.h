#pragma once

// The service tkv40d put together: its store, its history, one PortWorker a port section, and
// the parts that serve what the store holds (the HTTP side, and beside it those added with
// addPart). start() starts them from the bottom up, stop() ends them from the top down, and
// reconfigure() takes a configuration read again, restarting only what changed in it.
//
// Made and used on one thread with a Qt event loop (the program's main thread); the ports run
// on threads of their own.

#include "HistoryFiles.h"
#include "HistoryWriter.h"
#include "PortWorker.h"
#include "ServiceConfig.h"
#include "ServiceStore.h"

#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tkv::daemon {

class Daemon;

// A part of the service beside its ports and history, on its store: the HTTP side, the MQTT
// side, the line lent to tkv40ctl. Its functions run on the daemon's thread.
class ServicePart
{
public:
    virtual ~ServicePart() = default;
    // Starts on config; false with one line in error, and then the service does not start.
    virtual bool start(const service::ServiceConfig &config, QString &error) = 0;
    // After a reload, once the ports and the store have the new configuration: changes says
    // what differs from the one before.
    virtual void reconfigure(const service::ServiceConfig &config,
                             const service::ConfigChanges &changes)
        = 0;
    // Before the ports and the history stop.
    virtual void stop() = 0;
};

struct DaemonOptions
{
    // One line for the log, from any thread; kind as ServiceLog's. Required.
    std::function<void(const QString &kind, const QString &line)> log;
    // The HTTP server's threads.
    unsigned httpThreads = 2;
};

class Daemon
{
public:
    Daemon(service::ServiceConfig config, DaemonOptions options);
    ~Daemon(); // stops
    Daemon(const Daemon &) = delete;
    Daemon &operator=(const Daemon &) = delete;

    // Before start(): a part started after the HTTP side and stopped before it.
    void addPart(std::unique_ptr<ServicePart> part);

    // Opens the history, starts every port and every part. False with one line in error when
    // the history cannot be opened or a part cannot start; then nothing runs.
    bool start(QString &error);
    // Every port finishes the request on its line, the parts stop, the history writes what it
    // holds and closes.
    void stop();
    // Takes config, read again: ports added, removed or changed are started, stopped or
    // restarted, the others go on untouched; the HTTP side and the history restart when their
    // sections changed. Says what it did in one line of the log.
    void reconfigure(service::ServiceConfig config);

    const service::ServiceConfig &config() const { return m_config; }
    service::ServiceStore &store() { return *m_store; }
    // The history's writer; null while the service is not running.
    service::HistoryWriter *history() { return m_history.get(); }
    const QString &historyPath() const { return m_historyPath; }
    // The port the HTTP side listens on (the system's pick for port 0); 0 when it does not.
    std::uint16_t httpPort() const;

    // From any thread: runs request on the named port's thread between two polls. False for
    // an unknown port, one still scanning or stopping, or one with too many waiting.
    bool submit(const QString &port, service::PortPoller::OutsideRequest request);

    void log(const QString &kind, const QString &line) const { m_options.log(kind, line); }

private:
    bool startHistory(QString &error);
    void stopHistory();
    void startPort(const service::PortConfig &port);
    // Stops the named ports together (each finishes its request); with forget, the store
    // forgets them too.
    void stopPorts(const std::vector<QString> &names, bool forget = true);
    void takeHistoryFigures();
    void addToHistory(const service::Sample &sample);

    service::ServiceConfig m_config;
    DaemonOptions m_options;
    std::unique_ptr<service::ServiceStore> m_store;
    QString m_historyPath;
    // Taken by the ports' threads to add a sample, and here to replace the writer at a reload.
    std::mutex m_historyLock;
    std::unique_ptr<service::HistoryWriter> m_history;
    std::unique_ptr<SqliteHistorySource> m_historySource;
    std::vector<std::unique_ptr<PortWorker>> m_ports;
    std::vector<std::unique_ptr<ServicePart>> m_parts; // the HTTP side first
    class WebPart *m_web = nullptr;
    QTimer m_figures;
    bool m_running = false;
};

} // namespace tkv::daemon
