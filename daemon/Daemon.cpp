/*
 * Runs the polling service as layers: the history writer, one PortWorker for each configured port,
 * then the ServiceParts, the first of them the HTTP side. Samples come in on the ports' threads
 * and go through addToHistory() to the writer under m_historyLock, which lets a reload replace the
 * writer while ports go on polling. start() builds the layers in that order and undoes them when
 * one fails; stop() takes them down in reverse. reconfigure() compares the running configuration
 * with the new one, restarts the ports and history that differ, then passes the differences to the
 * parts.
 */
#include "Daemon.h"

#include "Version.h"
#include "WebService.h"

#include <QDateTime>
#include <QStringList>

#include <algorithm>

namespace tkv::daemon {

// The HTTP side as a part of the service: restarted when [http] changes.
class WebPart final : public ServicePart
{
public:
    WebPart(Daemon &daemon, service::web::HistorySource *history, unsigned threads)
        : m_daemon(daemon)
        , m_history(history)
        , m_threads(threads)
    { }

    bool start(const service::ServiceConfig &config, QString &error) override
    {
        http::ServerOptions server;
        server.address = config.http.address.toStdString();
        server.port = std::uint16_t(config.http.port);
        server.threads = m_threads;
        server.log = [this](const std::string &line) {
            m_daemon.log(QStringLiteral("http"), "http: " + QString::fromStdString(line));
        };
        service::web::WebOptions web;
        // Set even when no hosts are configured, so that the web service gets an empty list rather
        // than none.
        web.hostNames.emplace();
        for (const QString &name : config.http.hosts)
            web.hostNames->push_back(name.toStdString());
        m_web
            = std::make_unique<service::web::WebService>(m_daemon.store(), m_history, server, web);
        std::string why;
        if (!m_web->start(&why)) {
            error = "cannot serve HTTP on " + QString::fromStdString(why);
            // Without the failed server, port() gives 0 and stop() has nothing to do.
            m_web.reset();
            return false;
        }
        return true;
    }

    void reconfigure(const service::ServiceConfig &config,
                     const service::ConfigChanges &changes) override
    {
        if (!changes.http)
            return;
        // The old server goes first, so that the new one can bind the same address and port. If
        // that fails, the fault is logged and the service runs on without HTTP.
        stop();
        QString error;
        if (!start(config, error))
            m_daemon.log(QStringLiteral("http"), error);
    }

    void stop() override
    {
        if (m_web)
            m_web->stop();
        m_web.reset();
    }

