#pragma once

// The JSON documents the MQTT side publishes: a module's state, its Home Assistant discovery
// document, and the answers to sets.

#include "Catalogue.h"
#include "ModuleWriter.h"
#include "ServiceModel.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tkv::service::mqtt {

// A register's value in JSON as tkv40ctl --json writes it: numbers in the register's unit
// (25.3 for the temperature), a list entry's English name ("mode1", "none"), the rate as its
// number (9600), null for the sensor fault.
QJsonValue jsonReading(const catalogue::Register &r, std::int32_t raw);

// {"temperature": 25.3, "sensor_fault": false, "offset": -0.3, ..., "id": 4660,
//  "time": "2026-01-02T03:04:05.678Z"}: the last valid reading of each key polled (null until
// one came; every key stands, so that a template may name it), of any other key read, the
// module's ID once read, and the time of the last valid reply in ISO 8601, UTC (null before
// one). "sensor_fault" stands beside the temperature: true, and the temperature null, while the
// sensor is faulty. Keys the catalogue does not know are left out.
QByteArray stateDocument(const ModuleState &m, const std::vector<QString> &keys,
                         const catalogue::Catalogue &c);

struct DiscoveryModule
{
    QString name; // the module's name
    QString serviceName; // as configured: its availability topic is made from it
    std::optional<quint16> id; // the module's ID once read: the device's serial number
    std::vector<QString> keys; // the keys polled on its port
    QString version; // the tool's
};

// Home Assistant's device discovery document for homeassistant/device/tkv40_<name>/config: the
// device, the origin, and its components: the temperature (a sensor) and the sensor fault (a
// problem binary sensor) when the temperature is polled, and the offset (a number entity whose
// range and step are the catalogue's, set through the set topic, its state shown when the
// offset is polled). Each component is available while both the module and the service are.
QByteArray discoveryDocument(const DiscoveryModule &m, const catalogue::Catalogue &c);

// The answer to a refused set: {"key": …, "ok": false, "reason": …}, the key only when the
// refusal is about one.
QByteArray refusalDocument(const QString &key, const QString &reason);
// The answer to one write of a set: {"key": "offset", "value": -0.3, "ok": true}, the value
// read back (null when none was), ok when the write went through and the value read back is
// the one asked for; otherwise "ok": false and the reason.
QByteArray outcomeDocument(const catalogue::Register &r, std::int32_t asked,
                           const WriteOutcome &outcome);

} // namespace tkv::service::mqtt
