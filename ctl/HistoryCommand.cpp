// history: the samples that the service tkv40d kept, read by its history program
// tkv40-history (so that Qt SQL is loaded for this command alone) and printed here in the
// command line's forms.

#include "Commands.h"
#include "ExitCodes.h"
#include "Output.h"
#include "SampleLine.h"
#include "Values.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>

#include <cmath>

namespace tkv::ctl {

namespace {

using catalogue::Register;
using service::Sample;

const char SystemDatabase[] = "/var/lib/tkv40/history.sqlite";

// The user's own service's database when there is one, else the system service's.
QString defaultDatabase()
{
    // An unset variable and an empty one both lead to ~/.local/state.
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty())
        state = QDir::homePath() + QLatin1String("/.local/state");
    const QString own = state + QLatin1String("/tkv40/history.sqlite");
    // The system's path is returned without a look at whether it exists; runHistory checks that
    // for either path.
    return QFileInfo::exists(own) ? own : QString::fromLatin1(SystemDatabase);
}

// Beside the program as the install and the build both place it (see CertificateProgram.h).
QString historyProgram()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + '/'
                           + TKV_HELPERS_FROM_PROGRAM_DIR + "/tkv40-history");
}

// The register's raw value for a sample's value, which is the register's over its scale (a
// list's raw value as it is).
std::int32_t rawOf(const Register &r, double value)
{
    // Rounded, since a decimal value times its scale may land just below the whole number: 0.29 at
    // a scale of 100 comes to 28.999..., which a plain cast would make 28 instead of 29.
    return std::int32_t(std::llround(r.isList() ? value : value * r.scale));
}

// UTC with milliseconds, whatever the local time zone: 1500 gives 1970-01-01T00:00:01.500Z.
QString timeText(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

// Writes samples one at a time in the form the settings ask for, so a long history need not be
// held in memory. It keeps a reference to the session, which must outlive it. printLines feeds it,
// and runHistory reads the count afterwards.
class SamplePrinter
{
public:
    explicit SamplePrinter(Session &session)
        : m_session(session)
    {
        // Written on construction, so the header precedes the first row and is there even when no
        // sample follows. Its columns must stay in the order of csv() below.
        if (session.settings().csv)
            printCsvRow(session.out(),
                        {"time", "port", "station", "id", "key", "value", "fault", "verdict",
                         "round_trip_ms"});
    }

    // The first of json, csv and quiet that is set decides the form. JSON comes out as one object
    // per line for each sample, not as a single result of the session.
    void print(const Sample &s)
    {
        const Settings &o = m_session.settings();
        if (o.json)
            printJson(m_session.out(), json(s));
        else if (o.csv)
            printCsvRow(m_session.out(), csv(s));
        else if (o.quiet)
            m_session.out() << timeText(s.timeMs) << ' ' << s.port << ' ' << s.station << ' '
                            << s.key << ' ' << orDash(plain(s)) << '\n';
        else
            m_session.out() << human(s) << '\n';
        ++m_count;
    }
    std::int64_t count() const { return m_count; }

private:
    // Null for a key that the catalogue does not have; the callers then show the stored number as
    // it is, without the register's formatting.
    const Register *reg(const Sample &s) const { return parameter(m_session.catalogue(), s.key); }
    static QString orDash(const QString &text)
    {
        return text.isEmpty() ? QStringLiteral("-") : text;
    }
    // The value without its unit, empty for none.
    QString plain(const Sample &s) const
    {
        // The fault is tested before the value, so a number stored along with a fault is not shown
        // as a reading.
        if (s.sensorFault)
            return {};
        if (!s.value)
            return {};
        const Register *r = reg(s);
        return r ? plainValue(*r, rawOf(*r, *s.value)) : QString::number(*s.value);
    }
    static QJsonValue roundTrip(const Sample &s)
    {
        if (!s.roundTripMicros)
            return QJsonValue::Null;
        // Microseconds to milliseconds, rounded to one decimal: 12345 becomes 123.45, then 123,
        // then 12.3.
        return std::round(double(*s.roundTripMicros) / 100.0) / 10.0;
    }
    static QString roundTripText(const Sample &s)
    {
        // Goes through roundTrip so that text and JSON round alike; the fixed format keeps the
        // decimal, as in "12.0".
        return s.roundTripMicros ? QString::number(roundTrip(s).toDouble(), 'f', 1) : QString();
    }
    QJsonObject json(const Sample &s) const
    {
        const Register *r = reg(s);
        QJsonValue value = QJsonValue::Null;
        // A missing value and a sensor fault both give null here; the "fault" member added below
        // tells them apart.
        if (s.value && !s.sensorFault)
            value = r ? jsonValue(*r, rawOf(*r, *s.value)) : QJsonValue(*s.value);
        QJsonObject o {{"time", timeText(s.timeMs)},
                       {"port", s.port},
                       {"station", s.station},
                       {"id", s.moduleId ? QJsonValue(int(*s.moduleId)) : QJsonValue::Null},
                       {"key", s.key},
                       {"value", value},
                       {"verdict", s.verdict},
                       {"round_trip_ms", roundTrip(s)}};
        if (s.sensorFault)
            o["fault"] = QStringLiteral("sensor");
        return o;
    }
    QStringList csv(const Sample &s) const
    {
        return {timeText(s.timeMs),
                s.port,
                QString::number(s.station),
                s.moduleId ? QString::number(*s.moduleId) : QString(),
                s.key,
                plain(s),
                s.sensorFault ? QStringLiteral("sensor") : QString(),
                s.verdict,
                roundTripText(s)};
    }
    // Where there is no value, the verdict stands in its place to say why; the round trip is left
    // out altogether when there is none.
    QString human(const Sample &s) const
    {
        const Register *r = reg(s);
        QString value;
        if (s.sensorFault)
            value = QStringLiteral("sensor fault");
        else if (s.value)
            value = r ? humanValue(*r, rawOf(*r, *s.value)) : QString::number(*s.value);
        else
            value = "- (" + s.verdict + ')';
        QStringList parts {timeText(s.timeMs), s.port, "station " + QString::number(s.station),
                           "ID " + (s.moduleId ? QString::number(*s.moduleId) : "-"),
                           s.key + '=' + value};
        if (s.roundTripMicros)
            parts << roundTripText(s) + " ms";
        return parts.join(QStringLiteral("  "));
    }

    Session &m_session;
    std::int64_t m_count = 0;
};

// The database comes first, then just the filters that were given: an empty port or key, or
// station 0, adds no option.
QStringList programArguments(const Settings &o, const QString &database)
{
    QStringList args {database};
    // sinceMs is a span back from now, while the program takes a point in time: at 1000000 with a
    // span of 60000 it gets 940000.
    if (o.sinceMs)
        args << "--since-ms" << QString::number(QDateTime::currentMSecsSinceEpoch() - *o.sinceMs);
    if (!o.port.isEmpty())
        args << "--port" << o.port;
    if (o.station != 0)
        args << "--station" << QString::number(o.station);
    if (!o.historyKey.isEmpty())
        args << "--key" << o.historyKey;
    return args;
}

// Prints each line of the program's output as it comes; false at a line it cannot read.
bool printLines(QProcess &process, SamplePrinter &printer, QString &bad)
{
    // Parses and prints one line. On failure the line is left in bad for the caller's message, and
    // the samples printed before it stay printed.
    auto take = [&](const QByteArray &line) {
        const auto sample = service::parseSampleLine(QString::fromUtf8(line));
        if (!sample) {
            bad = QString::fromUtf8(line).trimmed();
            return false;
        }
        printer.print(*sample);
        return true;
    };
    for (;;) {
        // Whole lines alone are taken here, since half a line from the pipe would fail to parse.
        while (process.canReadLine()) {
            if (!take(process.readLine()))
                return false;
        }
        if (process.state() == QProcess::NotRunning)
            break;
        // Waits without a limit, as a large database may take long to answer; it also returns when
        // the program ends, which the state check above then sees.
        process.waitForReadyRead(-1);
    }
    // What came with the program's end.
    for (const QByteArray &line : process.readAll().split('\n')) {
        // The split leaves an empty piece after the last line break, which is skipped; a last line
        // without a break is still read.
        if (!line.isEmpty() && !take(line))
            return false;
    }
    return true;
}

} // namespace

