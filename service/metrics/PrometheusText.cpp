/*
 * Turns a ServiceSnapshot into the text a Prometheus scrape reads. prometheusText passes one
 * Writer through the write functions, and each appends whole families: first the HELP and TYPE
 * lines, then that family's samples, so a family call must come right before its samples. The
 * label helpers build and escape the label text before it reaches the Writer, which puts it
 * between the braces as it stands. The state shared between the steps is the Writer's growing
 * string; the snapshot is only read.
 */
#include "PrometheusText.h"

#include "Catalogue.h"
#include "RoundTripHistogram.h"

#include <charconv>
#include <cmath>
#include <set>

namespace tkv::service {

namespace {

// Writes sample values and the le bounds of histogram buckets alike, so that equal doubles give
// equal text and a bucket keeps its label from one scrape to the next.
std::string number(double value)
{
    // The format spells these NaN, +Inf and -Inf, where to_chars below would write nan and inf.
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    // Whole numbers (counts, times in whole seconds) in full rather than as 1.8e+09.
    if (std::trunc(value) == value && std::fabs(value) < 9.0e15)
        return std::to_string(static_cast<long long>(value));
    // Without a format, to_chars writes the shortest text that reads back as the same double, 24
    // characters at the longest, so the buffer suffices and result.ec needs no check. It writes no
    // terminating zero, hence the string is cut at result.ptr.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// HELP text escapes only the backslash and the line feed; a double quote stays as it is, unlike in
// escapeLabelValue. A raw line feed would end the HELP line early.
std::string escapeHelp(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

class Writer
{
public:
    // The name is written as given and must match the samples that follow; for a histogram it is
    // the name without _bucket, _sum or _count.
    void family(const std::string &name, const char *type, const std::string &help)
    {
        m_out += "# HELP " + name + ' ' + escapeHelp(help) + "\n# TYPE " + name + ' ' + type + '\n';
    }
    // labels: the text between the braces, or "" for none.
    void sample(const std::string &name, const std::string &labels, double value)
    {
        // A sample named tkv40_up with the labels port="bus1",station="3" and the value 1 becomes
        // tkv40_up{port="bus1",station="3"} 1. No timestamp is added, so Prometheus uses the time
        // of the scrape.
        m_out += name;
        if (!labels.empty())
            m_out += '{' + labels + '}';
        m_out += ' ' + number(value) + '\n';
    }
    // Moves the text out, so it is the last call on a Writer.
    std::string take() { return std::move(m_out); }

private:
    std::string m_out;
};

// Only the value is escaped; the name must already be a valid label name.
std::string label(const char *name, const std::string &value)
{
    return std::string(name) + "=\"" + escapeLabelValue(value) + '"';
}

// Port and station together tell modules apart, as in the store's map; with only one of them, two
// modules could write the same series twice.
std::string moduleLabels(const ModuleState &m)
{
    return label("port", m.port.toStdString()) + ',' + label("station", std::to_string(m.station));
}

// Prometheus treats an empty label as a missing one, so a module's reading series changes once its
// ID is read. The counters use moduleLabels instead and run on unbroken.
std::string readingLabels(const ModuleState &m)
{
    return moduleLabels(m) + ',' + label("id", m.id ? std::to_string(*m.id) : std::string());
}

// The family name and help of a catalogue key's readings.
std::pair<std::string, std::string> keyFamily(const catalogue::Register &r)
{
    // The unit picks the suffix: temperature in °C becomes tkv40_temperature_celsius. A unit other
    // than °C and s gets no suffix and is not mentioned in the help.
    const std::string unit = r.unit;
    if (unit == "°C")
        return {"tkv40_" + std::string(r.key) + "_celsius",
                std::string("The module's last reading of ") + r.key + ", in degrees Celsius."};
    if (unit == "s")
        return {"tkv40_" + std::string(r.key) + "_seconds",
                std::string("The module's last reading of ") + r.key + ", in seconds."};
    std::string help = std::string("The module's last reading of ") + r.key;
    // Entries 0 off and 1 on would end the help with ": 0 off, 1 on", and the full stop is added
    // on return.
    if (r.isList()) {
        help += ", the register's raw value:";
        for (std::size_t i = 0; i < r.entries.size(); ++i) {
            help += (i ? ", " : " ") + std::to_string(r.entries[i].value) + ' ' + r.entries[i].name;
        }
    }
    return {"tkv40_" + std::string(r.key), help + '.'};
}

void writeService(Writer &w, const ServiceSnapshot &s)
{
    w.family("tkv40_build_info", "gauge", "The service's version, as a label; always 1.");
    w.sample("tkv40_build_info", label("version", s.version.toStdString()), 1);
    w.family("tkv40_start_time_seconds", "gauge",
             "When the service started, in seconds since 1970-01-01 UTC.");
    // Milliseconds become seconds with their fraction kept: 1700000000500 is written as
    // 1700000000.5.
    w.sample("tkv40_start_time_seconds", "", double(s.startTimeMs) / 1000.0);
    w.family("tkv40_history_dropped_samples_total", "counter",
             "Samples the history could not keep (a full disk, for one).");
    w.sample("tkv40_history_dropped_samples_total", "", double(s.historyDroppedSamples));
}

void writePorts(Writer &w, const ServiceSnapshot &s)
{
    w.family("tkv40_port_info", "gauge",
             "A configured port: its path and line settings, as labels; always 1.");
    // The ports are walked once for each family rather than once for all, because the format wants
    // a family's samples together under its HELP and TYPE lines.
    for (const PortState &p : s.ports) {
        w.sample("tkv40_port_info",
                 label("port", p.name.toStdString()) + ',' + label("path", p.path.toStdString())
                     + ',' + label("line", p.line.toStdString()),
                 1);
    }
    w.family("tkv40_poll_interval_seconds", "gauge",
             "The time one round of polls of every module of the port takes, as achieved.");
    for (const PortState &p : s.ports) {
        // A port without a completed figure gets no sample, since a 0 would read as a round that
        // took no time.
        if (p.achievedIntervalSeconds)
            w.sample("tkv40_poll_interval_seconds", label("port", p.name.toStdString()),
                     *p.achievedIntervalSeconds);
    }
    w.family("tkv40_poll_saturated", "gauge",
             "1 when the port's modules need more than their interval, so that it polls as "
             "fast as the line allows.");
    for (const PortState &p : s.ports)
        w.sample("tkv40_poll_saturated", label("port", p.name.toStdString()), p.slow ? 1 : 0);
}

void writeReadings(Writer &w, const ServiceSnapshot &s)
{
    const catalogue::Catalogue &catalogue = catalogue::tkv40();
    // A set, so that a key polled on several modules gives one family; the format allows only one
    // HELP and TYPE line for a name. It also keeps the families in the same sorted order from
    // scrape to scrape.
    std::set<QString> keys;
    for (const ModuleState &m : s.modules) {
        for (const auto &entry : m.lastValues)
            keys.insert(entry.first);
    }
    keys.insert(QStringLiteral("temperature")); // its family is there before the first reading
    for (const QString &key : keys) {
        const catalogue::Register *r = catalogue.byKey(key.toStdString());
        // A key the catalogue does not know has no unit or help to build a family from, so its
        // readings are left out.
        if (!r)
            continue;
        const auto [name, help] = keyFamily(*r);
        w.family(name, "gauge", help);
        for (const ModuleState &m : s.modules) {
            const auto found = m.lastValues.find(key);
            // A sensor fault leaves the entry without a value, and the module then has no sample
            // here. A module that stops answering keeps its last values, so its gauge stays;
            // tkv40_up and the last reply's timestamp show that it is old.
            if (found != m.lastValues.end() && found->second.value)
                w.sample(name, readingLabels(m), *found->second.value);
        }
    }
    w.family("tkv40_sensor_fault", "gauge",
             "1 when the module's last temperature reading said its sensor is faulty.");
    for (const ModuleState &m : s.modules) {
        const auto found = m.lastValues.find(QStringLiteral("temperature"));
        // A module whose temperature was never read validly gets no sample, so 0 means a reading
        // that reported no fault.
        if (found != m.lastValues.end())
            w.sample("tkv40_sensor_fault", readingLabels(m), found->second.sensorFault ? 1 : 0);
    }
    w.family("tkv40_last_reply_timestamp_seconds", "gauge",
             "When the module last answered validly, in seconds since 1970-01-01 UTC.");
    for (const ModuleState &m : s.modules) {
        if (m.lastReadingMs)
            w.sample("tkv40_last_reply_timestamp_seconds", moduleLabels(m),
                     double(*m.lastReadingMs) / 1000.0);
    }
}

void writeCounters(Writer &w, const ServiceSnapshot &s)
{
    w.family("tkv40_up", "gauge",
             "1 while the module answers; 0 once it has missed three replies in a row, and "
             "before its first reply.");
    for (const ModuleState &m : s.modules)
        w.sample("tkv40_up", moduleLabels(m), m.up ? 1 : 0);
    // Each row ties a family to the ModuleState member that holds its count, so a further counter
    // needs only a row. A sample adds one to requests and at most one to the other three.
    const struct
    {
        const char *name;
        const char *help;
        quint64 ModuleState::*count;
    } counters[] = {
        {"tkv40_requests_total", "Requests sent to the module.", &ModuleState::requests},
        {"tkv40_timeouts_total", "Requests to the module that had no reply in time.",
         &ModuleState::timeouts},
        {"tkv40_crc_errors_total", "Replies from the module whose CRC did not hold.",
         &ModuleState::crcErrors},
        {"tkv40_bad_replies_total",
         "Other replies that did not answer the request: an exception, another station, "
         "function or length.",
         &ModuleState::badReplies},
    };
    for (const auto &c : counters) {
        w.family(c.name, "counter", c.help);
        for (const ModuleState &m : s.modules)
            w.sample(c.name, moduleLabels(m), double(m.*(c.count)));
    }
}

void writeRoundTrips(Writer &w, const ServiceSnapshot &s)
{
    const std::string name = "tkv40_round_trip_seconds";
    w.family(name, "histogram",
             "From a request's first byte written to its valid reply's last byte read.");
    for (const ModuleState &m : s.modules) {
        const std::string labels = moduleLabels(m);
        // An infinite upper bound passes through number and comes out as le="+Inf", the spelling
        // the format requires.
        for (const stats::CumulativeBucket &b : stats::cumulativeBuckets(m.roundTrips))
            w.sample(name + "_bucket", labels + ',' + label("le", number(b.upperSeconds)),
                     double(b.count));
        // The sum is kept in microseconds and written in the seconds the name promises: 2500
        // becomes 0.0025.
        w.sample(name + "_sum", labels, double(m.roundTrips.sumMicros()) / 1e6);
        w.sample(name + "_count", labels, double(m.roundTrips.count()));
    }
}

} // namespace

// One pass over the input, so the backslashes it adds are not escaped again. Working byte by byte
// is fine for UTF-8, whose multi-byte characters contain none of these three bytes.
std::string escapeLabelValue(const std::string &value)
{
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// The format leaves the order of the families free, so these calls may be rearranged, but each
// family must be written by one of them alone.
std::string prometheusText(const ServiceSnapshot &snapshot)
{
    Writer w;
    writeService(w, snapshot);
    writePorts(w, snapshot);
    writeCounters(w, snapshot);
    writeReadings(w, snapshot);
    writeRoundTrips(w, snapshot);
    return w.take();
}

} // namespace tkv::service
