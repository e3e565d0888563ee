// commission: modules one after another at one jig port, each given its station and the golden
// snapshot's settings, verified and recorded. The loop's decisions are Commissioning's; this file
// is its bench on the link and the scan, and its reporter on the terminal and the log.

#include "BenchLink.h"
#include "Commands.h"
#include "Commissioning.h"
#include "ExitCodes.h"
#include "ModuleRecord.h"
#include "Output.h"
#include "Snapshot.h"
#include "SnapshotFile.h"
#include "StopSignals.h"

#include <QJsonDocument>

#include <unistd.h>

namespace tkv::ctl {

namespace {

using commissioning::Found;
using commissioning::ModuleRecord;
using commissioning::ScanResult;

// The jig port as the loop sees it: the scan, probes, reads and writes at a module's line.
class LinkBench final : public commissioning::Bench
{
public:
    explicit LinkBench(BenchLink &link)
        : m_link(link)
    { }

    // Each hit becomes a module line, a station and an ID, in the order the scan gave them. The
    // several flag is raised only when no hit was found: one valid reply outweighs any dubious
    // bytes, and scanned.dubious is tested before it is read because it may be empty.
    ScanResult scan() override
    {
        ScanResult r;
        const scan::PortScan scanned = m_link.scan();
        for (const scan::Hit &hit : scanned.hits)
            r.found.push_back({moduleLineOf(hit.trial.line), hit.station, hit.id});
        r.several = r.found.empty() && scanned.dubious && scanned.dubious->several;
        return r;
    }
    std::optional<std::uint16_t> probe(const catalogue::ModuleLine &line, int station) override
    {
        return m_link.readId(line, station);
    }
    std::optional<commissioning::Values> readAll(const catalogue::ModuleLine &line, int station,
                                                 std::string &why) override
    {
        // The link speaks QString and the loop std::string, so the reason is carried over in a
        // local. It is copied on success too, so why is overwritten on each call and whatever the
        // caller had in it is lost; the returned optional, not the text, tells success from
        // failure.
        QString reason;
        auto values = m_link.readAll(line, station, reason);
        why = reason.toStdString();
        return values;
    }
    bool write(const catalogue::ModuleLine &line, int station, std::uint16_t address,
               std::uint16_t word, std::string &why) override
    {
        QString reason;
        const bool ok = m_link.write(line, station, address, word, reason);
        why = reason.toStdString();
        return ok;
    }
    std::int64_t nowMs() override { return m_link.nowMs(); }
    QString utcTime() override { return utcNow(); }
    void pause(int ms) override { m_link.pause(ms); }
    bool stopRequested() override { return stop::requested(); }

private:
    // Held by reference: the link must outlive this bench, which runCommission ensures by
    // declaring the link first.
    BenchLink &m_link;
};

// What the operator sees and what is kept: lines on standard output (standard error with
// --json, whose output is one object per module), the log, and --json's objects.
class TerminalReporter final : public commissioning::Reporter
{
public:
    // The terminal test is made on the stream say() writes to, standard error with --json and
    // standard output without. m_terminal's initializer reads m_json, so m_json must stay declared
    // before it: members are initialized in the order of their declaration, not of this list.
    TerminalReporter(Session &s, commissioning::LogFile &log)
        : m_session(s)
        , m_log(log)
        , m_json(s.settings().json)
        , m_terminal(::isatty(m_json ? STDERR_FILENO : STDOUT_FILENO) == 1)
    { }

