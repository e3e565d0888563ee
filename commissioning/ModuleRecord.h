#pragma once

// What commissioning one module gave, and the log it is kept in.
//
// The log is CSV (Csv.h) with a heading, one record a line, appended:
//
//   time,id,tag,station,line,temperature,update_time,baud,offset,...,parity,result,failed,note
//   2026-01-02T03:04:05Z,32769,TT-101,7,19200 8N1,25.0,1,19200,0.0,...,none,PASS,,
//
// The time in UTC; the station and line where the module answered at the end; then every
// parameter the module has as read back at the end (the catalogue's readable registers but the
// ID and the station, in address order, as files write them: ValueText.h); PASS or FAIL; the
// keys that failed, separated by spaces; for a FAIL, why. A record of a module that was not
// found again leaves station, line and values empty.

#include "Catalogue.h"
#include "ModuleLine.h"

#include <QByteArray>
#include <QFile>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace tkv::commissioning {

struct ModuleRecord
{
    QString time; // UTC, "2026-01-02T03:04:05Z"
    std::uint16_t id = 0;
    QString tag;
    std::optional<int> station; // where the module answered at the end
    std::optional<catalogue::ModuleLine> line;
    std::map<std::uint16_t, std::int32_t> values; // read back at the end, by register address
    bool pass = false;
    QStringList failed; // the keys whose value the module did not keep, in address order
    QString note; // for a FAIL: why, in one line

    bool operator==(const ModuleRecord &o) const;
};

// The log's columns: time, id, tag, station, line, the parameters, result, failed, note.
QStringList logColumns(const catalogue::Catalogue &c = catalogue::tkv40());
QByteArray logHeading(const catalogue::Catalogue &c = catalogue::tkv40());
QByteArray logLine(const ModuleRecord &record, const catalogue::Catalogue &c = catalogue::tkv40());

// The record as one JSON object: {"time", "id", "tag", "station", "line": {"baud", "parity",
// "stop_bits"}, "values": {key: value as get --json prints it}, "result": "PASS" or "FAIL",
// "failed": [keys], "note"}; null for what is not known.
QJsonObject toJson(const ModuleRecord &record, const catalogue::Catalogue &c = catalogue::tkv40());

// A record of the log as read back: what deciding about a module needs.
struct LoggedResult
{
    QString time;
    std::uint16_t id = 0;
    QString tag;
    std::optional<int> station;
    bool pass = false;
    int line = 0; // the log's line, from 1
};

struct LogRead
{
    std::vector<LoggedResult> records; // in the log's order
    int skipped = 0; // lines that are no record: damaged, edited, or cut off
    bool torn = false; // the last line was cut off mid-write (it has no line break)
    QString error; // the log is not one of ours (another heading); set, records are empty
};

// The log in text; an empty text is an empty log.
LogRead readLog(const QByteArray &text, const catalogue::Catalogue &c = catalogue::tkv40());

// The log file: read once when opened, then appended to, a record at a time, each flushed to
// the disk before append() returns. A line cut off by an earlier crash stays as it is and the
// next record starts on a line of its own.
class LogFile
{
public:
    explicit LogFile(const catalogue::Catalogue &c = catalogue::tkv40());

    // Opens path (made when missing) and reads it; false with a one-line reason.
    bool open(const QString &path, QString &error);
    const LogRead &read() const { return m_read; }
    bool append(const ModuleRecord &record, QString &error);

private:
    const catalogue::Catalogue &m_catalogue;
    QFile m_file;
    LogRead m_read;
    bool m_needsHeading = false;
    bool m_needsLineBreak = false;
};

} // namespace tkv::commissioning
