/*
 * Turns register values, module states and write outcomes into compact JSON. jsonReading holds the
 * one mapping from a raw register number to a JSON value; the state document reaches it through
 * readingOf, the write answers directly, so a value looks the same in both. The discovery
 * document's templates name members that the state document writes, such as temperature,
 * sensor_fault and offset, so a change of name on one side needs the same change on the other. The
 * functions keep no state between calls.
 */
#include "Documents.h"

#include "MqttNames.h"
#include "Version.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace tkv::service::mqtt {

namespace {

using catalogue::Register;

// Compares the address too, since the same raw number in another register is an ordinary value.
bool isSensorFault(const Register &r, std::int32_t raw)
{
    return r.address == catalogue::reg::Temperature && raw == catalogue::SensorFault;
}

// Goes back from the reading in the register's unit to the raw number so that jsonReading decides
// the form: 25.3 at scale 10 becomes 253. lround matters because the product may fall just beside
// the whole number, and a plain cast would cut it to the one below.
QJsonValue readingOf(const Register &r, const KeyReading &k)
{
    if (k.sensorFault || !k.value)
        return QJsonValue::Null;
    return jsonReading(r, std::int32_t(std::lround(*k.value * r.scale)));
}

QByteArray compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

bool polls(const std::vector<QString> &keys, const char *key)
{
    return std::find(keys.begin(), keys.end(), QLatin1String(key)) != keys.end();
}

QJsonObject temperatureSensor(const QString &name, const Register &r, const ModuleTopics &t)
{
    return {{"p", "sensor"},
            {"name", "Temperature"},
            {"uniq_id", "tkv40_" + name + "_temperature"},
            {"dev_cla", "temperature"},
            {"stat_cla", "measurement"},
            {"unit_of_meas", text(r.unit)},
            {"sug_dsp_prc", r.scale == 10 ? 1 : 0},
            {"stat_t", t.state},
            // null renders as "None", which Home Assistant takes for an unknown value.
            {"val_tpl", "{{ value_json.temperature }}"}};
}

QJsonObject faultSensor(const QString &name, const ModuleTopics &t)
{
    return {{"p", "binary_sensor"},
            {"name", "Sensor fault"},
            {"uniq_id", "tkv40_" + name + "_sensor_fault"},
            {"dev_cla", "problem"},
            {"ent_cat", "diagnostic"},
            {"stat_t", t.state},
            {"val_tpl", "{{ 'ON' if value_json.sensor_fault else 'OFF' }}"}};
}

QJsonObject offsetNumber(const QString &name, const Register &r, const ModuleTopics &t, bool polled)
{
    // Range and step are given in the register's unit: at scale 10 a raw minimum of -50 would
    // become -5.0, and the step is 0.1. The command template puts the register's key in quotes, so
    // that Home Assistant sends an object such as {"offset": -0.3} to the set topic.
    QJsonObject o {{"p", "number"},
                   {"name", "Offset"},
                   {"uniq_id", "tkv40_" + name + "_offset"},
                   {"ent_cat", "config"},
                   {"mode", "box"},
                   {"min", double(r.min) / r.scale},
                   {"max", double(r.max) / r.scale},
                   {"step", 1.0 / r.scale},
                   {"unit_of_meas", text(r.unit)},
                   {"cmd_t", t.set},
                   {"cmd_tpl", QStringLiteral("{\"%1\": {{ value }}}").arg(text(r.key))}};
    // Without the offset among the polled keys the number has no state of its own: Home
    // Assistant shows what it last set.
    if (polled) {
        o["stat_t"] = t.state;
        o["val_tpl"] = "{{ value_json.offset }}";
    }
    return o;
}

} // namespace

QJsonValue jsonReading(const Register &r, std::int32_t raw)
{
    if (isSensorFault(r, raw))
        return QJsonValue::Null;
    if (r.address == catalogue::reg::Baud) {
        const auto &rates = catalogue::moduleRates();
        // An index outside the table falls through to the general cases below instead of reading
        // past its end.
        if (raw >= 0 && std::size_t(raw) < rates.size())
            return rates[std::size_t(raw)];
    }
    if (r.isList()) {
        const catalogue::ListEntry *e = r.entryForValue(raw);
        // A number with no list entry is published as it stands, so the reader still sees what the
        // register holds.
        return e ? QJsonValue(text(e->name)) : QJsonValue(raw);
    }
    if (r.scale == 1)
        return raw;
    // One decimal exactly: -0.3, not -0.30000000000000004.
    return QString::number(double(raw) / r.scale, 'f', 1).toDouble();
}

