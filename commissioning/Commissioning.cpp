/*
 * Takes modules one at a time from being plugged in to a recorded PASS or FAIL against a plan.
 * run() repeats step(), which ends once the plan is done or a stop is requested, and otherwise
 * scans for a module or waits for the last one to be unplugged. A lone module goes through
 * commission(): choose its station, read it, write what differs, restart it if needed, find it
 * again and record what it then holds. The passed, failed and taken-station collections carry each
 * outcome over to the choice of later stations and to the summary.
 */
#include "Commissioning.h"

namespace tkv::commissioning {

namespace {

namespace reg = catalogue::reg;
using catalogue::ModuleLine;

// Station, rate, stop bits and parity take effect at the module's restart.
bool takesEffectAtRestart(std::uint16_t address)
{
    return address == reg::Station || address == reg::Baud || address == reg::StopBits
        || address == reg::Parity;
}

// The caller's fallback decides what a missing register means: commission() passes the wanted
// value, so that it counts as no change, while record() passes a different one, so that it counts
// as a failure.
std::int32_t valueOr(const Values &values, std::uint16_t address, std::int32_t otherwise)
{
    const auto it = values.find(address);
    return it == values.end() ? otherwise : it->second;
}

QString moduleText(const Found &m, const QString &tag)
{
    return idText(m.id) + (tag.isEmpty() ? QString() : " (" + tag + ")");
}

QString whereText(const Found &m)
{
    return QString::fromStdString(catalogue::lineName(m.line).value_or("?")) + ", station "
        + QString::number(m.station);
}

} // namespace

QString summaryText(const Summary &s)
{
    return QString::number(s.done) + " of " + QString::number(s.total) + " done, "
        + QString::number(s.failed) + " failed";
}

Commissioning::Commissioning(const Options &options, Bench &bench, Reporter &reporter,
                             const catalogue::Catalogue &catalogue)
    : m_options(options)
    , m_bench(bench)
    , m_reporter(reporter)
    , m_catalogue(catalogue)
{
    // The last record of an ID counts: a PASS that a later FAIL followed is no PASS.
    std::map<std::uint16_t, const LoggedResult *> last;
    // Later records overwrite earlier ones, so the log must be in the order of time. After a PASS
    // at station 5 and then a FAIL of the same ID, the ID is not passed and its record does not
    // hold station 5.
    for (const LoggedResult &r : m_options.log)
        last[r.id] = &r;
    for (const auto &[id, r] : last) {
        if (!r->pass)
            continue;
        m_passedBefore.insert(id);
        if (r->station)
            m_stationsTaken.insert(*r->station);
    }
}

Summary Commissioning::summary() const
{
    Summary s;
    s.total = m_options.plan.size();
    s.failed = int(m_failed.size());
    s.stopped = m_state == State::Ended && m_bench.stopRequested();
    const Plan &plan = m_options.plan;
    if (plan.assigns()) {
        // A plan that assigns stations has no rows to tick off, so progress is the number of its
        // stations in use. With a plan of 10-12 and passes at 9 and 11, one is done: station 9
        // lies outside the range.
        for (const int station : m_stationsTaken)
            s.done += station >= plan.first && station <= plan.last ? 1 : 0;
        return s;
    }
    for (const PlanRow &row : plan.rows)
        s.done += rowDone(row.id) ? 1 : 0;
    return s;
}

bool Commissioning::rowDone(std::uint16_t id) const
{
    // A failure in this run outweighs a PASS from the log, but a pass in this run settles it:
    // record() keeps an ID in only one of m_passed and m_failed.
    return m_passed.count(id) || (m_passedBefore.count(id) && !m_failed.count(id));
}

Summary Commissioning::run()
{
    m_reporter.progress(summaryText(summary()));
    while (step()) { }
    const Summary s = summary();
    m_reporter.say((s.stopped ? "stopped: " : "") + summaryText(s));
    return s;
}

bool Commissioning::step()
{
    // Tested before the state's work, so nothing more is scanned or probed once the plan is done,
    // not even to wait for the last module to be unplugged. The stop request is read here between
    // steps; commission() does not ask for it.
    if (m_state != State::Ended) {
        const Summary s = summary();
        if (s.done >= s.total) {
            m_reporter.say("every module of the plan is done");
            m_state = State::Ended;
        } else if (m_bench.stopRequested()) {
            m_state = State::Ended;
        }
    }
    switch (m_state) {
    case State::Looking:
        look();
        break;
    case State::WaitingGone:
        waitGone();
        break;
    // Not met here in practice: look() enters this state and calls commission() at once, and each
    // way out of that, through leave() or record(), sets WaitingGone.
    case State::Commissioning:
    case State::Ended:
        break;
    }
    return m_state != State::Ended;
}

void Commissioning::look()
{
    const ScanResult scan = m_bench.scan();
    if (scan.several || scan.found.size() > 1) {
        // Said once for each spell of several modules, not at every scan; the first scan that
        // finds one or none arms the message again.
        if (!m_toldSeveral)
            m_reporter.say("several modules answer at once: plug in one at a time", true);
        m_toldSeveral = true;
        m_bench.pause(ScanPauseMs);
        return;
    }
    m_toldSeveral = false;
    if (scan.found.empty()) {
        m_bench.pause(ScanPauseMs);
        return;
    }
    m_state = State::Commissioning;
    commission(scan.found.front());
}

void Commissioning::waitGone()
{
    const std::optional<std::uint16_t> id = m_bench.probe(m_current.line, m_current.station);
    // No answer compares unequal to any ID, so silence and the answer of another module both count
    // as gone.
    if (id == m_current.id) {
        m_bench.pause(GonePauseMs);
        return;
    }
    m_reporter.say("plug in the next module");
    m_state = State::Looking;
}

void Commissioning::leave(const Found &module, const QString &why)
{
    m_reporter.say(why + ": left as it is; unplug the module");
    m_current = module;
    m_state = State::WaitingGone;
}

// Gives the station for this module, or nothing after leave() has already told the user why and
// set the next state; the caller then just returns. The tag is filled in for the caller's messages
// and record.
std::optional<int> Commissioning::stationFor(const Found &module, QString &tag)
{
    const Plan &plan = m_options.plan;
    const PlanRow *row = plan.rowFor(module.id);
    if (!plan.assigns() && !row) {
        leave(module, idText(module.id) + " is in no row of the plan");
        return std::nullopt;
    }
    tag = row ? row->tag : QString();
    const QString name = moduleText(module, tag);
    if (m_passed.count(module.id) && !m_options.again) {
        leave(module, name + " is done already in this run");
        return std::nullopt;
    }
    if (m_passedBefore.count(module.id) && !m_failed.count(module.id) && !m_options.again) {
        leave(module, name + " has a PASS record in the log already (--again commissions it anew)");
        return std::nullopt;
    }
    if (row)
        return row->station;
    // A module that failed in this run gets the same station at its next try, so plugging it in
    // again does not use up another one.
    if (const auto failed = m_failed.find(module.id); failed != m_failed.end())
        return failed->second;
    // The lowest station that is neither taken nor held for a failed module: in 10-12, with 10
    // taken and 11 held, the next module gets 12.
    for (int station = plan.first; station <= plan.last; ++station) {
        bool taken = m_stationsTaken.count(station) > 0;
        for (const auto &[id, s] : m_failed)
            taken = taken || s == station;
        if (!taken)
            return station;
    }
    leave(module,
          "no station of " + QString::number(plan.first) + "-" + QString::number(plan.last)
              + " is left for " + name);
    return std::nullopt;
}

Values Commissioning::expected(int station) const
{
    Values wanted;
    for (const auto &[address, raw] : m_options.golden) {
        const catalogue::Register *row = m_catalogue.byAddress(address);
        // Golden values of read-only registers and commands are dropped: the first cannot be
        // written, and a command such as the restart is not a setting to read back and compare.
        if (row && row->writable && !row->isCommand)
            wanted[address] = raw;
    }
    // Set after the loop so that it replaces a station among the golden values, which would
    // otherwise give every module the same one.
    wanted[reg::Station] = station;
    return wanted;
}

bool Commissioning::writeAll(const Found &at, const Values &before, const Values &wanted,
                             std::string &why)
{
    // Registers that act at once go first, those that wait for the restart last. If one of the
    // first fails, the station and line settings are still untouched, and the module would come
    // back where it was found.
    for (const bool late : {false, true}) {
        for (const auto &[address, raw] : wanted) {
            if (takesEffectAtRestart(address) != late)
                continue;
            // Only differences are written, so a module that already matches gets no write at all.
            const auto had = before.find(address);
            if (had != before.end() && had->second == raw)
                continue;
            if (!m_bench.write(at.line, at.station, address, catalogue::Register::toWord(raw),
                               why)) {
                const catalogue::Register *row = m_catalogue.byAddress(address);
                why = "set " + std::string(row ? row->key : "?") + ": " + why;
                return false;
            }
        }
    }
    return true;
}

std::optional<Found> Commissioning::findAgain(const Found &old, const Found &planned)
{
    const std::int64_t deadline = m_bench.nowMs() + RestartWaitMs;
    for (;;) {
        // Probed before the deadline is looked at, so the new place is tried at least once. The ID
        // must match too: an answer from some other module is no success.
        if (m_bench.probe(planned.line, planned.station) == planned.id)
            return planned;
        if (m_bench.nowMs() >= deadline)
            break;
        m_bench.pause(RestartProbePauseMs);
    }
    // A module that kept only some of its new settings, or none: the broadcast station
    // reaches it at either line whatever its station.
    for (Found at : {Found {planned.line, 0, planned.id}, old, Found {old.line, 0, old.id}}) {
        if (m_bench.probe(at.line, at.station) == at.id)
            return at;
    }
    return std::nullopt;
}

void Commissioning::commission(const Found &module)
{
    QString tag;
    const std::optional<int> station = stationFor(module, tag);
    if (!station)
        return;
    m_reporter.say("found " + moduleText(module, tag) + " at " + whereText(module)
                   + ": commissioning it as station " + QString::number(*station));
    const Values wanted = expected(*station);
    std::string why;
    // Where the module answers now. It stays at the place found until a restart is accepted, since
    // the new station and line are not in force before that; record() reads back from here.
    std::optional<Found> at = module;
    const std::optional<Values> before = m_bench.readAll(module.line, module.station, why);
    if (!before) {
        why = "reading the module: " + why;
        record(module, tag, *station, std::nullopt, wanted, why);
        return;
    }
    bool restart = false;
    // One differing restart register is enough: going from station 1 to 12 needs a restart, while
    // a module whose station and line settings already match is not restarted.
    for (const auto &[address, raw] : wanted)
        restart
            = restart || (takesEffectAtRestart(address) && valueOr(*before, address, raw) != raw);
    if (writeAll(module, *before, wanted, why) && restart) {
        if (!m_bench.write(module.line, module.station, reg::Restart, catalogue::RestartGuardWord,
                           why)) {
            why = "restart: " + why;
        } else {
            // The line to expect after the restart: the wanted settings, with the present one kept
            // for each that the golden values leave out.
            const ModuleLine line {
                static_cast<std::uint16_t>(valueOr(wanted, reg::Baud, module.line.baudIndex)),
                static_cast<std::uint16_t>(valueOr(wanted, reg::Parity, module.line.parity)),
                static_cast<std::uint16_t>(valueOr(wanted, reg::StopBits, module.line.stopBits))};
            at = findAgain(module, Found {line, *station, module.id});
            if (!at)
                why = ("after the restart it answers neither at " + whereText({line, *station, 0})
                       + " nor at " + whereText(module))
                          .toStdString();
        }
    }
    record(module, tag, *station, at, wanted, why);
}

void Commissioning::record(const Found &module, const QString &tag, int station,
                           std::optional<Found> at, const Values &wanted, const std::string &why)
{
    // Also called when an earlier step failed, so that every attempt on a module leaves a record.
    // Without a place to read from, there are no values and all wanted registers are listed as
    // failed.
    ModuleRecord r;
    r.id = module.id;
    r.tag = tag;
    std::string readWhy;
    std::optional<Values> after;
    if (at) {
        after = m_bench.readAll(at->line, at->station, readWhy);
        r.line = at->line;
    }
    r.time = m_bench.utcTime();
    if (after) {
        r.values = *after;
        // The station the module itself reports is preferred, because findAgain() may have reached
        // it through station 0, which is not its own number.
        r.station = int(valueOr(*after, reg::Station, at->station));
    }
    for (const auto &[address, raw] : wanted) {
        // The fallback raw + 1 can never equal raw, so a register missing from the reading counts
        // as failed: for a wanted 5 it yields 6. The row is used without a test because expected()
        // keeps only addresses that the catalogue knows, apart from the station, which the
        // catalogue must therefore contain.
        if (!after || valueOr(*after, address, raw + 1) != raw)
            r.failed << QString::fromUtf8(m_catalogue.byAddress(address)->key);
    }
    r.pass = r.failed.isEmpty();
    // The error of the earlier step comes first, as the likelier cause; the read-back error is
    // used only when there is no other.
    if (!r.pass)
        r.note = QString::fromStdString(!why.empty()           ? why
                                            : !readWhy.empty() ? "reading back: " + readWhy
                                                               : std::string());
    const QString name = moduleText(module, tag);
    if (r.pass) {
        m_failed.erase(module.id);
        m_passed[module.id] = station;
        if (m_options.plan.assigns())
            m_stationsTaken.insert(station);
    } else {
        // A repeated module that now fails loses its earlier pass of this run. Its station is held
        // through m_failed, both for its next try and against being given to another module.
        m_passed.erase(module.id);
        m_failed[module.id] = station;
    }
    m_reporter.recorded(r);
    if (r.pass)
        m_reporter.say("PASS " + name + ": station " + QString::number(station));
    else
        m_reporter.say("FAIL " + name + ": " + r.failed.join(", ") + " not as planned"
                           + (r.note.isEmpty() ? QString() : " (" + r.note + ")")
                           + "; set it aside, or plug it in again to try once more",
                       true);
    m_reporter.progress(summaryText(summary()));
    m_reporter.say("unplug the module");
    // The wait must probe where the module answers now. At its old station or line a module that
    // has moved would be silent, and would be taken for unplugged while still connected.
    m_current = at.value_or(module);
    m_state = State::WaitingGone;
}

} // namespace tkv::commissioning
