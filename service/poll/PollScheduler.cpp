/*
 * Decides the order of requests on one line and keeps what is known of each module, without doing
 * any I/O itself. The caller alternates next() and completed(): next() starts a module's round of
 * reads when it is due and gives them out one by one, and completed() takes each result, updates
 * the module and raises the events. The next due time is set when a round starts, and is corrected
 * if the update time read during that round changes the interval. Slowness is judged from the time
 * between round starts and from when the line was last idle.
 */
#include "PollScheduler.h"

#include <algorithm>

namespace tkv::service {

namespace {

// The address must be one the catalogue has, since the lookup's result is dereferenced unchecked.
const catalogue::Register &row(std::uint16_t address)
{
    return *catalogue::tkv40().byAddress(address);
}

bool contains(const std::vector<const catalogue::Register *> &regs, std::uint16_t address)
{
    return std::any_of(regs.begin(), regs.end(),
                       [address](const catalogue::Register *r) { return r->address == address; });
}

} // namespace

PortPlan planOf(const PortConfig &port, const std::vector<int> &stations)
{
    PortPlan plan;
    plan.port = port.name;
    plan.stations = stations;
    // The pointers are stored unchecked and dereferenced later, so the configured keys must
    // already be known to name catalogue rows.
    for (const QString &key : port.keys)
        plan.keys.push_back(catalogue::tkv40().byKey(key.toStdString()));
    if (port.intervalMs)
        plan.intervalMs = *port.intervalMs;
    return plan;
}

// The modules are filled in here and neither added nor removed later, which keeps m_current and
// the pointers from moduleAt() valid.
PollScheduler::PollScheduler(PortPlan plan, PollEvents events, std::int64_t nowMs)
    : m_plan(std::move(plan))
    , m_events(std::move(events))
{
    for (int station : m_plan.stations) {
        Module m;
        m.station = station;
        m.dueMs = nowMs;
        m_modules.push_back(m);
    }
}

PollScheduler::Module *PollScheduler::moduleAt(int station)
{
    for (Module &m : m_modules)
        if (m.station == station)
            return &m;
    return nullptr;
}

const PollScheduler::Module *PollScheduler::moduleAt(int station) const
{
    return const_cast<PollScheduler *>(this)->moduleAt(station);
}

std::int64_t PollScheduler::intervalOf(int station) const
{
    if (m_plan.intervalMs)
        return *m_plan.intervalMs;
    const Module *m = moduleAt(station);
    if (m && m->updateTimeMs)
        return *m->updateTimeMs;
    // The register counts in seconds, the scheduler in milliseconds.
    return std::int64_t(row(catalogue::reg::UpdateTime).factoryValue) * 1000;
}

bool PollScheduler::isUp(int station) const
{
    const Module *m = moduleAt(station);
    return m && m->up;
}

PollScheduler::Module *PollScheduler::earliestDue()
{
    Module *first = nullptr;
    // The strict comparison lets the module listed first win a tie, so at the start modules are
    // polled in the plan's order. Modules that are down compete here too.
    for (Module &m : m_modules)
        if (!first || m.dueMs < first->dueMs)
            first = &m;
    return first;
}

std::int64_t PollScheduler::nextDue() const
{
    const Module *m = const_cast<PollScheduler *>(this)->earliestDue();
    // Without modules nothing is ever due, hence the largest value.
    return m ? m->dueMs : std::numeric_limits<std::int64_t>::max();
}

PollScheduler::Step PollScheduler::next(std::int64_t nowMs, bool outsideWaiting)
{
    // With polls due and several outside requests waiting, the steps run Outside, Read, Outside,
    // Read: the flag set here is cleared only when a read is given out.
    if (outsideWaiting && !m_lastWasOutside) {
        m_lastWasOutside = true;
        return Step {Step::Outside};
    }
    // A round that is under way is finished before another module is chosen. completed() ends a
    // round early by moving nextRead to its end.
    if (!m_current || m_current->nextRead >= m_current->round.size()) {
        m_current = nullptr;
        Module *due = earliestDue();
        if (due && due->dueMs <= nowMs) {
            startPoll(*due, nowMs);
            m_current = due;
        }
    }
    if (m_current) {
        m_lastWasOutside = false;
        // Kept for completed(), which counts the pause of a module that went down from the start
        // of the read, not from its time-out.
        m_readStartMs = nowMs;
        return Step {Step::Read, m_current->station, m_current->round[m_current->nextRead]};
    }
    if (outsideWaiting) // nothing due: outside requests may follow each other
        return Step {Step::Outside};
    // Idle: the line keeps up with every module.
    m_lastIdleMs = nowMs;
    if (m_slow) {
        m_slow = false;
        reportPort(0);
    }
    return Step {};
}

void PollScheduler::startPoll(Module &m, std::int64_t nowMs)
{
    m.round.clear();
    m.nextRead = 0;
    if (!m.up) {
        // One read tells whether it answers again.
        m.round.push_back(m_plan.keys.empty() ? &row(catalogue::reg::Id) : m_plan.keys.front());
    } else {
        // Must come before lastStartMs is overwritten, as it measures from the previous start.
        measure(m, nowMs);
        m.lastStartMs = nowMs;
        if (!m.id && !contains(m_plan.keys, catalogue::reg::Id))
            m.round.push_back(&row(catalogue::reg::Id));
        if (!m_plan.intervalMs && !m.updateTimeMs
            && !contains(m_plan.keys, catalogue::reg::UpdateTime))
            m.round.push_back(&row(catalogue::reg::UpdateTime));
        m.round.insert(m.round.end(), m_plan.keys.begin(), m_plan.keys.end());
    }
    // scheduleNext() counts from when this round was due, so small delays do not add up.
    m.roundDueMs = m.dueMs;
    m.dueMs = nowMs; // scheduleNext keeps it at least this
    scheduleNext(m);
}

void PollScheduler::scheduleNext(Module &m)
{
    const std::int64_t interval = m.up ? intervalOf(m.station) : DownPollMs;
    const std::int64_t started = m.up && m.lastStartMs ? *m.lastStartMs : m.dueMs;
    // With an interval of 1000, a round due at 5000 and started at 5200 is next due at 6000, which
    // keeps the rhythm. Started at 7000, it is due at 7000: missed rounds are not made up for one
    // by one.
    m.dueMs = std::max(m.roundDueMs + interval, started);
}

void PollScheduler::measure(Module &m, std::int64_t startMs)
{
    // The first round after the start, or after the module was down, has no earlier one to measure
    // from.
    if (!m.lastStartMs)
        return;
    const std::int64_t achieved = startMs - *m.lastStartMs;
    m.achievedMs = achieved;
    if (m_events.moduleInterval)
        m_events.moduleInterval(m.station, achieved);
    const std::int64_t wanted = intervalOf(m.station);
    const bool busyAllTheWhile = !m_lastIdleMs || *m_lastIdleMs <= *m.lastStartMs;
    // With 1000 wanted, 1080 passes as jitter while 1150 counts as slow, provided the line has not
    // been idle since the module's last start.
    if (double(achieved) > double(wanted) * (1 + SlowLineSlack) && busyAllTheWhile) {
        m_slow = true;
        // m_saidSlow is never cleared, so the event is not repeated when the line recovers and
        // becomes slow again.
        if (!m_saidSlow && m_events.slowLine) {
            m_saidSlow = true;
            m_events.slowLine(achieved, wanted);
        }
    }
    reportPort(achieved);
}

void PollScheduler::reportPort(std::int64_t achievedMs)
{
    // Modules that are down do not count. A caller passing 0 adds no interval of its own, and
    // nothing is reported if no module has one.
    for (const Module &m : m_modules)
        if (m.up && m.achievedMs)
            achievedMs = std::max(achievedMs, *m.achievedMs);
    if (m_events.portInterval && achievedMs > 0)
        m_events.portInterval(achievedMs, m_slow);
}

void PollScheduler::completed(const Step &step, const ReadResult &result, std::int64_t nowMs,
                              std::int64_t utcMs)
{
    Module *m = moduleAt(step.station);
    if (!m || !step.reg)
        return;
    // Advanced before the outcome is handled, so that coming up or going down can still override
    // it to end the round.
    ++m->nextRead;
    bool cameUp = false;
    bool wentDown = false;
    switch (outcomeOf(QString::fromLatin1(rtu::verdictName(result.verdict)))) {
    case Outcome::Reply:
        m->timeoutsInARow = 0;
        // Runs while a returning module is still marked down, so an update time read now does not
        // reschedule it; dueMs is set just below instead. A reply without a word still counts as
        // an answer.
        if (result.word)
            takeValue(*m, *step.reg, *result.word);
        if (!m->up) {
            // Read from its start again at once: it may have restarted or been replaced.
            m->up = true;
            cameUp = true;
            m->nextRead = m->round.size();
            m->dueMs = nowMs;
        }
        break;
    case Outcome::Timeout:
        // Time-outs are counted only while the module is up.
        if (m->up && ++m->timeoutsInARow >= DownAfterTimeouts) {
            m->up = false;
            wentDown = true;
            // Another module may answer at this station later, so its ID and update time are read
            // afresh. Clearing the last start keeps the time spent down out of the measured
            // intervals.
            m->id.reset();
            m->updateTimeMs.reset();
            m->lastStartMs.reset();
            m->achievedMs.reset();
            m->nextRead = m->round.size();
            m->dueMs = m_readStartMs + DownPollMs;
        }
        break;
    // Ends a run of time-outs, but does not bring a module that is down up again; only a reply
    // does.
    case Outcome::CrcError:
    case Outcome::BadReply:
        m->timeoutsInARow = 0; // something answered
        break;
    }
    // Made after the state has changed: a sample of the ID register carries the ID just read, and
    // the time-out that takes a module down carries none.
    if (m_events.sample)
        m_events.sample(sampleOf(*m, *step.reg, result, utcMs));
    if ((cameUp || wentDown) && m_events.availability)
        m_events.availability(m->station, cameUp);
    if (wentDown)
        reportPort(0);
}

void PollScheduler::takeValue(Module &m, const catalogue::Register &reg, std::uint16_t word)
{
    // An update time of 0 is not taken, as it would make the interval zero.
    if (reg.address == catalogue::reg::Id) {
        m.id = word;
    } else if (reg.address == catalogue::reg::UpdateTime && word > 0) {
        m.updateTimeMs = std::int64_t(word) * 1000;
        // The round under way was scheduled with the earlier interval. Due at 0 with a word of 5,
        // the next round moves to 5000.
        if (!m_plan.intervalMs && m.up)
            scheduleNext(m);
    }
}

Sample PollScheduler::sampleOf(const Module &m, const catalogue::Register &reg,
                               const ReadResult &result, std::int64_t utcMs) const
{
    Sample s;
    s.timeMs = utcMs;
    s.port = m_plan.port;
    s.station = m.station;
    s.moduleId = m.id;
    s.key = QString::fromUtf8(reg.key);
    s.verdict = QString::fromLatin1(rtu::verdictName(result.verdict));
    s.roundTripMicros = result.roundTripMicros;
    // A sensor fault is flagged and leaves the value empty, so the marker number is never passed
    // on as a temperature. List values are codes and are not scaled.
    if (result.verdict == rtu::Verdict::Ok && result.word) {
        const std::int32_t raw = reg.fromWord(*result.word);
        if (reg.address == catalogue::reg::Temperature && raw == catalogue::SensorFault)
            s.sensorFault = true;
        else
            s.value = reg.isList() ? double(raw) : double(raw) / reg.scale;
    }
    return s;
}

} // namespace tkv::service
