// apply: make the modules on one port or several like a snapshot, every port at once.

#include "Commands.h"
#include "ExitCodes.h"
#include "Output.h"
#include "Reading.h"
#include "Scan.h"
#include "Snapshot.h"
#include "SnapshotFile.h"
#include "Values.h"

#include <QElapsedTimer>
#include <QIODevice>
#include <QJsonObject>
#include <QThread>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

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
    QStringList notices;
    QList<Failure> errors;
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

// Where a module answers: its station (0 for any) and its line.
struct Place
{
    int station = 0;
    LineSettings line;

    bool operator==(const Place &o) const
    {
        return station == o.station && line.baud == o.line.baud && line.parity == o.line.parity
            && line.stopBits == o.line.stopBits;
    }
    bool operator!=(const Place &o) const { return !(*this == o); }
    QString text() const
    {
        const QString at = QString::number(line.baud) + ' ' + scan::formatName(line);
        return station == rtu::BroadcastStation ? at
                                                : "station " + QString::number(station) + ", " + at;
    }
};

// place with reg, a setting that takes effect at the restart, at raw.
Place withSetting(Place place, const Register &reg, std::int32_t raw)
{
    switch (reg.address) {
    case catalogue::reg::Station:
        // Station 0 reaches the module whatever its address.
        if (place.station != rtu::BroadcastStation)
            place.station = raw;
        break;
    case catalogue::reg::Baud:
        if (const auto line = lineOfRegisters(raw, 0, 0))
            place.line.baud = line->baud;
        break;
    case catalogue::reg::StopBits:
        if (const auto line = lineOfRegisters(0, raw, 0))
            place.line.stopBits = line->stopBits;
        break;
    case catalogue::reg::Parity:
        if (const auto line = lineOfRegisters(0, 0, raw))
            place.line.parity = line->parity;
        break;
    default:
        break;
    }
    return place;
}

// How far the work on a port got, for the line that tells what a stopped apply left.
struct Progress
{
    enum class Restart { NotNeeded, NotSent, Unconfirmed, NotAnswering, Done };

    std::vector<SnapshotValue> writes; // in the order they go out
    std::size_t confirmed = 0; // the first writes, each answered as written
    bool started = false; // a write or the restart went out, or was about to
    Restart restart = Restart::NotNeeded;
    Place restartedAt; // where the module was looked for after its restart
};

QString keysOf(const std::vector<SnapshotValue> &values, std::size_t from, std::size_t to)
{
    QStringList keys;
    for (std::size_t i = from; i < to; ++i)
        keys << QString::fromUtf8(values[i].reg->key);
    return keys.join(QLatin1String(", "));
}

// "apply stopped part-way (written: offset, led; not confirmed: update_time; not written:
// station, baud, the restart)": what was written, what was sent without a valid reply (it may
// or may not have been taken), and what was not sent.
QString stoppedText(const Progress &p)
{
    using Restart = Progress::Restart;
    const std::size_t n = p.writes.size();
    const std::size_t unconfirmed = std::min(p.confirmed + 1, n);
    const bool writing = p.confirmed < n;
    QStringList parts, notConfirmed, notWritten;
    if (p.confirmed > 0)
        parts << "written: " + keysOf(p.writes, 0, p.confirmed);
    if (writing)
        notConfirmed << keysOf(p.writes, p.confirmed, unconfirmed);
    if (unconfirmed < n)
        notWritten << keysOf(p.writes, unconfirmed, n);
    switch (p.restart) {
    case Restart::NotNeeded:
        break;
    case Restart::NotSent:
        notWritten << QStringLiteral("the restart");
        break;
    case Restart::Unconfirmed:
        notConfirmed << QStringLiteral("the restart");
        break;
    case Restart::NotAnswering:
        parts << "restarted, no answer at " + p.restartedAt.text();
        break;
    case Restart::Done:
        parts << QStringLiteral("restarted");
        break;
    }
    if (!notConfirmed.isEmpty())
        parts << "not confirmed: " + notConfirmed.join(QLatin1String(", "));
    if (!notWritten.isEmpty())
        parts << "not written: " + notWritten.join(QLatin1String(", "));
    // Everything done but the reading back.
    if (!writing && (p.restart == Restart::NotNeeded || p.restart == Restart::Done))
        parts << QStringLiteral("not read back");
    return "apply stopped part-way (" + parts.join(QLatin1String("; ")) + ')';
}

// The work on one port, on a thread of its own with a serial library of its own.
class PortApply
{
public:
    PortApply(const Settings &settings, const Snapshot &snapshot, const LinkOpener &opener,
              const catalogue::Catalogue &catalogue, PortOutcome &outcome, QIODevice *log)
        : m_settings(settings)
        , m_snapshot(snapshot)
        , m_opener(opener)
        , m_catalogue(catalogue)
        , m_out(outcome)
    {
        m_settings.port = outcome.port;
        if (log)
            m_log.setDevice(log);
    }
    ~PortApply() { close(); }

