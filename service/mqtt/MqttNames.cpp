/*
 * Builds topic strings from names reduced to topic-safe characters, and takes the module name back
 * out of an incoming set topic, all by plain string work without shared state.
 */
#include "MqttNames.h"

namespace tkv::service::mqtt {

namespace {

bool topicSafeChar(QChar c)
{
    // Explicit ASCII ranges, since QChar's own letter test would also accept letters such as 'é'.
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_'
        || u == '-';
}

// A literal rather than a QString of namespace scope: names may be made while other
// translation units are still being initialised.
constexpr char Prefix[] = "tkv40/";
constexpr qsizetype PrefixLength = sizeof Prefix - 1;

} // namespace

QString topicSafe(const QString &text)
{
    if (text.isEmpty())
        return QStringLiteral("_");
    QString out = text;
    for (QChar &c : out) {
        if (!topicSafeChar(c))
            c = '_';
    }
    return out;
}

QString moduleName(const QString &service, const QString &port, int station)
{
    return topicSafe(service) + '_' + topicSafe(port) + '_' + QString::number(station);
}

ModuleTopics moduleTopics(const QString &name)
{
    // name goes in unchanged, so it must already be topic-safe, as moduleName returns it.
    const QString base = QLatin1String(Prefix) + name;
    return {name,          base + "/state",      base + "/availability",
            base + "/set", base + "/set/result", "homeassistant/device/tkv40_" + name + "/config"};
}

QString serviceAvailabilityTopic(const QString &service)
{
    return QLatin1String(Prefix) + "service/" + topicSafe(service) + "/availability";
}

QString moduleOfSetTopic(const QString &topic)
{
    if (!topic.startsWith(QLatin1String(Prefix)) || !topic.endsWith(QLatin1String("/set")))
        return {};
    // The 4 is the length of "/set": "tkv40/a_b_1/set" has 15 characters, and 15 - 6 - 4 = 5
    // leaves "a_b_1".
    const QString name = topic.mid(PrefixLength, topic.size() - PrefixLength - 4);
    return name.isEmpty() || name.contains('/') ? QString() : name;
}

} // namespace tkv::service::mqtt
