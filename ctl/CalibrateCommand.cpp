// calibrate: the module against reference temperatures, its offset corrected and the result
// kept as a record (JSON) and a certificate (PDF) in --out. The procedure is Calibration's; this
// file is its clock, operator and module on the link, and the files.

#include "BenchLink.h"
#include "Calibration.h"
#include "CalibrationRecord.h"
#include "CertificateProgram.h"
#include "Commands.h"
#include "ExitCodes.h"
#include "Output.h"
#include "StopSignals.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSaveFile>

#include <cmath>
#include <cstdio>

#include <unistd.h>

namespace tkv::ctl {

namespace {

using calibration::hundredthsText;
using calibration::tenthsText;

// The hottest and coldest reference taken: well beyond any bath or dry block.
constexpr double MostReferenceC = 2000.0;

// The references of --reference in hundredths of a degree; empty with the usage error given.
std::optional<std::vector<int>> referencesOf(Session &s)
{
    const QStringList &given = s.settings().references;
    if (given.isEmpty()) {
        s.usageError(QStringLiteral("calibrate needs the reference temperature: --reference C "
                                    "(once per point)"));
        return std::nullopt;
    }
    // The count is checked before the texts are read, so too many points are refused whatever they
    // say.
    if (given.size() > calibration::MaxPoints) {
        s.usageError(QStringLiteral("calibrate takes at most %1 points, not %2")
                         .arg(calibration::MaxPoints)
                         .arg(given.size()));
        return std::nullopt;
    }
    std::vector<int> references;
    for (const QString &text : given) {
        bool ok = false;
        const double c = text.trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(c) || std::fabs(c) > MostReferenceC) {
            s.usageError("--reference must be a temperature in degrees Celsius, not '" + text
                         + "'");
            return std::nullopt;
        }
        // Rounded, not cut: 0.29 * 100 comes out just below 29, and a plain cast would make it 28.
        // The limit above keeps the value within ±200000, well inside an int.
        references.push_back(int(std::lround(c * 100)));
    }
    return references;
}

// The calibration's clock, operator and module: the link at the session's line and station.
class LinkCalibrationIo final : public calibration::CalibrationIo
{
public:
    // The session and the link are kept by reference and must outlive this object. Whether
    // standard input is a terminal is asked once here and holds for every point.
    LinkCalibrationIo(Session &s, BenchLink &link, std::size_t points)
        : m_session(s)
        , m_link(link)
        , m_line(moduleLineOf(s.settings().line))
        , m_points(points)
        , m_asks(::isatty(STDIN_FILENO) == 1)
    { }