    void run();

private:
    // A read that failed: its exchange and the keys it asked for.
    struct ReadFailure
    {
        Exchange exchange;
        QString keys;
    };

    bool open();
    void close();
    void fail(const QString &what, int code, const QString &fix = {});
    // "what: problem", with the exchange's code and fix.
    void failExchange(const QString &what, const Exchange &e);
    void failRead(const char *what, const ReadFailure &f);
    // Every readable parameter into values; the first read that failed, if one did.
    std::optional<ReadFailure> readAll(std::map<std::uint16_t, std::int32_t> &values);
    // The module's values before any write, found where an earlier apply that stopped
    // part-way may have left it; false (the fault given) when it answers nowhere.
    bool readModule(std::map<std::uint16_t, std::int32_t> &before);
    // Where an apply that stopped part-way leaves the module after its next restart (a power
    // cycle among them): the station and line given, then each setting that waits for the
    // restart taken in, in the order apply writes them.
    std::vector<Place> placesLeftBehind() const;
    // Looks for the module at the places left behind; true, settings and link moved there,
    // when it answers at one.
    bool findElsewhere();
    void moveTo(const Place &place);
    // The writes of the values that differ (every one with --all), settings that wait for the
    // restart last, and whether the restart is needed.
    void plan(const std::map<std::uint16_t, std::int32_t> &before);
    // False (the fault given) when the port is lent by the service and the snapshot changes the
    // station or line, which the port's section does not allow: then nothing is written.
    bool lentLineAllowed(const std::map<std::uint16_t, std::int32_t> &before);
    bool write(const SnapshotValue &v);
    // The planned writes, then the restart when planned; false (the fault given) at the first
    // that fails.
    bool writeAndRestart(const std::map<std::uint16_t, std::int32_t> &before);
    // The station and line the module takes at its restart.
    Place placeAfterRestart(const std::map<std::uint16_t, std::int32_t> &before) const;
    bool restart(const std::map<std::uint16_t, std::int32_t> &before);
    void check(const std::map<std::uint16_t, std::int32_t> &after);
    // For a run that stopped once a write or the restart was about to go: what it left, and how
    // to finish it, added to the failure that stopped it.
    void tellStopped();

    Settings m_settings;
    const Snapshot &m_snapshot;
    const LinkOpener &m_opener;
    const catalogue::Catalogue &m_catalogue;
    PortOutcome &m_out;
    QTextStream m_log;
    OpenedLink m_opened;
    Progress m_progress;
    // The lost line of the last failed exchange, if it was one.
    Loss m_lastLoss = Loss::None;
};

void PortApply::fail(const QString &what, int code, const QString &fix)
{
    m_out.errors.append({code, m_out.port + ": " + what, fix});
    m_out.code = exitcode::worst(m_out.code, code);
}

void PortApply::failExchange(const QString &what, const Exchange &e)
{
    fail(what + ": " + problemOf(e), exitCodeOf(e), fixOf(e));
    m_lastLoss = e.lost;
}

void PortApply::failRead(const char *what, const ReadFailure &f)
{
    failExchange(QLatin1String(what) + ": get " + f.keys, f.exchange);
}