int runHistory(Session &s)
{
    const Settings &o = s.settings();
    if (!o.arguments.isEmpty())
        return s.usageError("history takes no arguments, not '" + o.arguments.join(' ') + "'");
    // Checked before the program is started, so that a mistyped key gives the list of keys and not
    // an empty history.
    if (!o.historyKey.isEmpty() && !parameter(s.catalogue(), o.historyKey))
        return s.usageError("unknown key '" + o.historyKey
                            + "'; the keys: " + parameterKeys(s.catalogue()));
    const QString database = o.database.isEmpty() ? defaultDatabase() : o.database;
    if (!QFileInfo::exists(database))
        return s.fail({exitcode::Failure, "no history: " + database + " does not exist",
                       "start tkv40d, which keeps it, or name the database with --database "
                       "FILE"});
    QProcess process;
    process.setProgram(historyProgram());
    process.setArguments(programArguments(o, database));
    // Standard error is kept apart: mixed in, its messages would be parsed as samples. It is read
    // below when the program fails.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted())
        return s.fail({exitcode::Failure, process.program() + ": " + process.errorString(),
                       "reinstall the package: the history's program is missing"});
    SamplePrinter printer(s);
    QString bad;
    const bool readable = printLines(process, printer, bad);
    if (!readable) {
        // The program may still be writing, so it is ended and waited for before process goes out
        // of scope.
        process.kill();
        process.waitForFinished();
        return s.fail({exitcode::Failure,
                       "history: an unreadable line from " + process.program() + ": " + bad,
                       {}});
    }
    process.waitForFinished(-1);
    s.out().flush();
    // The exit code means something only after a normal exit, so a crash is tested for first.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QString said = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        // The last line of what the program said serves as the reason. The trim above matters:
        // with a line break at the end, the last section would be empty.
        const QString last = said.section('\n', -1);
        return s.fail(
            {exitcode::Failure,
             "cannot read the history: " + (last.isEmpty() ? process.program() + " failed" : last),
             {}});
    }
    // An empty result is no failure and still exits with Ok; the remark is for people, and the
    // other forms stay free of it.
    if (printer.count() == 0 && !o.json && !o.csv && !o.quiet)
        s.error("no samples in " + database + " for what was asked");
    return exitcode::Ok;
}

} // namespace tkv::ctl