    calibration::Millis now() override { return m_link.nowMs(); }
    // A time already past gives pause() a negative wait, which returns at once: true unless a stop
    // was requested.
    bool waitUntil(calibration::Millis t) override { return m_link.pause(t - now()); }
    // Tells the operator which reference comes next and, at a terminal, waits for Enter; false
    // ends the run. With standard input from a pipe or file nothing is asked and the readings
    // begin directly. The point is counted from 0 and shown from 1.
    bool place(std::size_t point, int reference) override
    {
        // The operator's lines go where the record's JSON does not.
        QTextStream &to = m_session.settings().json ? m_session.err() : m_session.out();
        to << QStringLiteral("point %1 of %2: %3 °C")
                  .arg(point + 1)
                  .arg(m_points)
                  .arg(hundredthsText(reference));
        if (m_asks) {
            // At a terminal the operator says when the module sits in the bath.
            to << ": put the module at the reference, then press Enter" << Qt::flush;
            char line[256];
            // End of input counts as a stop, as nobody is left to confirm the next point. A stop
            // request that came during the wait is seen here too.
            if (!std::fgets(line, sizeof line, stdin) || stop::requested())
                return false;
        }
        // Qt::endl flushes, so the line shows before the wait for steady readings begins.
        to << ": waiting for 5 steady readings" << Qt::endl;
        return !stop::requested();
    }
    std::optional<std::int16_t> readTemperature() override
    {
        QString why;
        const auto raw
            = m_link.read(m_line, m_session.settings().station, catalogue::reg::Temperature, why);
        // The reason in why is dropped here: the procedure learns only that there was no reading.
        if (!raw)
            return std::nullopt;
        // The raw value is a 32-bit number; the procedure works with the register's signed 16
        // bits.
        return static_cast<std::int16_t>(*raw);
    }
    bool writeOffset(std::uint16_t word, std::string &why) override
    {
        // The procedure speaks std::string and the link QString, so the reason is carried over by
        // way of a local.
        QString reason;
        const bool ok = m_link.write(m_line, m_session.settings().station, catalogue::reg::Offset,
                                     word, reason);
        why = reason.toStdString();
        return ok;
    }

private:
    Session &m_session;
    BenchLink &m_link;
    catalogue::ModuleLine m_line;
    std::size_t m_points;
    bool m_asks;
};

// "calibration-32769-20260102T030405Z": the files' name, the module's and the time's.
QString baseNameOf(const calibration::CalibrationRecord &r)
{
    // Works on a copy, so the record's own time keeps its separators.
    QString time = r.time;
    time.remove('-').remove(':');
    return "calibration-" + QString::number(r.id) + '-' + time;
}

// Both paths stay empty until writeFiles() is called; resultJson() takes an empty record path as
// an outcome without files.
struct Written
{
    QString record;
    QString certificate;
};

// The record's canonical text into dir, then its certificate beside it; false with the reason.
bool writeFiles(const calibration::CalibrationRecord &record, const QString &dir, Written &w,
                QString &error)
{
    const QString base = QDir(dir).filePath(baseNameOf(record));
    w.record = base + ".json";
    // QSaveFile writes to a temporary file and puts it in place at commit(), so a failed write
    // leaves no half record under the final name.
    QSaveFile file(w.record);
    if (!file.open(QIODevice::WriteOnly) || file.write(calibration::canonicalText(record)) < 0
        || !file.commit()) {
        error = "cannot write " + w.record + ": " + file.errorString();
        return false;
    }
    w.certificate = base + ".pdf";
    // The certificate is made from the record's file, so that has to be committed first. When this
    // step fails, the record stays in the folder.
    return calibration::writeCertificate(
        calibration::certificateProgram(QCoreApplication::applicationDirPath()), w.record,
        w.certificate, error);
}

QJsonObject resultJson(const calibration::RunOutcome &run,
                       const calibration::CalibrationRecord &record, const Written &w)
{
    // Indexed by the value of calibration::Result, so the names must keep the order of that enum.
    static const char *const names[]
        = {"running", "calibrated", "refused", "not steady", "sensor fault", "write failed"};
    QJsonObject o {{"result", names[int(run.outcome.result)]},
                   {"says", QString::fromStdString(run.outcome.says)},
                   {"offset_written", run.outcome.offsetWritten},
                   {"stopped", run.stopped}};
    // The record, its files and its hash belong to a calibration that got as far as writing; other
    // outcomes have the four members above alone.
    if (!w.record.isEmpty()) {
        o["record"] = calibration::toJson(record);
        o["files"] = QJsonObject {{"record", w.record}, {"certificate", w.certificate}};
        o["sha256"] = calibration::sha256Hex(record);
    }
    return o;
}

void printPoints(Session &s, const calibration::CalibrationRecord &r)
{
    // References and errors are shown in hundredths, the module's readings in tenths: a reading of
    // 37.3 at 37.00 has the error 0.30. A star marks an as-found value that was not measured.
    for (const calibration::PointRecord &p : r.points)
        s.out() << "  " << hundredthsText(p.reference) << " °C: as found " << tenthsText(p.asFound)
                << (p.asFoundMeasured ? "" : "*") << " (error "
                << hundredthsText(p.asFoundError(), true) << "), as left " << tenthsText(p.asLeft)
                << " (error " << hundredthsText(p.asLeftError(), true) << ")\n";
}

// The exit code and failure of an outcome that is no calibration.
int failOutcome(Session &s, const calibration::RunOutcome &run)
{
    const QString says = QString::fromStdString(run.outcome.says);
    const QString written = run.outcome.offsetWritten ? QStringLiteral("the new offset was written")
                                                      : QStringLiteral("nothing was written");
    // Comes before the result, since a run can be stopped in the middle and its result then does
    // not tell why it ended.
    if (run.stopped)
        return s.fail({exitcode::Failure, "calibration stopped (" + written + ")", {}});
    switch (run.outcome.result) {
    case calibration::Result::Refused:
        return s.fail({exitcode::Failure, "calibration refused: " + says,
                       QStringLiteral("check the reference and the sensor; nothing was written")});
    // The module can fail to settle before or after the offset was written, so the message says
    // which.
    case calibration::Result::NotSteady:
        return s.fail({exitcode::Failure, says + "; " + written,
                       QStringLiteral("let the bath settle, or give more time with "
                                      "--steady-timeout S")});
    case calibration::Result::SensorFault:
        return s.fail({exitcode::Failure, says + "; " + written,
                       QStringLiteral("check the sensor and its wiring")});
    // Left for a failed write and whatever else ended the run. Calibrated does not get here:
    // runCalibrate() calls this for stopped runs, which have returned above, and for other
    // results.
    default:
        return s.fail(
            {exitcode::NoReply, says, QStringLiteral("check the line, then calibrate again")});
    }
}

} // namespace