bool PortApply::open()
{
    Failure failure;
    m_opened = openPort(m_opener, m_settings, m_settings.verbose ? &m_log : nullptr, failure);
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

std::optional<PortApply::ReadFailure>
PortApply::readAll(std::map<std::uint16_t, std::int32_t> &values)
{
    const auto station = std::uint8_t(m_settings.station);
    for (const auto &run : runsOf(readableParameters(m_catalogue))) {
        std::vector<Reading> readings;
        const Exchange e = readRun(*m_opened.link, station, run, readings);
        if (e.verdict != rtu::Verdict::Ok || e.lost != Loss::None) {
            QStringList keys;
            for (const Register *r : run)
                keys << QString::fromUtf8(r->key);
            return ReadFailure {e, keys.join(' ')};
        }
        for (const Reading &r : readings)
            values[r.reg->address] = *r.raw;
    }
    return std::nullopt;
}

bool PortApply::readModule(std::map<std::uint16_t, std::int32_t> &before)
{
    std::optional<ReadFailure> failure = readAll(before);
    // Only a module that gave nothing at all may be elsewhere; one that answers with an
    // exception is here.
    const bool elsewhere = failure && before.empty() && failure->exchange.lost == Loss::None
        && failure->exchange.verdict != rtu::Verdict::Exception;
    if (elsewhere && findElsewhere())
        failure = readAll(before);
    if (failure)
        failRead("reading the module", *failure);
    return !failure;
}

std::vector<Place> PortApply::placesLeftBehind() const
{
    std::vector<Place> places {{m_settings.station, m_settings.line}};
    for (const Check &c : m_out.checks) {
        if (!takesEffectAtRestart(*c.reg))
            continue;
        const Place next = withSetting(places.back(), *c.reg, c.expected);
        if (next != places.back())
            places.push_back(next);
    }
    return places;
}

void PortApply::moveTo(const Place &place)
{
    m_settings.station = place.station;
    m_settings.line = place.line;
    LinkOptions options = m_opened.link->options();
    options.line = place.line;
    m_opened.link->setOptions(options);
}

bool PortApply::findElsewhere()
{
    const std::vector<Place> places = placesLeftBehind();
    for (std::size_t i = 1; i < places.size(); ++i) {
        moveTo(places[i]);
        const Exchange e = m_opened.link->transact(
            rtu::readHoldingRequest(std::uint8_t(places[i].station), catalogue::reg::Station, 1));
        if (e.lost != Loss::None)
            break;
        if (e.verdict == rtu::Verdict::Ok) {
            m_out.notices << m_out.port + ": the module answers at " + places[i].text()
                    + ", where an apply that stopped part-way left it; going on there";
            return true;
        }
    }
    moveTo(places.front());
    return false;
}

bool PortApply::write(const SnapshotValue &v)
{
    const auto station = std::uint8_t(m_settings.station);
    const Exchange e = m_opened.link->transact(
        rtu::writeSingleRequest(station, v.reg->address, Register::toWord(v.raw)),
        station == rtu::BroadcastStation);
    if (e.verdict != rtu::Verdict::Ok || e.lost != Loss::None)
        failExchange("set " + QString::fromUtf8(v.reg->key), e);
    return e.verdict == rtu::Verdict::Ok && e.lost == Loss::None;
}

Place PortApply::placeAfterRestart(const std::map<std::uint16_t, std::int32_t> &before) const
{
    const auto valueAfter = [&](std::uint16_t address) {
        const SnapshotValue *v = m_snapshot.value(address);
        return v ? v->raw : before.at(address);
    };
    Place after;
    // A module that reads out a line setting it does not have is taken to keep its line.
    after.line
        = lineOfRegisters(valueAfter(catalogue::reg::Baud), valueAfter(catalogue::reg::StopBits),
                          valueAfter(catalogue::reg::Parity))
              .value_or(m_settings.line);
    // Station 0 reaches the module whatever its address, so it stays.
    after.station = m_settings.station == rtu::BroadcastStation
        ? rtu::BroadcastStation
        : valueAfter(catalogue::reg::Station);
    return after;
}

// Restarts the module and reopens the port at the line and station it restarts on; false (the
// fault given) when it does not answer there.
bool PortApply::restart(const std::map<std::uint16_t, std::int32_t> &before)
{
    using Restart = Progress::Restart;
    const auto station = std::uint8_t(m_settings.station);
    m_progress.restart = Restart::Unconfirmed;
    const Exchange e = m_opened.link->transact(
        rtu::writeSingleRequest(station, catalogue::reg::Restart, catalogue::RestartGuardWord),
        station == rtu::BroadcastStation);
    if (e.verdict != rtu::Verdict::Ok || e.lost != Loss::None) {
        failExchange(QStringLiteral("restart"), e);
        return false;
    }
    m_progress.restart = Restart::NotAnswering;
    m_progress.restartedAt = placeAfterRestart(before);
    close();
    m_settings.line = m_progress.restartedAt.line;
    m_settings.station = m_progress.restartedAt.station;
    if (!open())
        return false;
    QElapsedTimer waited;
    waited.start();
    const ByteArray probe
        = rtu::readHoldingRequest(std::uint8_t(m_settings.station), catalogue::reg::Station, 1);
    for (;;) {
        const Exchange p = m_opened.link->transact(probe);
        if (p.verdict == rtu::Verdict::Ok && p.lost == Loss::None) {
            m_progress.restart = Restart::Done;
            return true;
        }
        if (p.lost != Loss::None || waited.elapsed() >= RestartWaitMs) {
            failExchange(QStringLiteral("after the restart"), p);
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

void PortApply::tellStopped()
{
    if (!m_progress.started || m_out.errors.isEmpty())
        return;
    // The failure that stopped the run says what it left, and its fix how to finish.
    Failure &last = m_out.errors.last();
    last.says += "; " + stoppedText(m_progress);
    const QString finish = QStringLiteral("running the same apply again finishes it");
    if (m_lastLoss != Loss::None)
        last.fix = remedyOf(m_lastLoss) + "; " + finish;
    else
        last.fix = last.fix.isEmpty() ? finish : last.fix + "; then " + finish;
}

void PortApply::plan(const std::map<std::uint16_t, std::int32_t> &before)
{
    // Settings that wait for the restart go last, after everything that counts at once.
    bool restartNeeded = false;
    for (int late = 0; late < 2; ++late) {
        for (const Check &c : m_out.checks) {
            if (takesEffectAtRestart(*c.reg) != bool(late))
                continue;
            const bool differs = before.at(c.reg->address) != c.expected;
            if (differs || m_settings.all)
                m_progress.writes.push_back({c.reg, c.expected});
            restartNeeded = restartNeeded || (late && differs);
        }
    }
    // A module that answers elsewhere than where it restarts holds settings that wait for a
    // restart already (an apply stopped before its restart). A network port's line is its far
    // end's, so only its station counts.
    Place now {m_settings.station, m_settings.line};
    const Place after = placeAfterRestart(before);
    if (m_opened.link->lineSettingsFixed())
        now.line = after.line;
    restartNeeded = restartNeeded || now != after;
    if (restartNeeded && !m_settings.noRestart)
        m_progress.restart = Progress::Restart::NotSent;
}

bool PortApply::lentLineAllowed(const std::map<std::uint16_t, std::int32_t> &before)
{
    if (!m_opened.lent)
        return true;
    QStringList changing;
    for (const Check &c : m_out.checks) {
        if (before.at(c.reg->address) != c.expected)
            changing << QString::fromUtf8(c.reg->key);
    }
    const QString refusal = client::lineChangeRefusal(*m_opened.lent, changing);
    if (refusal.isEmpty())
        return true;
    fail(refusal, exitcode::Failure);
    return false;
}

bool PortApply::writeAndRestart(const std::map<std::uint16_t, std::int32_t> &before)
{
    for (const SnapshotValue &v : m_progress.writes) {
        m_progress.started = true;
        if (!write(v))
            return false;
        ++m_progress.confirmed;
    }
    if (m_progress.restart != Progress::Restart::NotSent)
        return true;
    m_progress.started = true;
    return restart(before);
}

void PortApply::run()
{
    for (const SnapshotValue &v : m_snapshot.values) {
        if (v.reg->writable)
            m_out.checks.push_back({v.reg, v.raw, std::nullopt, false});
    }
    std::map<std::uint16_t, std::int32_t> before;
    if (!open() || !readModule(before))
        return;
    if (!lentLineAllowed(before))
        return;
    plan(before);
    if (!writeAndRestart(before)) {
        tellStopped();
        return;
    }
    std::map<std::uint16_t, std::int32_t> after;
    if (const auto failure = readAll(after)) {
        failRead("reading back", *failure);
        tellStopped();
        return;
    }
    check(after);
}

// Each whole line written to it goes to put at once, so that what a run has done is on
// standard error even when the run is killed.
class LineSink final : public QIODevice
{
public:
    explicit LineSink(std::function<void(const QString &)> put)
        : m_put(std::move(put))
    {
        open(QIODevice::WriteOnly);
    }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 len) override
    {
        m_pending.append(data, len);
        for (qsizetype end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n')) {
            m_put(QString::fromUtf8(m_pending.left(end)));
            m_pending.remove(0, end + 1);
        }
        return len;
    }

private:
    std::function<void(const QString &)> m_put;
    QByteArray m_pending;
};

// Every port at once: a thread each, with its own serial library (the library serves the
// thread that made it). With --verbose each port's frames go to standard error as they come,
// line by line, after the port's name when there are several.
std::vector<PortOutcome> applyOnAll(Session &s, const Snapshot &snapshot)
{
    const QStringList &ports = s.settings().ports;
    std::vector<PortOutcome> outcomes(std::size_t(ports.size()));
    std::mutex errLock;
    const auto work = [&](qsizetype i) {
        PortOutcome &to = outcomes[std::size_t(i)];
        to.port = ports[i];
        const QString prefix = ports.size() > 1 ? ports[i] + ": " : QString();
        LineSink log([&s, &errLock, prefix](const QString &line) {
            const std::lock_guard<std::mutex> hold(errLock);
            s.err() << prefix << line << Qt::endl;
        });
        PortApply(s.settings(), snapshot, s.opener(), s.catalogue(), to,
                  s.settings().verbose ? &log : nullptr)
            .run();
    };
    if (ports.size() == 1) {
        work(0);
        return outcomes;
    }
    std::vector<std::unique_ptr<QThread>> threads;
    for (qsizetype i = 0; i < ports.size(); ++i) {
        threads.emplace_back(QThread::create(work, i));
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
        for (const QString &n : p.notices)
            s.error(n);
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
