// The commissioning loop on a scripted jig in virtual time: modules plugged in and out by an
// operator who does what the loop says, each module with its memory, line and restart.

#include "Commissioning.h"
#include "NamedRow.h"

#include <QDateTime>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <deque>
#include <functional>

using namespace tkv::commissioning;

namespace {

namespace reg = tkv::catalogue::reg;
using tkv::catalogue::ModuleLine;
using Millis = std::int64_t;

// The messages of the loop show an ID in decimal and hex, so A appears as 4097 (0x1001) and
// Stranger as 30583 (0x7777). Stranger is put in no plan row.
constexpr std::uint16_t A = 0x1001;
constexpr std::uint16_t B = 0x1002;
constexpr std::uint16_t C = 0x1003;
constexpr std::uint16_t Stranger = 0x7777;

// What a module has stored and what it runs on are kept apart: a write changes memory, while line
// and station follow only at a restart. A module written to but not yet restarted therefore still
// answers at its old place.
struct JigModule
{
    std::uint16_t id = 0;
    Values memory; // what it keeps, by address
    ModuleLine line; // what it runs on now
    int station = 1;
    bool keeps = true; // false: answers writes, keeps none
    bool silentAfterRestart = false;
    Millis deafUntil = 0; // restarting
};

// Fills the memory from the catalogue with the factory values of the writable registers, leaving
// out commands such as a restart. Baud is given by its index: 4 is 4800, 5 is 9600 and 6 is 19200.
JigModule fresh(std::uint16_t id, int baudIndex = 5)
{
    JigModule m;
    m.id = id;
    for (const auto &row : tkv::catalogue::tkv40().registers()) {
        if (row.writable && !row.isCommand)
            m.memory[row.address] = row.factoryValue;
    }
    // Set after the loop, as the loop has put the factory index there. The line below must agree
    // with it, or the module would change its speed at the first restart without being told to.
    m.memory[reg::Baud] = baudIndex;
    m.line = {std::uint16_t(baudIndex), 0, 0};
    m.station = 1;
    return m;
}

// One write that reached a module. The number of modules plugged in is noted at that moment,
// because the jig has changed by the time a test looks.
struct Write
{
    Millis at;
    std::uint16_t id;
    std::uint16_t address;
    std::uint16_t word;
    std::size_t plugged; // modules on the jig then
};

// The jig port with the modules plugged into it, and the operator's hands: groups of modules
// waiting to be plugged in, one group at a time, when the loop asks for the next.
class Jig : public Bench
{
public:
    // Virtual milliseconds, moved by advance() alone, so an hour on the jig costs the test no
    // waiting.
    Millis clock = 0;
    // A restart event keeps a pointer to its module until it runs. A map leaves its elements where
    // they are when others are added, so the pointer stays valid.
    std::map<std::uint16_t, JigModule> modules; // every module, plugged or on the shelf
    std::vector<std::uint16_t> plugged;
    std::deque<std::vector<std::uint16_t>> waiting;
    std::vector<Write> writes;
    // Stops once nothing has been plugged for 10 s and nothing waits, or after an hour.
    std::function<bool()> stop = [this] {
        // Groups still waiting hold the stop back, so the first group has time to be plugged in.
        // The hour ends a run in which the loop never finishes with a module.
        return clock > 3'600'000
            || (waiting.empty() && plugged.empty() && clock - m_lastChange > 10'000);
    };

    void add(const JigModule &m) { modules[m.id] = m; }
    void plugNextAfter(Millis ms)
    {
        // Looks at the queue when the time comes, not when it is called. With nothing waiting,
        // neither the jig nor the time of the last change is touched, so the 10 s of idling go on
        // counting.
        at(clock + ms, [this] {
            if (waiting.empty())
                return;
            plugged = waiting.front();
            waiting.pop_front();
            m_lastChange = clock;
        });
    }
    // Leaves the first keep modules on the jig. With keep above 0 the others go to the front of
    // the queue as the next group: from A and B with keep 1, A stays and B comes next. With keep 0
    // the modules are put away and do not return by themselves.
    void unplugAfter(Millis ms, std::size_t keep = 0)
    {
        at(clock + ms, [this, keep] {
            if (plugged.size() > keep) {
                const std::vector<std::uint16_t> out(plugged.begin() + long(keep), plugged.end());
                if (keep > 0)
                    waiting.push_front(out);
                plugged.resize(keep);
            }
            m_lastChange = clock;
        });
    }
    // Counts the restart command too, and writes that a module answered without keeping them.
    int writesTo(std::uint16_t id) const
    {
        int n = 0;
        for (const Write &w : writes)
            n += w.id == id ? 1 : 0;
        return n;
    }

    ScanResult scan() override
    {
        // Time passes before the jig is looked at, so a module plugged in during these 800 ms is
        // already found by this scan.
        advance(800);
        ScanResult r;
        // A scan takes modules on whatever line and station they run; only those still restarting
        // are missed. Two or more give the several flag and no entry in found.
        const std::vector<JigModule *> on = answering([](const JigModule &) { return true; });
        if (on.size() > 1)
            r.several = true;
        else if (on.size() == 1)
            r.found.push_back({on[0]->line, on[0]->station, on[0]->id});
        return r;
    }
    std::optional<std::uint16_t> probe(const ModuleLine &line, int station) override
    {
        advance(30);
        JigModule *m = one(line, station);
        return m ? std::optional<std::uint16_t>(m->id) : std::nullopt;
    }
    std::optional<Values> readAll(const ModuleLine &line, int station, std::string &why) override
    {
        advance(150);
        JigModule *m = one(line, station);
        if (!m) {
            why = "no reply";
            return std::nullopt;
        }
        Values v = m->memory;
        // Temperature and ID are set over whatever memory holds, since they come from the module
        // itself and not from a write. The raw 250 stands for 25.0 degrees.
        v[reg::Temperature] = 250;
        v[reg::Id] = m->id;
        return v;
    }
    bool write(const ModuleLine &line, int station, std::uint16_t address, std::uint16_t word,
               std::string &why) override
    {
        advance(30);
        JigModule *m = one(line, station);
        if (!m) {
            why = "no reply";
            return false;
        }
        // Recorded before it is known whether the module keeps the value, so the list shows what
        // the loop sent and not what was stored.
        writes.push_back({clock, m->id, address, word, plugged.size()});
        if (address == reg::Restart) {
            m->deafUntil = clock + 500;
            // The new line and station take effect at the moment the module can be heard again.
            // advance() runs due events before anyone asks for answers, so the module is not met
            // awake on its old settings after the 500 ms.
            at(m->deafUntil, [m] {
                m->line
                    = {std::uint16_t(m->memory[reg::Baud]), std::uint16_t(m->memory[reg::Parity]),
                       std::uint16_t(m->memory[reg::StopBits])};
                m->station = m->memory[reg::Station];
                // Puts the end of the restart at the largest time there is, so the module does not
                // answer again in this run.
                if (m->silentAfterRestart)
                    m->deafUntil = std::numeric_limits<Millis>::max();
            });
        } else if (m->keeps) {
            const auto *row = tkv::catalogue::tkv40().byAddress(address);
            // The word on the line is unsigned, while memory holds the value with its sign: an
            // offset of -3 arrives as 0xFFFD and is stored as -3. The address must be one that the
            // catalogue knows, as the row is used unchecked.
            m->memory[address] = row->fromWord(word);
        }
        // Also true for a module that keeps nothing. The loop can only find that out by reading
        // the values back.
        return true;
    }
    std::int64_t nowMs() override { return clock; }
    QString utcTime() override
    {
        // A fixed start plus the virtual clock, so the times in the records are the same in each
        // run.
        return QDateTime(QDate(2026, 1, 2), QTime(3, 0), Qt::UTC)
            .addMSecs(clock)
            .toString(Qt::ISODate);
    }
    void pause(int ms) override { advance(ms); }
    bool stopRequested() override { return stop(); }

private:
    // Events due at the same time run in the order in which they were added, as a multimap keeps
    // equal keys in that order.
    void at(Millis when, std::function<void()> what) { m_events.emplace(when, std::move(what)); }
    void advance(Millis ms)
    {
        // The clock moves the whole step first, and the due events run afterwards, earliest first.
        // An event therefore sees the time at the end of the step: one due at 1000 within a step
        // from 800 to 1600 reads 1600.
        clock += ms;
        while (!m_events.empty() && m_events.begin()->first <= clock) {
            // Copied out and erased before it is called, so an event may add others without
            // disturbing the one being run.
            auto what = m_events.begin()->second;
            m_events.erase(m_events.begin());
            what();
        }
    }
    std::vector<JigModule *> answering(const std::function<bool(const JigModule &)> &hears)
    {
        std::vector<JigModule *> on;
        for (const std::uint16_t id : plugged) {
            // Throws for an ID that was plugged in without add(), which ends the test at the
            // mistake.
            JigModule &m = modules.at(id);
            if (clock >= m.deafUntil && hears(m))
                on.push_back(&m);
        }
        return on;
    }
    // The one module that answers station at line; none when several answer at once.
    JigModule *one(const ModuleLine &line, int station)
    {
        // Station 0 is matched by any module on the right line, whatever station it has.
        const auto on = answering([&](const JigModule &m) {
            return m.line == line && (station == 0 || m.station == station);
        });
        // Two answers at once are as good as none: the caller gets no module and reports no reply.
        return on.size() == 1 ? on[0] : nullptr;
    }

    std::multimap<Millis, std::function<void()>> m_events;
    Millis m_lastChange = 0;
};

// The operator: does what the loop says, and keeps what it said and recorded.
class Operator : public Reporter
{
public:
    // Keeps a reference to the jig, which must outlive the operator.
    explicit Operator(Jig &jig)
        : m_jig(jig)
    { }
    void say(const QString &line, bool loud) override
    {
        said << line;
        if (loud)
            loudly << line;
        // The operator reacts to the wording of the loop, so a changed message leaves the modules
        // where they are and the run ends by the jig's stop. The unplugging comes 3 s before the
        // next plugging, which gives the loop time to see an empty jig.
        if (line.contains("unplug the module")) {
            m_jig.unplugAfter(2000);
            m_jig.plugNextAfter(5000);
        }
        if (line.contains("plug in one at a time"))
            m_jig.unplugAfter(2000, 1);
    }
    void progress(const QString &line) override { progressed << line; }
    void recorded(const ModuleRecord &record) override { records.push_back(record); }

