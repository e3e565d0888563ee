// apply: make the modules on one port or several like a snapshot, every port at once.

#include "Commands.h"
#include "ExitCodes.h"
#include "Output.h"
#include "Reading.h"
#include "Snapshot.h"
#include "SnapshotFile.h"
#include "Values.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QThread>

#include <map>
#include <memory>

namespace tkv::ctl {

namespace {

using catalogue::Register;

// How long a restarted module may take to answer again: it is deaf for about half a second,
// and a USB adapter's first reply after a reopen may lag behind.
constexpr int RestartWaitMs = 5000;

struct Check
{
    const Register *reg;
    std::int32_t expected;
    std::optional<std::int32_t> read;
    bool pass = false;
};

// What one port's work gave, kept until every port is done so that the blocks come out whole
// and in the order of the -p options.
struct PortOutcome
{
    QString port;
    int code = exitcode::Ok;
    QList<Failure> errors;
    QString log; // the frames with --verbose
    // Over every link the port had (the restart opens it again): requests sent, and whether
    // any got a reply.
    int transactions = 0;
    bool heard = false;
    std::vector<Check> checks;
};

// Station, rate, stop bits and parity take effect at the module's restart.
bool takesEffectAtRestart(const Register &r)
{
    return r.address == catalogue::reg::Station || r.address == catalogue::reg::Baud
        || r.address == catalogue::reg::StopBits || r.address == catalogue::reg::Parity;
}

// The work on one port, on a thread of its own with a serial library of its own.
class PortApply
{
public:
    PortApply(const Settings &settings, const Snapshot &snapshot, const LinkOpener &opener,
              const catalogue::Catalogue &catalogue, PortOutcome &outcome)
        : m_settings(settings)
        , m_snapshot(snapshot)
        , m_opener(opener)
        , m_catalogue(catalogue)
        , m_out(outcome)
        , m_log(&outcome.log)
    {
        m_settings.port = outcome.port;
    }
    ~PortApply() { close(); }

    void run();

private:
    bool open();
    void close();
    void fail(const QString &what, int code, const QString &fix = {});
    // Every readable parameter into values; false (the fault given) when a read fails.
    bool readAll(std::map<std::uint16_t, std::int32_t> &values, const char *what);
    bool write(const SnapshotValue &v);
    bool restart(const std::map<std::uint16_t, std::int32_t> &before);
    void check(const std::map<std::uint16_t, std::int32_t> &after);

