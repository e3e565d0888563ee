#pragma once

// The MQTT side as a part of the service, started when the configuration has an [mqtt]
// section: the bridge to the broker over the service's store, and its sets written between the
// ports' polls. At a reload, a changed [mqtt] section or service name starts the bridge again
// (a removed section stops it); otherwise the bridge takes the ports as they are now, and the
// modules that left the configuration have their discovery documents, states and
// availabilities emptied on the broker. At the service's stop it publishes the service offline
// before the ports stop.

#include "Daemon.h"
#include "MqttBridge.h"
#include "PolledWriter.h"

#include <memory>
#include <vector>

namespace tkv::daemon {

// What the MQTT side is given of the configuration: each port's name, keys and line changes.
std::vector<service::mqtt::MqttPort> mqttPortsOf(const service::ServiceConfig &config);
// The bridge's settings for [mqtt]; log: the side's lines.
service::mqtt::MqttSettings mqttSettingsOf(const service::ServiceConfig &config,
                                           std::function<void(const QString &)> log);
// Of the modules published, those the configuration no longer polls: a port gone, or a station
// that a port's list of stations no longer holds (a scanning port keeps what it found).
std::vector<service::mqtt::ModuleRef>
modulesLeaving(const std::vector<service::mqtt::ModuleRef> &published,
               const service::ServiceConfig &config);

class MqttPart final : public ServicePart
{
public:
    explicit MqttPart(Daemon &daemon);
    ~MqttPart() override;

    bool start(const service::ServiceConfig &config, QString &error) override;
    void reconfigure(const service::ServiceConfig &config,
                     const service::ConfigChanges &changes) override;
    void stop() override;

    // Null while the configuration has no [mqtt] section.
    const service::mqtt::MqttBridge *bridge() const { return m_bridge.get(); }

private:
    Daemon &m_daemon;
    service::PolledWriter m_writer;
    std::unique_ptr<service::mqtt::MqttBridge> m_bridge;
};

} // namespace tkv::daemon
