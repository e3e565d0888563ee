#pragma once

// What the service tkv40d knows of its ports and modules: the samples polling makes, each
// module's and port's state, and the snapshot of it all that the HTTP side shows and the MQTT
// side publishes. Plain values, copied freely; Qt Core only.

#include "RoundTripHistogram.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace tkv::service {

// One request for one key of one module and what came of it, as polling makes it and the
// history keeps it.
struct Sample
{
    qint64 timeMs = 0; // UTC, milliseconds since 1970-01-01
    QString port; // the name of the configuration's port section: "bus1" of [port.bus1]
    int station = 0;
    std::optional<quint16> moduleId; // once the module's ID has been read
    QString key; // the catalogue's key: "temperature"
    // The value as the module means it: the register's value over its scale (degrees Celsius
    // for the temperature), a list register's raw value. None without a valid reply and for a
    // sensor fault.
    std::optional<double> value;
    bool sensorFault = false; // the temperature register said the sensor is faulty
    QString verdict; // rtu::verdictName of the reply: "ok", "timeout", "crc", …
    // From the request's first byte written to the reply's last byte read; none when nothing
    // came back.
    std::optional<qint64> roundTripMicros;
};

// How a sample's verdict counts for a module: a valid reply, a time-out (an echo alone is one),
// a CRC error, or another bad reply (an exception, another station, function or length).
enum class Outcome { Reply, Timeout, CrcError, BadReply };
Outcome outcomeOf(const QString &verdict);

// An age as tkv40ctl history's --since and /api/history's since take it: a whole number with s,
// m, h or d ("90s", "15m", "1h", "7d"), in milliseconds; none for anything else.
std::optional<qint64> parseAge(const QString &text);

// A key's last valid reading.
struct KeyReading
{
    std::optional<double> value; // none for a sensor fault
    bool sensorFault = false;
    qint64 timeMs = 0;
};

struct ModuleState
{
    QString port; // the port section's name
    QString path; // the port's path as configured
    int station = 0;
    std::optional<quint16> id;
    // Answering: set by its first valid reply, cleared when polling counts it down (three
    // time-outs in a row), set again by the next valid reply.
    bool up = false;
    std::map<QString, KeyReading> lastValues; // by catalogue key
    std::optional<qint64> lastReadingMs; // UTC time of the last valid reply
    quint64 requests = 0;
    quint64 timeouts = 0;
    quint64 crcErrors = 0;
    quint64 badReplies = 0;
    stats::RoundTripHistogram roundTrips; // of the valid replies
    // The time between two polls of the module, as achieved; none before the second poll.
    std::optional<double> pollIntervalSeconds;
};

struct PortState
{
    QString name; // the port section's name
    QString path; // as configured: a device, COMn, rfc2217://, tcp://, modbus-tcp://
    QString line; // "9600 8N1"
    // The time a round of polls of every module of the port takes, as achieved.
    std::optional<double> achievedIntervalSeconds;
    // The modules need more than their interval: the port polls as fast as the line allows.
    bool slow = false;
    // For a port on which no module answers: the doctor's sentence and its fix; empty
    // otherwise.
    QString silentSentence;
    QString silentFix;
};

struct ServiceSnapshot
{
    QString serviceName; // the configuration's [service] name, by default the host name
    QString version;
    qint64 startTimeMs = 0; // UTC
    std::vector<PortState> ports; // in the configuration's order
    std::vector<ModuleState> modules; // by port, in the ports' order, then by station
    quint64 historyDroppedSamples = 0; // samples the history could not keep (a full disk)
    double historyWriteRate = 0; // samples written to the history a second, lately
};

} // namespace tkv::service