    Settings m_settings;
    const Snapshot &m_snapshot;
    const LinkOpener &m_opener;
    const catalogue::Catalogue &m_catalogue;
    PortOutcome &m_out;
    QTextStream m_log;
    OpenedLink m_opened;
};

void PortApply::fail(const QString &what, int code, const QString &fix)
{
    m_out.errors.append({code, m_out.port + ": " + what, fix});
    m_out.code = exitcode::worst(m_out.code, code);
}

bool PortApply::open()
{
    Failure failure;
    m_opened = m_opener(m_settings, m_settings.verbose ? &m_log : nullptr, failure);
    if (!m_opened.link)
        fail(failure.says, failure.exit, failure.fix);
    return m_opened.link != nullptr;
}

void PortApply::close()
{
    if (m_opened.link) {
        m_out.transactions += m_opened.link->transactions();
        m_out.heard = m_out.heard || m_opened.link->heard();
    }
    // The link closes its port on the library, so it goes first.
    m_opened.link.reset();
    m_opened.library.reset();
}

bool PortApply::readAll(std::map<std::uint16_t, std::int32_t> &values, const char *what)
{
    const auto station = std::uint8_t(m_settings.station);
    for (const auto &run : runsOf(readableParameters(m_catalogue))) {
        std::vector<Reading> readings;
        const Exchange e = readRun(*m_opened.link, station, run, readings);
        if (e.verdict != rtu::Verdict::Ok) {
            QStringList keys;
            for (const Register *r : run)
                keys << QString::fromUtf8(r->key);
            fail(QLatin1String(what) + ": get " + keys.join(' ') + ": " + problemOf(e),
                 exitCodeOf(e.verdict));
            return false;
        }
        for (const Reading &r : readings)
            values[r.reg->address] = *r.raw;
    }
    return true;
}

bool PortApply::write(const SnapshotValue &v)
{
    const auto station = std::uint8_t(m_settings.station);
    const Exchange e = m_opened.link->transact(
        rtu::writeSingleRequest(station, v.reg->address, Register::toWord(v.raw)),
        station == rtu::BroadcastStation);
    if (e.verdict != rtu::Verdict::Ok)
        fail("set " + QString::fromUtf8(v.reg->key) + ": " + problemOf(e), exitCodeOf(e.verdict));
    return e.verdict == rtu::Verdict::Ok;
}

// Restarts the module and reopens the port at the line and station it restarts on; false (the
// fault given) when it does not answer there.
bool PortApply::restart(const std::map<std::uint16_t, std::int32_t> &before)
{
    const auto station = std::uint8_t(m_settings.station);
    const Exchange e = m_opened.link->transact(
        rtu::writeSingleRequest(station, catalogue::reg::Restart, catalogue::RestartGuardWord),
        station == rtu::BroadcastStation);
    if (e.verdict != rtu::Verdict::Ok) {
        fail("restart: " + problemOf(e), exitCodeOf(e.verdict));
        return false;
    }
    const auto valueAfter = [&](std::uint16_t address) {
        const SnapshotValue *v = m_snapshot.value(address);
        return v ? v->raw : before.at(address);
    };
    close();
    m_settings.line
        = *lineOfRegisters(valueAfter(catalogue::reg::Baud), valueAfter(catalogue::reg::StopBits),
                           valueAfter(catalogue::reg::Parity));
    // Station 0 reaches the module whatever its address, so it stays.
    if (m_settings.station != rtu::BroadcastStation)
        m_settings.station = valueAfter(catalogue::reg::Station);
    if (!open())
        return false;
    QElapsedTimer waited;
    waited.start();
    const ByteArray probe
        = rtu::readHoldingRequest(std::uint8_t(m_settings.station), catalogue::reg::Station, 1);
    for (;;) {
        const Exchange p = m_opened.link->transact(probe);
        if (p.verdict == rtu::Verdict::Ok)
            return true;
        if (waited.elapsed() >= RestartWaitMs) {
            fail("after the restart: " + problemOf(p), exitCodeOf(p.verdict));
            return false;
        }
    }
}

void PortApply::check(const std::map<std::uint16_t, std::int32_t> &after)
{
    for (Check &c : m_out.checks) {
        const auto it = after.find(c.reg->address);
        if (it == after.end())
            continue;
        c.read = it->second;
        c.pass = c.read == c.expected;
        if (!c.pass)
            fail(QString::fromUtf8(c.reg->key) + ": expected " + humanValue(*c.reg, c.expected)
                     + ", read " + humanValue(*c.reg, *c.read),
                 exitcode::VerifyMismatch);
    }
}

void PortApply::run()
{
    for (const SnapshotValue &v : m_snapshot.values) {
        if (v.reg->writable)
            m_out.checks.push_back({v.reg, v.raw, std::nullopt, false});
    }
    std::map<std::uint16_t, std::int32_t> before;
    if (!open() || !readAll(before, "reading the module"))
        return;
    // Settings that wait for the restart go last, after everything that counts at once.
    std::vector<SnapshotValue> writes;
    bool restartNeeded = false;
    for (int late = 0; late < 2; ++late) {
        for (const Check &c : m_out.checks) {
            if (takesEffectAtRestart(*c.reg) != bool(late))
                continue;
            const bool differs = before.at(c.reg->address) != c.expected;
            if (differs || m_settings.all)
                writes.push_back({c.reg, c.expected});
            restartNeeded = restartNeeded || (late && differs);
        }
    }
    for (const SnapshotValue &v : writes) {
        if (!write(v))
            return;
    }
    if (restartNeeded && !m_settings.noRestart && !restart(before))
        return;
    std::map<std::uint16_t, std::int32_t> after;
    if (readAll(after, "reading back"))
        check(after);
}

PortOutcome applyOn(const QString &port, const Settings &settings, const Snapshot &snapshot,
                    const LinkOpener &opener, const catalogue::Catalogue &catalogue)
{
    PortOutcome outcome;
    outcome.port = port;
    PortApply(settings, snapshot, opener, catalogue, outcome).run();
    return outcome;
}

// Every port at once: a thread each, with its own serial library (the library serves the
// thread that made it).
std::vector<PortOutcome> applyOnAll(Session &s, const Snapshot &snapshot)
{
    const QStringList &ports = s.settings().ports;
    std::vector<PortOutcome> outcomes(std::size_t(ports.size()));
    if (ports.size() == 1) {
        outcomes[0] = applyOn(ports[0], s.settings(), snapshot, s.opener(), s.catalogue());
        return outcomes;
    }
    std::vector<std::unique_ptr<QThread>> threads;
    for (qsizetype i = 0; i < ports.size(); ++i) {
        PortOutcome *to = &outcomes[std::size_t(i)];
        threads.emplace_back(QThread::create([&s, &snapshot, port = ports[i], to] {
            *to = applyOn(port, s.settings(), snapshot, s.opener(), s.catalogue());
        }));
        threads.back()->start();
    }
    for (auto &t : threads)
        t->wait();
    return outcomes;
}

QString checkText(const Check &c)
{
    if (c.pass)
        return "PASS " + humanValue(*c.reg, c.expected);
    return "FAIL expected " + humanValue(*c.reg, c.expected) + ", "
        + (c.read ? "read " + humanValue(*c.reg, *c.read) : QStringLiteral("not read"));
}

void printOutcomes(Session &s, const std::vector<PortOutcome> &outcomes)
{
    const Settings &o = s.settings();
    if (o.json) {
        QJsonObject all;
        for (const PortOutcome &p : outcomes) {
            QJsonObject port;
            for (const Check &c : p.checks)
                port[QString::fromUtf8(c.reg->key)]
                    = QJsonObject {{"expected", jsonValue(*c.reg, c.expected)},
                                   {"read", c.read ? jsonValue(*c.reg, *c.read) : QJsonValue()},
                                   {"pass", c.pass}};
            all[p.port] = port;
        }
        s.setJsonResult(all);
    } else if (o.csv) {
        printCsvRow(s.out(), {"port", "key", "expected", "read", "pass"});
        for (const PortOutcome &p : outcomes) {
            for (const Check &c : p.checks)
                printCsvRow(s.out(),
                            {p.port, QString::fromUtf8(c.reg->key), plainValue(*c.reg, c.expected),
                             c.read ? plainValue(*c.reg, *c.read) : QString(),
                             c.pass ? "true" : "false"});
        }
    } else if (!o.quiet) {
        for (const PortOutcome &p : outcomes) {
            s.out() << p.port << ":\n";
            HumanTable table;
            for (const Check &c : p.checks)
                table.add("  " + QString::fromUtf8(c.reg->key), checkText(c));
            table.print(s.out());
        }
    }
}

// The snapshot in path, read and checked whole; empty with the usage error given.
SnapshotParse snapshotOfFile(Session &s, const QString &path)
{
    const SnapshotFileRead read = readSnapshotFile(path);
    if (!read.bytes) {
        s.usageError("apply: cannot read " + path + ": " + read.reason + "; nothing sent");
        return {};
    }
    SnapshotParse parsed = parseSnapshot(*read.bytes, s.catalogue());
    if (!parsed.snapshot)
        s.usageError("apply: " + path + ": " + parsed.error + "; nothing sent");
    return parsed;
}

} // namespace

int runApply(Session &s)
{
    const QStringList &args = s.settings().arguments;
    if (args.size() != 1) {
        return s.usageError(QStringLiteral("apply takes one snapshot file"));
    }
    if (s.settings().ports.isEmpty()) {
        return s.usageError(
            QStringLiteral("apply needs a port: -p PORT, once per module, from tkv40ctl ports"));
    }
    const SnapshotParse parsed = snapshotOfFile(s, args[0]);
    if (!parsed.snapshot)
        return exitcode::Usage;
    const std::vector<PortOutcome> outcomes = applyOnAll(s, *parsed.snapshot);
    int code = exitcode::Ok;
    for (const PortOutcome &p : outcomes) {
        if (s.settings().verbose)
            s.err() << p.log;
        for (const Failure &e : p.errors)
            s.fail(e);
        if (p.transactions > 0 && !p.heard)
            s.noteSilentPort(p.port);
        code = exitcode::worst(code, p.code);
    }
    printOutcomes(s, outcomes);
    return code;
}

} // namespace tkv::ctl