QByteArray stateDocument(const ModuleState &m, const std::vector<QString> &keys,
                         const catalogue::Catalogue &c)
{
    QJsonObject o;
    // The first call for a key wins, so the polled keys may repeat and the second loop adds just
    // the readings that are not polled.
    const auto put = [&](const QString &key) {
        const Register *r = c.byKey(key.toStdString());
        if (!r || o.contains(key))
            return;
        const auto at = m.lastValues.find(key);
        o[key]
            = at == m.lastValues.end() ? QJsonValue(QJsonValue::Null) : readingOf(*r, at->second);
        if (r->address == catalogue::reg::Temperature)
            o["sensor_fault"] = at != m.lastValues.end() && at->second.sensorFault;
    };
    for (const QString &key : keys)
        put(key);
    for (const auto &[key, reading] : m.lastValues)
        put(key);
    o["id"] = m.id ? QJsonValue(int(*m.id)) : QJsonValue(QJsonValue::Null);
    o["time"] = m.lastReadingMs
        ? QJsonValue(
            QDateTime::fromMSecsSinceEpoch(*m.lastReadingMs, Qt::UTC).toString(Qt::ISODateWithMs))
        : QJsonValue(QJsonValue::Null);
    return compact(o);
}

QByteArray discoveryDocument(const DiscoveryModule &m, const catalogue::Catalogue &c)
{
    const ModuleTopics t = moduleTopics(m.name);
    QJsonObject device {{"ids", QJsonArray {m.name}}, {"name", m.name}, {"mdl", "TKV40"}};
    if (m.id)
        device["sn"] = QString::number(*m.id);
    QJsonObject components;
    const Register *temperature = c.byAddress(catalogue::reg::Temperature);
    if (temperature && polls(m.keys, temperature->key)) {
        components["temperature"] = temperatureSensor(m.name, *temperature, t);
        components["sensor_fault"] = faultSensor(m.name, t);
    }
    if (const Register *offset = c.byAddress(catalogue::reg::Offset))
        components["offset"] = offsetNumber(m.name, *offset, t, polls(m.keys, offset->key));
    const QJsonObject o {
        {"dev", device},
        {"o", QJsonObject {{"name", "tkv40d"}, {"sw", m.version}, {"url", text(MakerUrl)}}},
        {"avty",
         QJsonArray {QJsonObject {{"t", t.availability}},
                     QJsonObject {{"t", serviceAvailabilityTopic(m.serviceName)}}}},
        {"avty_mode", "all"},
        {"qos", 1},
        {"cmps", components}};
    return compact(o);
}

QByteArray refusalDocument(const QString &key, const QString &reason)
{
    QJsonObject o {{"ok", false}, {"reason", reason}};
    if (!key.isEmpty())
        o["key"] = key;
    return compact(o);
}

QByteArray outcomeDocument(const Register &r, std::int32_t asked, const WriteOutcome &outcome)
{
    QJsonObject o {{"key", text(r.key)}};
    o["value"]
        = outcome.readBack ? jsonReading(r, *outcome.readBack) : QJsonValue(QJsonValue::Null);
    QString reason = outcome.failure;
    // An empty read-back compares unequal to any asked value, so it lands here as well. Commands
    // are left out: for them an empty failure is enough. At scale 10, asked -3 and read back -5
    // gives "read back -0.5, not -0.3".
    if (reason.isEmpty() && !r.isCommand && outcome.readBack != asked) {
        reason = outcome.readBack
            ? "read back " + jsonReading(r, *outcome.readBack).toVariant().toString() + ", not "
                + jsonReading(r, asked).toVariant().toString()
            : QStringLiteral("nothing read back");
    }
    o["ok"] = reason.isEmpty();
    if (!reason.isEmpty())
        o["reason"] = reason;
    return compact(o);
}

} // namespace tkv::service::mqtt
