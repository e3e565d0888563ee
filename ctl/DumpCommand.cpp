// dump: every readable parameter into a snapshot.

#include "Commands.h"
#include "ExitCodes.h"
#include "Reading.h"
#include "Snapshot.h"
#include "SnapshotFile.h"

#include <QDateTime>
#include <QJsonObject>

namespace tkv::ctl {

namespace {

// Every readable parameter, or the exit code of the first read that failed (its message given).
int readEverything(Session &s, Link &link, std::vector<Reading> &readings)
{
    const auto station = std::uint8_t(s.settings().station);
    for (const auto &run : runsOf(readableParameters(s.catalogue()))) {
        const Exchange e = readRun(link, station, run, readings);
        if (e.verdict != rtu::Verdict::Ok) {
            QStringList keys;
            for (const catalogue::Register *r : run)
                keys << QString::fromUtf8(r->key);
            return s.fail(
                {exitCodeOf(e), "dump: get " + keys.join(' ') + ": " + problemOf(e), fixOf(e)});
        }
    }
    return exitcode::Ok;
}

Snapshot snapshotOf(const Settings &settings, const std::vector<Reading> &readings)
{
    Snapshot snapshot;
    snapshot.program = versionText();
    snapshot.time = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    snapshot.port = settings.port;
    snapshot.line = settings.line;
    for (const Reading &r : readings) {
        snapshot.values.push_back({r.reg, *r.raw});
        if (r.reg->address == catalogue::reg::Station)
            snapshot.station = *r.raw;
    }
    return snapshot;
}

// The file -o names, checked before anything is sent; nothing with the usage error given.
std::optional<OutputFile> plannedOutput(Session &s)
{
    OutputFile out = outputFileFor(s.settings().outputFile, s.settings().force);
    if (!out.refusal.isEmpty()) {
        s.usageError("dump: " + out.refusal);
        return std::nullopt;
    }
    return out;
}

// The snapshot into the planned file; the exit code, with the fault said in one line.
int writeOutput(Session &s, const OutputFile &out, const QByteArray &text)
{
    QString why;
    if (!writeSnapshotFile(out, text, why)) {
        return s.fail({exitcode::Failure,
                       "dump: cannot write " + out.path + ": " + why
                           + (out.mode ? QStringLiteral("; the file there is as it was")
                                       : QStringLiteral("; no file made")),
                       QStringLiteral("make room on its disk, or give -o another file")});
    }
    // The snapshot went to the file: --json's object names it.
    if (s.settings().json)
        s.setJsonResult(QJsonObject {{"written", out.path}});
    return exitcode::Ok;
}

} // namespace

int runDump(Session &s)
{
    if (!s.settings().arguments.isEmpty()) {
        return s.usageError(QStringLiteral("dump takes no arguments; the file goes after -o"));
    }
    std::optional<OutputFile> out;
    if (!s.settings().outputFile.isEmpty() && !(out = plannedOutput(s)))
        return exitcode::Usage;
    int code = exitcode::Ok;
    Link *link = s.link(code);
    if (!link)
        return code;
    std::vector<Reading> readings;
    code = readEverything(s, *link, readings);
    if (code != exitcode::Ok)
        return code;
    const QByteArray text = formatSnapshot(snapshotOf(s.settings(), readings), s.catalogue());
    if (!out) {
        s.out() << QString::fromUtf8(text);
        return exitcode::Ok;
    }
    return writeOutput(s, *out, text);
}

} // namespace tkv::ctl
