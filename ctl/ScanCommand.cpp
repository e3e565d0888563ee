// scan: every port at once, each on a thread of its own with a serial library of its own (the
// library serves the thread that made it), the trials of each port one after the other.

#include "Commands.h"
#include "ExitCodes.h"
#include "Output.h"
#include "PortAccess.h"
#include "Scan.h"
#include "SystemSerialLibrary.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <numeric>

#include <unistd.h>

namespace tkv::ctl {

namespace {

using scan::Dubious;
using scan::Hit;
using scan::PortScan;

struct Target
{
    QString given; // as the user named it, or "COMn"
    QString device; // the device, links resolved
    int number = 0;
};

struct Result
{
    Target target;
    PortScan scan;
};

// A confirmed module: its port's result and the hit's index there, in the order confirmed.
struct Confirmed
{
    std::size_t result;
    std::size_t hit;
};

QString deviceOf(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

// The ports of --ports' items ("COM1-16", "/dev/ttyUSB0"), or every port of the table when
// items is null. Numbers of a range that the table has no device for are left out; a single one
// is an error.
std::optional<std::vector<Target>> targets(PortTable &table, const QStringList *items,
                                           QString &error)
{
    std::vector<Target> found;
    auto add = [&](const QString &given, int n) {
        for (const Target &t : found) {
            if (t.number == n)
                return;
        }
        found.push_back({given, deviceOf(table.devicePath(n)), n});
    };
    if (!items) {
        for (int n = PortTable::FirstPort; n <= PortTable::LastPort; ++n) {
            if (!table.devicePath(n).isEmpty())
                add(QStringLiteral("COM%1").arg(n), n);
        }
        return found;
    }
    static const QRegularExpression range(QStringLiteral("^com([0-9]{1,3})-(?:com)?([0-9]{1,3})$"),
                                          QRegularExpression::CaseInsensitiveOption);
    for (const QString &raw : *items) {
        const QString item = raw.trimmed();
        if (item.isEmpty()) {
            error = "--ports has an empty item in '" + items->join(',') + "'";
            return std::nullopt;
        }
        if (const auto m = range.match(item); m.hasMatch()) {
            const int first = m.captured(1).toInt();
            const int last = m.captured(2).toInt();
            if (first < PortTable::FirstPort || last > PortTable::LastPort || first > last) {
                error = "--ports: " + item + " is no range of COM1 to COM100";
                return std::nullopt;
            }
            for (int n = first; n <= last; ++n) {
                if (!table.devicePath(n).isEmpty())
                    add(QStringLiteral("COM%1").arg(n), n);
            }
            continue;
        }
        const int n = choosePort(table, item, error);
        if (!n)
            return std::nullopt;
        add(item, n);
    }
    return found;
}

// -p's port alone, as the other commands take it (a COM number, a path, a network port).
std::optional<std::vector<Target>> onePort(PortTable &table, const QString &port, QString &error)
{
    const int n = choosePort(table, port, error);
    if (!n)
        return std::nullopt;
    return std::vector<Target> {{port, deviceOf(table.devicePath(n)), n}};
}

// The plan from the command's options; nothing with a reason in error.
std::optional<scan::Plan> planOf(const Settings &s, QString &error)
{
    scan::Plan plan = scan::defaultPlan();
    if (s.scanRates) {
        const auto rates = scan::parseRates(*s.scanRates, error);
        if (!rates)
            return std::nullopt;
        plan.rates = *rates;
    }
    if (s.scanFormats) {
        const auto formats = scan::parseFormats(*s.scanFormats, error);
        if (!formats)
            return std::nullopt;
        plan.formats = *formats;
    }
    if (s.scanStations) {
        const auto stations = scan::parseStations(*s.scanStations, error);
        if (!stations)
            return std::nullopt;
        plan.stations = *stations;
    }
    plan.marginMs = s.marginMs.value_or(ScanMarginMs);
    plan.all = s.all;
    plan.timeoutMs = s.timeoutMs;
    return plan;
}

std::int64_t steadyMicros()
{
    static QElapsedTimer timer;
    static std::once_flag started;
    std::call_once(started, [] { timer.start(); });
    return timer.nsecsElapsed() / 1000;
}

// "[#########...........]  120/704 trials  1.2 s", over itself.
void showProgress(QTextStream &err, int done, int total, double seconds)
{
    constexpr int Width = 30;
    const int filled = total > 0 ? done * Width / total : Width;
    err << '\r' << '[' << QString(filled, '#') << QString(Width - filled, '.') << "]  " << done
        << '/' << total << " trials  " << QString::number(seconds, 'f', 1) << " s" << Qt::flush;
}

// True when t is a network port whose rate, parity and stop bits are its far end's (raw TCP, a
// Modbus TCP gateway): every rate would seem to answer there.
bool fixedLine(const PortTable &table, const Target &t)
{
    const PortKind kind = table.kind(t.number);
    return kind == PortKind::RawTcp || kind == PortKind::ModbusTcp;
}

// The trials of a port the service lends: its line alone, once for each station that trials
// tries, in their order (the service's line is its own to set, whatever the plan's rates).
std::vector<scan::Trial> trialsAt(const std::vector<scan::Trial> &trials, const LineSettings &line)
{
    std::vector<scan::Trial> at;
    for (const scan::Trial &t : trials) {
        const bool tried = std::any_of(
            at.begin(), at.end(), [&t](const scan::Trial &a) { return a.station == t.station; });
        if (!tried)
            at.push_back({line, t.station});
    }
    return at;
}

// Every target at once. With progress, a bar on err while they run.
// fixedTrials: those of a port whose line settings are its far end's.
std::vector<Result> runAll(const PortTable &table, const std::vector<Target> &ports,
                           const std::vector<scan::Trial> &trials,
                           const std::vector<scan::Trial> &fixedTrials, const scan::Plan &plan,
                           QTextStream *progress, std::vector<Confirmed> &confirmed)
{
    std::vector<Result> results(ports.size());
    std::mutex confirming;
    std::atomic<bool> stop {false};
    std::atomic<int> done {0};
    std::vector<std::unique_ptr<QThread>> threads;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        results[i].target = ports[i];
        Result *result = &results[i];
        threads.emplace_back(QThread::create([&, result, i] {
            SerialLibraryOptions options;
            options.log = [](const QString &) {};
            const client::PortLibrary made = client::portLibrary(table, ports[i].number, options);
            SerialLibrary *library = made.library.get();
            scan::PortControl control;
            std::size_t hits = 0;
            control.stopRequested = [&] { return stop.load(); };
            control.trialDone = [&] { ++done; };
            control.found = [&](const Hit &) {
                const std::lock_guard<std::mutex> lock(confirming);
                confirmed.push_back({i, hits++});
                if (!plan.all)
                    stop = true;
            };
            const int number = result->target.number;
            // A port the service lends is tried at the service's line alone.
            const std::vector<scan::Trial> lentTrials
                = made.lent ? trialsAt(trials, client::lineOf(*made.lent)) : trials;
            const std::vector<scan::Trial> &mine
                = library->lineSettingsFixed(number) ? fixedTrials : lentTrials;
            result->scan = scan::scanPort(*library, number, mine, plan, steadyMicros, control);
        }));
        threads.back()->start();
    }
    const std::int64_t start = steadyMicros();
    int total = 0;
    for (const Target &t : ports)
        total += int(fixedLine(table, t) ? fixedTrials.size() : trials.size());
    for (auto &thread : threads) {
        while (!thread->wait(QDeadlineTimer(100))) {
            if (progress)
                showProgress(*progress, done, total, double(steadyMicros() - start) / 1e6);
        }
    }
    if (progress)
        *progress << '\r' << QString(60, ' ') << '\r' << Qt::flush;
    return results;
}

QJsonObject hitJson(const Target &t, const Hit &h)
{
    return QJsonObject {{"port", t.given},
                        {"device", t.device},
                        {"rate", h.trial.line.baud},
                        {"format", scan::formatName(h.trial.line)},
                        {"station", h.station},
                        {"id", int(h.id)},
                        {"round_trip_ms", std::round(h.roundTripMs * 10) / 10}};
}

QString hex(const ByteArray &bytes)
{
    return QString::fromStdString(GetHEXString(bytes));
}

QString dubiousText(const Dubious &d)
{
    return "at " + scan::trialText(d.trial) + ": " + d.suggests;
}

void print(Session &s, const std::vector<Result> &results,
           const std::vector<std::pair<const Target *, const Hit *>> &hits)
{
    const Settings &settings = s.settings();
    std::vector<std::pair<const Target *, const Dubious *>> dubious;
    for (const Result &r : results) {
        if (r.scan.hits.empty() && r.scan.dubious)
            dubious.push_back({&r.target, &*r.scan.dubious});
    }
    if (settings.json) {
        QJsonArray hitArray;
        for (const auto &[t, h] : hits)
            hitArray.append(hitJson(*t, *h));
        QJsonArray dubiousArray;
        for (const auto &[t, d] : dubious)
            dubiousArray.append(QJsonObject {
                {"port", t->given}, {"bytes", hex(d->bytes)}, {"suggests", dubiousText(*d)}});
        s.setJsonResult(QJsonObject {{"hits", hitArray}, {"dubious", dubiousArray}});
        return;
    }
    if (settings.csv) {
        printCsvRow(s.out(),
                    {"result", "port", "device", "rate", "format", "station", "id", "round_trip_ms",
                     "bytes", "suggests"});
        for (const auto &[t, h] : hits)
            printCsvRow(s.out(),
                        {"hit",
                         t->given,
                         t->device,
                         QString::number(h->trial.line.baud),
                         scan::formatName(h->trial.line),
                         QString::number(h->station),
                         QString::number(h->id),
                         QString::number(h->roundTripMs, 'f', 1),
                         {},
                         {}});
        for (const auto &[t, d] : dubious)
            printCsvRow(s.out(),
                        {"dubious",
                         t->given,
                         t->device,
                         QString::number(d->trial.line.baud),
                         scan::formatName(d->trial.line),
                         QString::number(d->trial.station),
                         {},
                         {},
                         hex(d->bytes),
                         d->suggests});
        return;
    }
    if (settings.quiet) {
        // The bare values: one module a line, its dubious ports told on standard error.
        for (const auto &[t, h] : hits)
            s.out() << t->given << ' ' << h->trial.line.baud << ' '
                    << scan::formatName(h->trial.line) << ' ' << h->station << ' ' << h->id << '\n';
        for (const auto &[t, d] : dubious)
            s.error("dubious: " + t->given + " (" + t->device + ") " + dubiousText(*d)
                    + "; bytes: " + hex(d->bytes));
        return;
    }
    if (!hits.empty()) {
        QList<QStringList> rows {
            {"PORT", "DEVICE", "RATE", "FORMAT", "STATION", "ID", "ROUND TRIP"}};
        for (const auto &[t, h] : hits)
            rows.append({t->given, t->device, QString::number(h->trial.line.baud),
                         scan::formatName(h->trial.line), QString::number(h->station),
                         QString::number(h->id), QString::number(h->roundTripMs, 'f', 1) + " ms"});
        QList<qsizetype> widths(rows.front().size(), 0);
        for (const QStringList &row : rows) {
            for (qsizetype c = 0; c < row.size(); ++c)
                widths[c] = std::max(widths[c], row[c].size());
        }
        for (const QStringList &row : rows) {
            QString line;
            for (qsizetype c = 0; c < row.size(); ++c)
                line += c + 1 < row.size() ? row[c].leftJustified(widths[c] + 2) : row[c];
            s.out() << line << '\n';
        }
    }
    for (const auto &[t, d] : dubious)
        s.out() << "dubious: " << t->given << " (" << t->device << ") " << dubiousText(*d)
                << "; bytes: " << hex(d->bytes) << '\n';
}

} // namespace

int runScan(Session &s)
{
    const Settings &settings = s.settings();
    if (!settings.arguments.isEmpty())
        return s.usageError(QStringLiteral("scan takes no arguments, only options"));
    QString error;
    const auto plan = planOf(settings, error);
    // --ports: its list; -p: that port alone; neither: every port of the table.
    const bool one = !settings.port.isEmpty();
    const QStringList items = settings.scanPorts ? settings.scanPorts->split(',')
        : one                                    ? QStringList {settings.port}
                                                 : QStringList();
    // Paths alone need no number of the window's table, which spares the listing of the
    // system's serial devices.
    const bool pathsOnly = !items.isEmpty()
        && std::all_of(items.cbegin(), items.cend(),
                       [](const QString &item) { return item.contains('/'); });
    PortTable table = pathsOnly ? PortTable() : windowPortTable();
    const auto ports = !plan ? std::nullopt
        : settings.scanPorts ? targets(table, &items, error)
        : one                ? onePort(table, settings.port, error)
                             : targets(table, nullptr, error);
    if (!ports)
        return s.usageError(error);
    // Each option's own value first, then whether they go together.
    if (one && settings.scanPorts)
        return s.usageError(QStringLiteral("scan takes -p PORT or --ports LIST, not both"));
    if (ports->empty())
        return s.fail({exitcode::NoReply,
                       QStringLiteral("no serial ports to scan (see tkv40ctl ports)"),
                       {}});
    const std::vector<scan::Trial> trials = scan::planTrials(*plan);
    // A fixed line answers at whatever rate: its trials are the stations at the line given
    // (-b, --parity, --stop-bits), which the module behind it must match.
    std::vector<scan::Trial> fixedTrials;
    for (const int station : plan->stations)
        fixedTrials.push_back({settings.line, station});
    for (const Target &t : *ports) {
        if (fixedLine(table, t))
            s.error(t.given + ": the line settings are the "
                    + (table.kind(t.number) == PortKind::ModbusTcp
                           ? QStringLiteral("gateway's")
                           : QStringLiteral("device server's"))
                    + "; the scan tries its stations (--stations), not rates, at "
                    + QString::number(settings.line.baud) + ' ' + scan::formatName(settings.line)
                    + " (-b, --parity, --stop-bits)");
    }
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    std::vector<Confirmed> confirmed;
    const std::vector<Result> results = runAll(table, *ports, trials, fixedTrials, *plan,
                                               terminal ? &s.err() : nullptr, confirmed);

    // Without --all only the first module confirmed counts, whichever port it was on.
    std::vector<std::pair<const Target *, const Hit *>> hits;
    for (const Confirmed &c : confirmed) {
        if (!plan->all && !hits.empty())
            break;
        const Result &r = results[c.result];
        hits.push_back({&r.target, &r.scan.hits[c.hit]});
    }
    int opened = 0;
    for (const Result &r : results) {
        if (r.scan.openResult == 0) {
            ++opened;
            continue;
        }
        const PortReport report = diagnoseHere(r.target.device, openResultOf(r.scan.openResult));
        s.fail({exitcode::CannotOpen,
                r.target.given + " (" + r.target.device + "): not scanned: " + report.problem,
                report.fix});
    }
    if (settings.verbose) {
        // What each port's trials waited for, beside the time they took.
        for (const Result &r : results)
            s.err() << "scan: " << r.target.given << ": " << r.scan.trialsRun << " trials, "
                    << QString::number(r.scan.waitedMs, 'f', 0) << " ms of reply waits" << Qt::endl;
    }
    print(s, results, hits);
    if (!hits.empty())
        return exitcode::Ok;
    if (!opened)
        return exitcode::CannotOpen;
    const Failure none {
        exitcode::NoReply,
        QStringLiteral("no module found on %1 port(s), %2 trial(s) in all")
            .arg(ports->size())
            .arg(std::accumulate(results.begin(), results.end(), 0,
                                 [](int n, const Result &r) { return n + r.scan.trialsRun; })),
        "widen the scan with --rates all --formats all, or check the line with tkv40ctl doctor "
            + (ports->size() == 1 ? shellWord(ports->front().given) : QStringLiteral("PORT"))};
    // The table and the rows tell the dubious ports; the line is for people.
    if (settings.json || settings.csv)
        s.noteFailure(none);
    else
        s.fail(none);
    return exitcode::NoReply;
}

} // namespace tkv::ctl