    QStringList said;
    QStringList loudly;
    QStringList progressed;
    std::vector<ModuleRecord> records;

private:
    Jig &m_jig;
};

// Sets the rows alone; the station range of the plan keeps its defaults.
Plan planOf(std::vector<PlanRow> rows)
{
    Plan plan;
    plan.rows = std::move(rows);
    return plan;
}

// The golden snapshot's settings: 19200 baud, an update every 2 s, offset -0.3 °C, LED on, and
// a station of its own that the plan's overrides.
Values golden()
{
    // Raw register values, as in the module's memory. These five are the keys a module that keeps
    // nothing is failed for, and with the restart they make the six writes of a module
    // commissioned in full.
    return {
        {reg::Station, 3}, {reg::UpdateTime, 2}, {reg::Baud, 6}, {reg::Offset, -3}, {reg::Led, 1}};
}

struct Workbench
{
    Workbench()
        : people(jig)
    { }
    // Runs the loop with the modules plugged in, group by group, as the operator is asked.
    Summary run(const Plan &plan, std::vector<std::vector<std::uint16_t>> groups,
                bool again = false, std::vector<LoggedResult> log = {})
    {
        // Only the first group is timed here, one second in. The later ones come when the operator
        // hears the request to unplug.
        jig.waiting.assign(groups.begin(), groups.end());
        jig.plugNextAfter(1000);
        Options options;
        options.plan = plan;
        options.golden = golden();
        options.again = again;
        options.log = std::move(log);
        Commissioning loop(options, jig, people);
        return loop.run();
    }
    // Must be declared before people, which takes a reference to it: members are initialised in
    // the order of their declaration.
    Jig jig;
    Operator people;
};

// Each row holds the ID, the station, the tag and the row's line number in the plan file.
const Plan ThreeRows = planOf({{A, 7, "TT-1", 1}, {B, 8, "TT-2", 2}, {C, 9, "TT-3", 3}});

TEST(Commissioning, ModulesOneAfterAnotherEachGetsItsStationAndTheGoldenSettings)
{
    Workbench bench;
    bench.jig.add(fresh(A));
    bench.jig.add(fresh(B, 4)); // a module that left the factory at 4800 baud
    bench.jig.add(fresh(C));
    const Summary s = bench.run(ThreeRows, {{A}, {B}, {C}});

    EXPECT_EQ(s.done, 3);
    EXPECT_EQ(s.failed, 0);
    EXPECT_FALSE(s.stopped);
    ASSERT_EQ(bench.people.records.size(), 3u);
    const std::vector<std::pair<std::uint16_t, int>> planned {{A, 7}, {B, 8}, {C, 9}};
    for (std::size_t i = 0; i < 3; ++i) {
        const ModuleRecord &r = bench.people.records[i];
        const JigModule &m = bench.jig.modules.at(planned[i].first);
        EXPECT_EQ(r.id, planned[i].first);
        EXPECT_TRUE(r.pass) << r.failed.join(' ').toStdString() << r.note.toStdString();
        EXPECT_EQ(r.station, planned[i].second);
        // Baud index 6, no parity and one stop bit, which the messages write as 19200 8N1. All
        // three modules end there, B having started from 4800.
        EXPECT_EQ(r.line, (ModuleLine {6, 0, 0}));
        EXPECT_EQ(r.values.at(reg::Offset), -3);
        EXPECT_EQ(m.memory.at(reg::Station), planned[i].second);
        EXPECT_EQ(m.memory.at(reg::Baud), 6);
        EXPECT_EQ(m.memory.at(reg::Offset), -3);
        EXPECT_EQ(m.memory.at(reg::Led), 1);
        EXPECT_EQ(m.memory.at(reg::UpdateTime), 2);
        EXPECT_EQ(toJson(r)["result"].toString(), "PASS");
    }
    EXPECT_EQ(bench.people.records[0].tag, "TT-1");
    // What counts at once first, then what waits for the restart, then the restart.
    std::vector<std::uint16_t> toA;
    for (const Write &w : bench.jig.writes) {
        if (w.id == A)
            toA.push_back(w.address);
    }
    // Station and baud change where the module answers, so they are written last before the
    // restart. The offset and the others need no restart.
    EXPECT_EQ(toA,
              (std::vector<std::uint16_t> {reg::UpdateTime, reg::Offset, reg::Led, reg::Station,
                                           reg::Baud, reg::Restart}));
    EXPECT_EQ(bench.people.progressed.front(), "0 of 3 done, 0 failed");
    EXPECT_EQ(bench.people.progressed.back(), "3 of 3 done, 0 failed");
    EXPECT_TRUE(bench.people.said.contains("every module of the plan is done"));
    EXPECT_EQ(bench.people.said.back(), "3 of 3 done, 0 failed");
    EXPECT_TRUE(bench.people.loudly.isEmpty());
}

TEST(Commissioning, AModulePluggedTwiceIsLeftAloneTheSecondTime)
{
    Workbench bench;
    bench.jig.add(fresh(A));
    bench.jig.add(fresh(B));
    // A is plugged in twice in a row. The second visit must cost no write and no record, and must
    // not count as another module done.
    const Summary s = bench.run(planOf({{A, 7, "TT-1", 1}, {B, 8, "TT-2", 2}}), {{A}, {A}, {B}});
    EXPECT_EQ(s.done, 2);
    ASSERT_EQ(bench.people.records.size(), 2u);
    EXPECT_EQ(bench.people.records[0].id, A);
    EXPECT_EQ(bench.people.records[1].id, B);
    EXPECT_EQ(bench.jig.writesTo(A), 6) << "the first time alone";
    EXPECT_TRUE(bench.people.said.contains(
        "ID 4097 (0x1001) (TT-1) is done already in this run: left as it is; unplug the module"))
        << bench.people.said.join('\n').toStdString();
}

TEST(Commissioning, TwoModulesAtOnceAreRefusedUntilOneIsLeft)
{
    Workbench bench;
    bench.jig.add(fresh(A));
    bench.jig.add(fresh(B));
    // Both modules come as one group. The operator takes B off after 2 s, and B returns as a group
    // of its own once A is done.
    const Summary s = bench.run(planOf({{A, 7, "", 1}, {B, 8, "", 2}}), {{A, B}});
    EXPECT_EQ(s.done, 2);
    // The two stay on the jig for 2 s, longer than one scan of 800 ms, and yet the warning is
    // expected just once.
    EXPECT_EQ(bench.people.loudly,
              QStringList {"several modules answer at once: plug in one at a time"});
    ASSERT_FALSE(bench.jig.writes.empty());
    for (const Write &w : bench.jig.writes)
        EXPECT_EQ(w.plugged, 1u) << "written at " << w.at << " with two on the jig";
}

TEST(Commissioning, AModuleThatKeepsNoWriteFailsNamingTheKeys)
{
    Workbench bench;
    JigModule forgetful = fresh(A);
    forgetful.keeps = false;
    bench.jig.add(forgetful);
    const Summary s = bench.run(planOf({{A, 7, "TT-1", 1}}), {{A}});

    ASSERT_EQ(bench.people.records.size(), 1u);
    const ModuleRecord &r = bench.people.records[0];
    EXPECT_FALSE(r.pass);
    // The keys stand in the order in which golden() lists them, not in the order of writing. None
    // of the wanted values equals the factory one, so all five differ on reading back.
    EXPECT_EQ(r.failed, (QStringList {"station", "update_time", "baud", "offset", "led"}));
    // Found where it was, as it kept no line settings.
    EXPECT_EQ(r.station, 1);
    EXPECT_EQ(r.line, (ModuleLine {5, 0, 0}));
    ASSERT_EQ(bench.people.loudly.size(), 1u);
    EXPECT_EQ(bench.people.loudly[0].toStdString(),
              "FAIL ID 4097 (0x1001) (TT-1): station, update_time, baud, offset, led not as "
              "planned; set it aside, or plug it in again to try once more");
    // Nothing more comes: the stop ends it with the summary.
    EXPECT_TRUE(s.stopped);
    EXPECT_EQ(s.failed, 1);
    EXPECT_EQ(bench.people.said.back(), "stopped: 0 of 1 done, 1 failed");
}

TEST(Commissioning, AModuleLostAfterTheRestartFailsWithEveryKeyAndWhy)
{
    Workbench bench;
    JigModule lost = fresh(A);
    lost.silentAfterRestart = true;
    bench.jig.add(lost);
    bench.run(planOf({{A, 7, "", 1}}), {{A}});
    ASSERT_EQ(bench.people.records.size(), 1u);
    const ModuleRecord &r = bench.people.records[0];
    EXPECT_FALSE(r.pass);
    EXPECT_EQ(r.failed, (QStringList {"station", "update_time", "baud", "offset", "led"}));
    // The station is empty, not 1 or 7, as the module was found at neither place.
    EXPECT_FALSE(r.station);
    EXPECT_TRUE(r.values.empty());
    // The note names the planned place first and then the place before the restart, the two where
    // the module could be.
    EXPECT_EQ(r.note.toStdString(),
              "after the restart it answers neither at 19200 8N1, station 7 "
              "nor at 9600 8N1, station 1");
}

TEST(Commissioning, AnIdInNoRowIsSaidAndLeft)
{
    Workbench bench;
    bench.jig.add(fresh(Stranger));
    bench.jig.add(fresh(A));
    const Summary s = bench.run(planOf({{A, 7, "", 1}}), {{Stranger}, {A}});
    EXPECT_EQ(s.done, 1);
    // The unknown module must not be written to at all, not even to restart it.
    EXPECT_EQ(bench.jig.writesTo(Stranger), 0);
    ASSERT_EQ(bench.people.records.size(), 1u);
    EXPECT_EQ(bench.people.records[0].id, A);
    EXPECT_TRUE(bench.people.said.contains(
        "ID 30583 (0x7777) is in no row of the plan: left as it is; unplug the module"));
}

// One log history and what should follow from it. The name comes from NamedRow and becomes part of
// the test's name.
struct LogRow : tkv::test::NamedRow
{
    bool again;
    std::vector<bool> logged; // A's records in the log before, PASS or FAIL, in order
    bool commissionsA;
};

class CommissioningLog : public testing::TestWithParam<LogRow>
{
};

TEST_P(CommissioningLog, APassBeforeLeavesTheModuleUnlessAgain)
{
    std::vector<LoggedResult> log;
    for (const bool pass : GetParam().logged)
        log.push_back({"2026-01-01T10:00:00Z", A, "TT-1", 7, pass, int(log.size()) + 2});
    Workbench bench;
    bench.jig.add(fresh(A));
    bench.jig.add(fresh(B));
    const Summary s
        = bench.run(planOf({{A, 7, "TT-1", 1}, {B, 8, "", 2}}), {{A}, {B}}, GetParam().again, log);
    // Two are done in each row, whether A is commissioned now or its earlier PASS counts. Writes
    // and records show which of the two it was.
    EXPECT_EQ(s.done, 2);
    EXPECT_EQ(bench.jig.writesTo(A) > 0, GetParam().commissionsA);
    EXPECT_EQ(bench.people.records.size(), GetParam().commissionsA ? 2u : 1u);
    EXPECT_EQ(bench.people.said.contains("ID 4097 (0x1001) (TT-1) has a PASS record in the log "
                                         "already (--again commissions it anew): left as it is; "
                                         "unplug the module"),
              !GetParam().commissionsA);
}

// The latest record decides: a PASS followed by a FAIL leaves the module to be commissioned again
// without the again option.
INSTANTIATE_TEST_SUITE_P(Logs, CommissioningLog,
                         testing::Values(LogRow {{"PassLeftAlone"}, false, {true}, false},
                                         LogRow {{"PassWithAgain"}, true, {true}, true},
                                         LogRow {
                                             {"FailAfterPassIsNoPass"}, false, {true, false}, true},
                                         LogRow {{"FailOnly"}, false, {false}, true}),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(Commissioning, AssignsStationsInTheOrderModulesComeSkippingThoseTaken)
{
    Workbench bench;
    bench.jig.add(fresh(B));
    bench.jig.add(fresh(C));
    Plan plan;
    plan.first = 5;
    plan.last = 7;
    // Station 5 went to another module in an earlier run.
    const Summary s
        = bench.run(plan, {{B}, {C}}, false, {{"2026-01-01T10:00:00Z", Stranger, "", 5, true, 2}});
    // The range 5 to 7 holds three stations. The one given out earlier counts as done, so two
    // modules complete it.
    EXPECT_EQ(s.done, 3);
    ASSERT_EQ(bench.people.records.size(), 2u);
    EXPECT_EQ(bench.people.records[0].station, 6);
    EXPECT_EQ(bench.people.records[1].station, 7);
    EXPECT_EQ(bench.jig.modules.at(C).memory.at(reg::Station), 7);
}

TEST(Commissioning, AStopWhileWaitingEndsWithTheSummary)
{
    Workbench bench;
    bench.jig.stop = [&] { return bench.jig.clock >= 10'000; };
    // No group waits, so the plugging event of the first second finds nothing and the loop scans
    // an empty jig until the stop.
    const Summary s = bench.run(planOf({{A, 7, "", 1}, {B, 8, "", 2}}), {});
    EXPECT_TRUE(s.stopped);
    EXPECT_EQ(s.done, 0);
    EXPECT_TRUE(bench.people.records.empty());
    EXPECT_EQ(bench.people.said.back(), "stopped: 0 of 2 done, 0 failed");
    // Taken at the next look, not at the end of some long wait.
    EXPECT_LT(bench.jig.clock, 10'000 + 800 + ScanPauseMs + 1);
}

} // namespace