int runCalibrate(Session &s)
{
    // What can be checked without the module is checked first, so a usage error is told before the
    // port is opened.
    const Settings &o = s.settings();
    if (!o.arguments.isEmpty())
        return s.usageError(QStringLiteral("calibrate takes no arguments, only options"));
    if (o.port.isEmpty())
        return s.usageError(QStringLiteral("calibrate needs the module's port: -p PORT"));
    const auto references = referencesOf(s);
    // referencesOf() has already told the error; only the status is left to give.
    if (!references)
        return exitcode::Usage;
    // Tested before the run, so that a long calibration does not end with no folder for its files.
    const QFileInfo out(o.outDir);
    if (!out.isDir() || !out.isWritable())
        return s.usageError("--out: " + o.outDir + " is no folder this user may write to");

    BenchLink link(s);
    // open() has told the failure itself.
    if (!link.open())
        return exitcode::CannotOpen;
    const catalogue::ModuleLine line = moduleLineOf(o.line);
    QString why;
    // One read of all parameters gives the update time, the old offset, the ID and the station
    // used below, and shows that the module answers before the operator is asked for anything.
    const auto values = link.readAll(line, o.station, why);
    if (!values)
        return s.fail({exitcode::NoReply, "reading the module: " + why,
                       "find the module with tkv40ctl scan -p " + o.port});
    calibration::Plan plan;
    plan.references = *references;
    // Seconds to milliseconds, an update time of 5 becoming 5000. The cast comes first so that the
    // product is worked out as Millis.
    plan.updateTime = calibration::Millis(values->at(catalogue::reg::UpdateTime)) * 1000;
    plan.timeout = calibration::Millis(o.steadyTimeoutS) * 1000;
    plan.offsetBefore = values->at(catalogue::reg::Offset);

    // Lives to the end of the function, so it covers the run and the writing of the files as well.
    const stop::Graceful graceful;
    calibration::Calibration calibration(plan, s.catalogue());
    LinkCalibrationIo io(s, link, references->size());
    const calibration::RunOutcome run = calibration::run(calibration, io);

    calibration::CalibrationRecord record = calibration.record();
    record.program = versionText();
    // The time at the end of the run; the files' names are made from it too.
    record.time = utcNow();
    record.operatorName = o.operatorName;
    record.id = static_cast<std::uint16_t>(values->at(catalogue::reg::Id));
    // The station the module holds in its register, not the one it was addressed by: with station
    // 0 the record still gets the module's own address.
    record.station = values->at(catalogue::reg::Station);
    record.line = line;
    Written written;
    const bool calibrated = !run.stopped && run.outcome.result == calibration::Result::Calibrated;
    // Files are written for a complete calibration alone; a stopped or refused run leaves none.
    if (calibrated && !writeFiles(record, o.outDir, written, why)) {
        s.setJsonResult(resultJson(run, record, written));
        // The module has its new offset by now, so the message says that it is calibrated although
        // the exit status is a failure.
        return s.fail(
            {exitcode::Failure,
             "calibrated (" + QString::fromStdString(run.outcome.says) + "), but its files: " + why,
             {}});
    }
    // Set before failOutcome(), so that a refused or stopped run has its JSON object too.
    if (o.json)
        s.setJsonResult(resultJson(run, record, written));
    if (!calibrated)
        return failOutcome(s, run);
    if (!o.json && !o.quiet) {
        s.out() << QString::fromStdString(run.outcome.says) << '\n';
        printPoints(s, record);
        s.out() << "record: " << written.record << "\ncertificate: " << written.certificate
                << "\nSHA-256: " << calibration::sha256Hex(record) << '\n';
    }
    return exitcode::Ok;
}

} // namespace tkv::ctl