    // --quiet drops ordinary lines and progress; loud ones pass it.
    void say(const QString &line, bool loud) override
    {
        if (m_session.settings().quiet && !loud)
            return;
        QTextStream &to = m_json ? m_session.err() : m_session.out();
        // A FAIL must not scroll past unseen at a busy bench: red, bold and with the bell on a
        // terminal, marked off it.
        if (loud)
            to << (m_terminal ? "\a\033[1;31m" + line + "\033[0m" : "*** " + line + " ***");
        else
            to << line;
        // Qt::endl flushes, so the line shows while the loop is still at work on the module.
        to << Qt::endl;
    }
    void progress(const QString &line) override { say(line, false); }
    // A failed append does not end the run. It is remembered for the exit code, told loudly so
    // that --quiet cannot hide it, and the --json object is still written, which leaves the record
    // in the output even when the log lacks it.
    void recorded(const ModuleRecord &record) override
    {
        QString error;
        if (!m_log.append(record, error)) {
            m_logFailed = true;
            say("the log " + m_session.settings().logFile + " cannot be written: " + error
                    + "; this module's record is only on the screen",
                true);
        }
        if (m_json)
            m_session.out() << QString::fromUtf8(
                QJsonDocument(commissioning::toJson(record)).toJson(QJsonDocument::Compact))
                            << Qt::endl;
    }
    bool logFailed() const { return m_logFailed; }

private:
    Session &m_session;
    commissioning::LogFile &m_log;
    bool m_json;
    bool m_terminal;
    // Stays set once an append has failed: a later success does not bring the missing record back.
    bool m_logFailed = false;
};

// The plan of --plan or --assign; empty with the usage error given.
std::optional<commissioning::Plan> planOf(Session &s)
{
    const Settings &o = s.settings();
    // True when both options are given or neither is. With neither, isEmpty() is true and
    // !o.assign is true; with both, the two are false; either way they are equal and the command
    // is refused. Past this line exactly one of them is set.
    if (o.planFile.isEmpty() == !o.assign) {
        s.usageError(QStringLiteral("commission takes a plan: --plan FILE or --assign FROM-TO"));
        return std::nullopt;
    }
    if (o.assign) {
        const commissioning::PlanParse p = commissioning::parseAssign(*o.assign);
        if (!p.plan)
            s.usageError("--assign: " + p.error);
        // Empty after a parse error, which is how the caller learns that the usage error has
        // already been given.
        return p.plan;
    }
    const SnapshotFileRead read = readSnapshotFile(o.planFile);
    if (!read.bytes) {
        s.usageError("commission: cannot read " + o.planFile + ": " + read.reason);
        return std::nullopt;
    }
    const commissioning::PlanParse p = commissioning::parsePlan(*read.bytes, o.planFile);
    if (!p.plan)
        s.usageError("commission: " + p.error);
    return p.plan;
}

// The golden snapshot's values by address; empty with the usage error given.
std::optional<commissioning::Values> goldenOf(Session &s)
{
    const QString &path = s.settings().goldenFile;
    if (path.isEmpty()) {
        s.usageError(QStringLiteral("commission needs the settings to give: --golden SNAPSHOT "
                                    "(made by tkv40ctl dump)"));
        return std::nullopt;
    }
    const SnapshotFileRead read = readSnapshotFile(path);
    if (!read.bytes) {
        s.usageError("commission: cannot read " + path + ": " + read.reason);
        return std::nullopt;
    }
    // The snapshot is parsed against the session's catalogue, so each value below comes with the
    // register that gives its address.
    const SnapshotParse parsed = parseSnapshot(*read.bytes, s.catalogue());
    if (!parsed.snapshot) {
        s.usageError("commission: " + path + ": " + parsed.error);
        return std::nullopt;
    }
    // Keyed by register address with the raw word as the value, the form in which the loop takes
    // its settings.
    commissioning::Values values;
    for (const SnapshotValue &v : parsed.snapshot->values)
        values[v.reg->address] = v.raw;
    return values;
}

QJsonObject summaryJson(const commissioning::Summary &s)
{
    return QJsonObject {
        {"summary",
         QJsonObject {
             {"total", s.total}, {"done", s.done}, {"failed", s.failed}, {"stopped", s.stopped}}}};
}

} // namespace

// Options, plan, golden snapshot and log are settled in that order before the link is opened, so a
// mistake in any of them ends the command with no module touched. The loop then runs to its end,
// and the exit code is drawn from the reporter's and the summary's findings.
int runCommission(Session &s)
{
    const Settings &o = s.settings();
    if (!o.arguments.isEmpty())
        return s.usageError(QStringLiteral("commission takes no arguments, only options"));
    if (o.port.isEmpty())
        return s.usageError(QStringLiteral("commission needs the jig's port: -p PORT"));
    commissioning::Options options;
    // planOf and goldenOf give their own usage errors, so only the exit code is left to return
    // here.
    const auto plan = planOf(s);
    if (!plan)
        return exitcode::Usage;
    const auto golden = goldenOf(s);
    if (!golden)
        return exitcode::Usage;
    options.plan = *plan;
    options.golden = *golden;
    options.again = o.again;

    commissioning::LogFile log(s.catalogue());
    QString error;
    if (!log.open(o.logFile, error))
        return s.fail({exitcode::Failure, "commission: the log " + o.logFile + ": " + error,
                       QStringLiteral("give a log of its own with --log FILE")});
    // Lines that are no record are reported but do not stop the run; the records that could be
    // read still go to the loop through options.log.
    if (log.read().skipped > 0)
        s.error(QStringLiteral("the log %1: %2 line(s) that are no record skipped")
                    .arg(o.logFile)
                    .arg(log.read().skipped));
    options.log = log.read().records;

    BenchLink link(s);
    if (!link.open())
        return exitcode::CannotOpen;
    // Needs a name: an unnamed temporary would be destroyed at the end of this statement, before
    // the loop starts. As a local it lasts until the function returns, and the loop sees a stop
    // through LinkBench::stopRequested().
    const stop::Graceful graceful;
    LinkBench bench(link);
    TerminalReporter reporter(s, log);
    commissioning::Commissioning loop(options, bench, reporter, s.catalogue());
    const commissioning::Summary summary = loop.run();
    if (o.json)
        s.setJsonResult(summaryJson(summary));
    // Tested before the failed modules, so a run with both troubles ends with Failure, not
    // VerifyMismatch. The log is then incomplete, and that must not be hidden behind a module's
    // result.
    if (reporter.logFailed())
        return s.fail({exitcode::Failure, "commission: the log " + o.logFile + " misses records",
                       QStringLiteral("copy the records from the screen")});
    // Only the failed count decides here; a stopped run changes the summary but not the exit code.
    if (summary.failed > 0) {
        s.noteFailure({exitcode::VerifyMismatch,
                       QStringLiteral("%1 module(s) failed").arg(summary.failed),
                       QStringLiteral("set them aside, or commission them again")});
        return exitcode::VerifyMismatch;
    }
    return exitcode::Ok;
}

} // namespace tkv::ctl
