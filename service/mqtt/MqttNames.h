#pragma once

// The names the service's MQTT side publishes under. A module is named
// "<service>_<port>_<station>" (the service's name, the port section's name, the station), which
// one service cannot give twice; its topics are below "tkv40/<name>/" and its Home Assistant
// device is "tkv40_<name>".
//
// Topic levels and Home Assistant's object ids take the characters [A-Za-z0-9_-] only, so each
// part of a name keeps those and has every other character (each UTF-16 unit outside them:
// '.', '/', '+', '#', spaces, letters beyond ASCII) replaced by '_'; an empty part becomes "_".
// The configuration already keeps the service's and the ports' names to those characters, so
// the replacement guards against names from elsewhere.

#include <QString>

namespace tkv::service::mqtt {

// text with every character outside [A-Za-z0-9_-] replaced by '_'; "_" for an empty text.
QString topicSafe(const QString &text);

// "<service>_<port>_<station>", each part made topic-safe.
QString moduleName(const QString &service, const QString &port, int station);

struct ModuleTopics
{
    QString name; // the module's name
    QString state; // tkv40/<name>/state: the readings as JSON, retained
    QString availability; // tkv40/<name>/availability: online or offline, retained
    QString set; // tkv40/<name>/set: a JSON object of keys and values to write
    QString setResult; // tkv40/<name>/set/result: the answer to each set
    QString discovery; // homeassistant/device/tkv40_<name>/config, retained
};
ModuleTopics moduleTopics(const QString &name);

// tkv40/service/<service>/availability: online while the service is connected, offline (the
// broker's last will) once it is not. A module's topics have three levels and its name never
// holds '/', so this one cannot be a module's.
QString serviceAvailabilityTopic(const QString &service);

// Where Home Assistant says "online" when it (re)starts.
inline constexpr char HomeAssistantStatusTopic[] = "homeassistant/status";
// Every module's set topic; sets for the modules of other services are ignored.
inline constexpr char SetTopicFilter[] = "tkv40/+/set";

// The module name of a set topic "tkv40/<name>/set"; empty for any other topic.
QString moduleOfSetTopic(const QString &topic);

} // namespace tkv::service::mqtt
