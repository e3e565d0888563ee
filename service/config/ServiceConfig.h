#pragma once

// The configuration file of the service tkv40d (--config FILE, installed as
// /etc/tkv40/tkv40d.conf), in INI form:
//
//   [service]   name (default: the host name up to its first dot)
//   [port.NAME] path (required: any entry the port table takes), baud (a module rate, default
//               9600), parity (none, odd, even), stop_bits (1, 1.5, 2), stations (a comma list
//               with ranges such as 1-8,12, or scan), keys (the catalogue's readable keys,
//               default temperature), interval (seconds, decimals allowed; absent: each
//               module's update time), allow_line_changes and rs485 (true or false, default
//               false)
//   [http]      listen (ADDRESS:PORT, default 127.0.0.1:9640; port 0: a free one that the
//               system picks, said in the log at start), hosts (a comma list of the names
//               that a request's Host may give beside IP addresses and localhost)
//   [history]   path (absolute; absent: the service's default), retention_days (default 30)
//   [mqtt]      host (required in the section), port (default 1883, 8883 with ca_file),
//               username, password_file, ca_file
//
// NAME and the service's name are letters, digits, '-' and '_', since they make the module's
// name "<service>_<port>_<station>" in MQTT topics and Home Assistant. Any fault is one line:
// "FILE:LINE: reason".

#include "Catalogue.h"

#include <QString>

#include <optional>
#include <vector>

namespace tkv::service {

// The port of the HTTP server when [http] listen names none: unassigned by IANA and taken by
// no common service on Debian (not in /etc/services).
constexpr int DefaultHttpPort = 9640;
constexpr int DefaultRetentionDays = 30;
constexpr int DefaultMqttPort = 1883;
constexpr int DefaultMqttTlsPort = 8883;

struct PortConfig
{
    QString name; // NAME of [port.NAME]
    QString path;
    int baud = catalogue::FallbackRate;
    QString parity = QStringLiteral("none"); // the catalogue's names: none, odd, even
    QString stopBits = QStringLiteral("1"); // 1, 1.5, 2
    bool scan = false; // stations = scan: the stations found at start
    std::vector<int> stations; // ascending, each once; empty with scan
    std::vector<QString> keys; // in the file's order, each once
    std::optional<int> intervalMs; // absent: each module's update time
    bool allowLineChanges = false;
    bool rs485 = false;
    int line = 0; // of the section's header, for messages

    // The same settings (the line in the file aside).
    bool operator==(const PortConfig &o) const;
    bool operator!=(const PortConfig &o) const { return !(*this == o); }
};

struct HttpConfig
{
    QString address = QStringLiteral("127.0.0.1"); // IPv4, or IPv6 without brackets
    int port = DefaultHttpPort;
    // Names of this machine that a request's Host may give, beside its IP addresses and
    // localhost (a defence against DNS rebinding).
    std::vector<QString> hosts;
    bool operator==(const HttpConfig &o) const
    {
        return address == o.address && port == o.port && hosts == o.hosts;
    }
};

struct HistoryConfig
{
    QString path; // empty: the service's default
    int retentionDays = DefaultRetentionDays;
    bool operator==(const HistoryConfig &o) const
    {
        return path == o.path && retentionDays == o.retentionDays;
    }
};

struct MqttConfig
{
    QString host;
    int port = DefaultMqttPort;
    QString username;
    QString passwordFile;
    QString caFile; // set: TLS
    bool operator==(const MqttConfig &o) const
    {
        return host == o.host && port == o.port && username == o.username
            && passwordFile == o.passwordFile && caFile == o.caFile;
    }
};

struct ServiceConfig
{
    QString file; // as given, for messages
    QString serviceName;
    std::vector<PortConfig> ports; // in the file's order
    HttpConfig http;
    HistoryConfig history;
    std::optional<MqttConfig> mqtt; // none without an [mqtt] section

    const PortConfig *port(const QString &name) const;
};

struct ConfigLoad
{
    std::optional<ServiceConfig> config;
    QString error; // "FILE:LINE: reason", or "FILE: reason" for the file as a whole
};

// Reads text as the file named fileName. defaultName is the service's name when [service] names
// none.
ConfigLoad parseServiceConfig(const QString &text, const QString &fileName,
                              const QString &defaultName);
// Reads the file at path (a regular file of UTF-8 text of at most 1 MiB), the host name as the
// default name.
ConfigLoad loadServiceConfig(const QString &path);

// The history database: the configured path, else /var/lib/tkv40/history.sqlite for the
// system's service and $XDG_STATE_HOME/tkv40/history.sqlite (~/.local/state without it) for a
// user's.
QString historyPathOf(const HistoryConfig &history, bool systemService);

// The host name up to its first dot, each character other than a letter, digit, '-' or '_' as
// '-'; "tkv40d" when there is none.
QString hostServiceName();

// What a reload changes: the port sections by name (a port whose settings differ in any way is
// changed: the service restarts its polling), and the other sections as a whole.
struct ConfigChanges
{
    std::vector<QString> added;
    std::vector<QString> removed;
    std::vector<QString> changed;
    std::vector<QString> unchanged;
    bool serviceName = false;
    bool http = false;
    bool history = false;
    bool mqtt = false;
};
ConfigChanges compareConfigs(const ServiceConfig &before, const ServiceConfig &after);

} // namespace tkv::service
