/*
 * Keeps an MQTT bridge in step with the configuration and passes its writes on to the ports. The
 * writer is made with the part and outlives each bridge; it hands requests to the daemon's
 * submit() and gets its ports at every start and reload, before the bridge is touched. A reload
 * either replaces the bridge through stop() and start(), or updates the running one.
 */
#include "MqttPart.h"

#include "Catalogue.h"
#include "Version.h"

#include <algorithm>

namespace tkv::daemon {

namespace {

std::vector<service::PolledWriter::Port> writerPortsOf(const service::ServiceConfig &config)
{
    std::vector<service::PolledWriter::Port> ports;
    for (const service::PortConfig &p : config.ports)
        ports.push_back({p.name, p.allowLineChanges});
    return ports;
}

} // namespace

std::vector<service::mqtt::MqttPort> mqttPortsOf(const service::ServiceConfig &config)
{
    std::vector<service::mqtt::MqttPort> ports;
    for (const service::PortConfig &p : config.ports)
        ports.push_back({p.name, p.keys, p.allowLineChanges});
    return ports;
}

service::mqtt::MqttSettings mqttSettingsOf(const service::ServiceConfig &config,
                                           std::function<void(const QString &)> log)
{
    service::mqtt::MqttSettings s;
    // Without the section the broker fields keep their defaults; start() returns before asking for
    // settings in that case.
    if (config.mqtt) {
        s.host = config.mqtt->host;
        s.port = config.mqtt->port;
        s.username = config.mqtt->username;
        s.passwordFile = config.mqtt->passwordFile;
        s.caFile = config.mqtt->caFile;
    }
    s.serviceName = config.serviceName;
    s.version = QString::fromLatin1(ProjectVersion);
    s.log = std::move(log);
    return s;
}

std::vector<service::mqtt::ModuleRef>
modulesLeaving(const std::vector<service::mqtt::ModuleRef> &published,
               const service::ServiceConfig &config)
{
    std::vector<service::mqtt::ModuleRef> leaving;
    for (const service::mqtt::ModuleRef &m : published) {
        const service::PortConfig *port = config.port(m.port);
        // With stations 1 and 2 listed, a published station 3 leaves; on a scanning port it stays,
        // because the list does not say what the scan found. A port that is gone fails the first
        // test, before the pointer is used.
        const bool stays = port
            && (port->scan
                || std::find(port->stations.begin(), port->stations.end(), m.station)
                    != port->stations.end());
        if (!stays)
            leaving.push_back(m);
    }
    return leaving;
}

MqttPart::MqttPart(Daemon &daemon)
    : m_daemon(daemon)
    , m_writer([&daemon](const QString &port, service::PortPoller::OutsideRequest request) {
        return daemon.submit(port, std::move(request));
    })
{ }

MqttPart::~MqttPart()
{
    stop();
}

bool MqttPart::start(const service::ServiceConfig &config, QString &error)
{
    m_writer.setPorts(writerPortsOf(config));
    if (!config.mqtt)
        return true;
    auto bridge = std::make_unique<service::mqtt::MqttBridge>(
        m_daemon.store(), m_writer, catalogue::tkv40(),
        mqttSettingsOf(
            config, [this](const QString &line) { m_daemon.log(QStringLiteral("mqtt"), line); }));
    const QString why = bridge->start(mqttPortsOf(config));
    if (!why.isEmpty()) {
        error = "MQTT: " + why;
        return false;
    }
    // Kept only once it has started. A bridge that failed is destroyed on return and m_bridge
    // stays null.
    m_bridge = std::move(bridge);
    return true;
}

void MqttPart::reconfigure(const service::ServiceConfig &config,
                           const service::ConfigChanges &changes)
{
    m_writer.setPorts(writerPortsOf(config));
    // A missing bridge also leads here, so a reload tries the broker again after a failed start
    // even when [mqtt] has not changed. Without the section, start() succeeds and leaves MQTT off.
    if (changes.mqtt || changes.serviceName || !m_bridge) {
        stop();
        QString error;
        if (!start(config, error))
            m_daemon.log(QStringLiteral("mqtt"), error + " (after the reload; MQTT is off)");
        return;
    }
    m_bridge->removeModules(modulesLeaving(m_bridge->modules(), config));
    m_bridge->configure(mqttPortsOf(config));
}

void MqttPart::stop()
{
    // A second call finds no bridge and does nothing, so the destructor may follow an explicit
    // stop.
    if (m_bridge)
        m_bridge->stop();
    m_bridge.reset();
}

} // namespace tkv::daemon