    std::uint16_t port() const { return m_web ? m_web->port() : 0; }

private:
    Daemon &m_daemon;
    service::web::HistorySource *m_history;
    unsigned m_threads;
    std::unique_ptr<service::web::WebService> m_web;
};

namespace {

QString joined(const std::vector<QString> &names)
{
    QStringList list;
    for (const QString &n : names)
        list << n;
    return list.join(QStringLiteral(", "));
}

} // namespace

// The members are initialised in the order the header declares them: m_config takes over config
// before the store and the history path read from it, and m_historyPath is set before the source
// that copies it. Keep that order when adding members.
Daemon::Daemon(service::ServiceConfig config, DaemonOptions options)
    : m_config(std::move(config))
    , m_options(std::move(options))
    , m_store(std::make_unique<service::ServiceStore>(m_config.serviceName,
                                                      QString::fromLatin1(ProjectVersion),
                                                      QDateTime::currentMSecsSinceEpoch()))
    , m_historyPath(historyPathFor(m_config.history))
    , m_historySource(std::make_unique<SqliteHistorySource>(m_historyPath))
{
    auto web = std::make_unique<WebPart>(*this, m_historySource.get(), m_options.httpThreads);
    // The plain pointer is taken before ownership moves into m_parts; httpPort() uses it. Being
    // first in the list, the HTTP side starts before the added parts and stops after them.
    m_web = web.get();
    m_parts.push_back(std::move(web));
    m_figures.setInterval(1000);
    QObject::connect(&m_figures, &QTimer::timeout, [this] { takeHistoryFigures(); });
}

Daemon::~Daemon()
{
    stop();
}

void Daemon::addPart(std::unique_ptr<ServicePart> part)
{
    m_parts.push_back(std::move(part));
}

std::uint16_t Daemon::httpPort() const
{
    return m_web->port();
}

bool Daemon::startHistory(QString &error)
{
    service::HistoryOptions options;
    options.path = m_historyPath;
    options.retentionDays = m_config.history.retentionDays;
    auto writer = std::make_unique<service::HistoryWriter>(
        options, [this](const QString &line) { log(QStringLiteral("history"), line); });
    // A writer that fails to start is dropped here and m_history stays as it was. The lock below
    // covers just the hand-over, so the ports' threads do not wait for start().
    if (!writer->start(error))
        return false;
    m_historySource->setPath(m_historyPath);
    const std::lock_guard lock(m_historyLock);
    m_history = std::move(writer);
    return true;
}

// Takes the writer out under the lock but stops it outside: a port's thread that adds a sample
// meanwhile finds null and goes on, instead of waiting until the writer has finished. With no
// writer it does nothing.
void Daemon::stopHistory()
{
    std::unique_ptr<service::HistoryWriter> writer;
    {
        const std::lock_guard lock(m_historyLock);
        writer = std::move(m_history);
    }
    if (writer)
        writer->stop();
}

void Daemon::addToHistory(const service::Sample &sample)
{
    // Held through add(), so that a reload cannot take the writer away in the middle of it. While
    // there is no writer, as between the two halves of a history restart, samples are dropped.
    const std::lock_guard lock(m_historyLock);
    if (m_history)
        m_history->add(sample);
}

void Daemon::startPort(const service::PortConfig &port)
{
    PortSinks sinks;
    // A plain pointer, valid for the worker's whole life: m_store is declared before m_ports and
    // so is destroyed after it.
    sinks.store = m_store.get();
    sinks.history = [this](const service::Sample &s) { addToHistory(s); };
    sinks.log = m_options.log;
    m_ports.push_back(std::make_unique<PortWorker>(port, std::move(sinks)));
    m_ports.back()->start();
}

void Daemon::stopPorts(const std::vector<QString> &names, bool forget)
{
    const auto named = [&names](const std::unique_ptr<PortWorker> &w) {
        return std::find(names.begin(), names.end(), w->config().name) != names.end();
    };
    // Asked all at once, so that the ports' last requests end together.
    for (const auto &w : m_ports) {
        if (named(w))
            w->requestStop();
    }
    for (const auto &w : m_ports) {
        if (named(w)) {
            w->stop();
            // Done after stop(), so that the worker's last request cannot bring the port back into
            // the store.
            if (forget)
                m_store->removePort(w->config().name);
        }
    }
    m_ports.erase(std::remove_if(m_ports.begin(), m_ports.end(), named), m_ports.end());
}

bool Daemon::start(QString &error)
{
    if (m_running)
        return true;
    if (!startHistory(error))
        return false;
    for (const service::PortConfig &port : m_config.ports)
        startPort(port);
    for (std::size_t i = 0; i < m_parts.size(); ++i) {
        if (!m_parts[i]->start(m_config, error)) {
            // Stops the parts already started, last first: if part 2 fails, i goes to 1 and then
            // 0. The failed part itself is not stopped, so its start() has to clean up after
            // itself, as WebPart's does.
            while (i-- > 0)
                m_parts[i]->stop();
            std::vector<QString> all;
            for (const auto &w : m_ports)
                all.push_back(w->config().name);
            stopPorts(all);
            stopHistory();
            return false;
        }
    }
    // From here on the store gets the writer's figures once a second.
    m_figures.start();
    m_running = true;
    QStringList ports;
    for (const service::PortConfig &p : m_config.ports)
        ports << p.name + " (" + p.path + ")";
    // The HTTP port is asked of the running server and not read from the configuration, so that a
    // configured 0 shows as the port the system picked.
    log(QStringLiteral("start"),
        QStringLiteral("tkv40d %1 polls %2; history %3; HTTP on %4:%5")
            .arg(QLatin1String(ProjectVersion), ports.join(QStringLiteral(", ")), m_historyPath,
                 m_config.http.address)
            .arg(httpPort()));
    return true;
}

void Daemon::stop()
{
    if (!m_running)
        return;
    // Cleared first, so that a second call, such as the destructor's after an explicit stop(),
    // returns at once.
    m_running = false;
    m_figures.stop();
    // A last reading while the writer still exists; the store keeps it afterwards.
    takeHistoryFigures();
    for (auto it = m_parts.rbegin(); it != m_parts.rend(); ++it)
        (*it)->stop();
    std::vector<QString> all;
    for (const auto &w : m_ports)
        all.push_back(w->config().name);
    // The history outlives the ports, because a port finishing its last request may still add
    // samples.
    stopPorts(all);
    stopHistory();
}

void Daemon::reconfigure(service::ServiceConfig config)
{
    // Compared before m_config is replaced below; the rest of the reload works from this result.
    const service::ConfigChanges changes = service::compareConfigs(m_config, config);
    stopPorts(changes.removed);
    // A changed port keeps its place among the ports, and the counts of the stations it keeps.
    stopPorts(changes.changed, false);
    const service::ServiceConfig before = std::move(m_config);
    m_config = std::move(config);
    if (changes.history) {
        // Ports that did not change keep polling through this. If the new history cannot be
        // opened, that is one line of the log and the service polls on without a writer.
        stopHistory();
        m_historyPath = historyPathFor(m_config.history);
        QString error;
        if (!startHistory(error))
            log(QStringLiteral("history"), "history: " + error);
    }
    for (const service::PortConfig &port : m_config.ports) {
        const bool starts = std::find(changes.added.begin(), changes.added.end(), port.name)
                != changes.added.end()
            || std::find(changes.changed.begin(), changes.changed.end(), port.name)
                != changes.changed.end();
        // An unchanged port still has its running worker; starting it here would put a second one
        // on the same line.
        if (!starts)
            continue;
        startPort(port);
        if (port.scan)
            continue; // its stations are the scan's, once it has run
        // A changed port was stopped without being forgotten, so the store still holds its old
        // stations. Those no longer listed go here: with 1, 2, 3 changed to 1, 3, station 2 is
        // removed while 1 and 3 keep their counts.
        for (const service::ModuleState &m : m_store->snapshot().modules) {
            if (m.port == port.name
                && std::find(port.stations.begin(), port.stations.end(), m.station)
                    == port.stations.end())
                m_store->removeModule(port.name, m.station);
        }
    }
    // Last, so that the parts find the new ports and history already in place.
    for (const auto &part : m_parts)
        part->reconfigure(m_config, changes);
    QStringList said;
    if (!changes.unchanged.empty())
        said << "kept " + joined(changes.unchanged);
    if (!changes.changed.empty())
        said << "restarted " + joined(changes.changed);
    if (!changes.added.empty())
        said << "added " + joined(changes.added);
    if (!changes.removed.empty())
        said << "removed " + joined(changes.removed);
    if (changes.http)
        said << QStringLiteral("HTTP restarted");
    if (changes.history)
        said << QStringLiteral("history restarted");
    if (changes.serviceName)
        said << QStringLiteral("the service's new name takes effect at the next start");
    log(QStringLiteral("reload"),
        m_config.file + " read again: "
            + (said.isEmpty() ? QStringLiteral("nothing changed")
                              : said.join(QStringLiteral("; "))));
}

// Called by the timer and once more from stop(). The lock keeps the writer in place while it is
// read; without a writer the store's figures stay as they were.
void Daemon::takeHistoryFigures()
{
    const std::lock_guard lock(m_historyLock);
    if (!m_history)
        return;
    const service::HistoryFigures f = m_history->figures();
    m_store->setHistoryFigures(f.dropped, f.writeRate);
}

bool Daemon::submit(const QString &port, service::PortPoller::OutsideRequest request)
{
    for (const auto &w : m_ports) {
        if (w->config().name == port)
            return w->submit(std::move(request));
    }
    return false;
}

} // namespace tkv::daemon
