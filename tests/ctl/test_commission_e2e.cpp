// tkv40ctl commission end to end: virtual modules plugged into a jig port one after another,
// each a tkv40-sim of its own with its own state file and seed, fresh from the factory at another
// rate than the golden snapshot's; a module plugged twice, two at once, one that keeps no write.

#include "CtlProcess.h"
#include "Jig.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>

namespace {

using tkv::test::ChildProcess;
using tkv::test::CtlRun;
using tkv::test::Jig;
using tkv::test::PatienceMs;
using tkv::test::runCtl;
using tkv::test::ScratchDir;
using tkv::test::SimModule;
using tkv::test::waitUntil;

// A missing file reads as empty, so stateOf then returns an empty map and the tests' at() calls
// throw, which GoogleTest reports as a failure.
std::string contentOf(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A state file's lines key=value.
std::map<std::string, std::string> stateOf(const std::string &path)
{
    std::map<std::string, std::string> values;
    std::istringstream lines(contentOf(path));
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos)
            continue;
        // The split is at the first '=', so a value may hold further ones. When a key occurs
        // twice, the later line wins.
        values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// Asks the module itself through a short run of the tool at the given rate. With -q the answer is
// the bare number on one line; a failed run or another number of lines gives -1, which no caller
// accepts as an ID.
int idOf(const SimModule &sim, const std::string &rate)
{
    const CtlRun get = runCtl({"-p", sim.link(), "-b", rate, "-q", "get", "id"});
    return get.exitCode == 0 && get.out.size() == 1 ? std::stoi(get.out.front()) : -1;
}

// A fresh module of its own: its state file and seed, at a rate of the factory's choosing.
struct Module
{
    // The state path is set in the initializer list because the arguments built in the body use
    // it. The simulator is made last, once its argument list is complete, hence the pointer.
    Module(const ScratchDir &dir, int seed, const std::string &rate,
           const std::vector<std::string> &more = {})
        : state(dir.file("module" + std::to_string(seed) + ".state"))
    {
        std::vector<std::string> args {"--seed", std::to_string(seed), "--baud", rate, "--state",
                                       state};
        args.insert(args.end(), more.begin(), more.end());
        sim = std::make_unique<SimModule>(args);
        // An ID of -1 covers both a simulator that did not start and one that did not answer, so a
        // test needs to check just the ID. The ID has to be read here, while the module still has
        // its first rate.
        id = sim->started() ? idOf(*sim, rate) : -1;
    }
    std::string state;
    std::unique_ptr<SimModule> sim;
    int id = -1;
};

// The golden settings: 9600 baud, led on, offset 0.5 °C, update time 2 s.
void writeGolden(const std::string &path)
{
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before a process is started to read it.
    std::ofstream(path) << R"({"format": "tkv40-snapshot", "version": 1,
 "values": {"update_time": 2, "baud": 9600, "offset": 0.5, "led": "on"}})";
}

// tkv40ctl commission as a process of its own, its output read while it runs.
class Commission
{
public:
    Commission(const ScratchDir &dir, const std::string &port, std::vector<std::string> args)
        : m_stderr(dir.file("commission.err"))
    {
        // The scan waits the wire time and the longest margin; each read, a time-out generous
        // for a module under the sanitizers on a loaded machine.
        std::vector<std::string> all {TKV40CTL_PATH, "--timeout", "1000",   "--margin",  "50",
                                      "-p",          port,        "--json", "commission"};
        // The options common to all commands stand before the command's name, and the test's own
        // arguments follow it.
        all.insert(all.end(), args.begin(), args.end());
        m_started = m_process.start(all, m_stderr);
    }
    bool started() const { return m_started; }
    // The module records printed so far, one JSON object a line (the summary's line not).
    std::vector<QJsonObject> records()
    {
        // The whole output is taken and parsed again at each call. This also refreshes m_lines,
        // which summary() relies on.
        m_lines = m_process.outputLines();
        std::vector<QJsonObject> out;
        for (const std::string &line : m_lines) {
            const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
            // A line that is not JSON parses to an empty object and drops out here, as does the
            // summary, which has no "result" at its top level.
            if (o.contains("result"))
                out.push_back(o);
        }
        return out;
    }
    bool waitForRecords(std::size_t n)
    {
        // More records than n also end the wait, so a test that needs an exact number has to
        // compare it afterwards. False means that the time ran out.
        return waitUntil([&] { return records().size() >= n; });
    }
    bool waitForSaying(const std::string &words)
    {
        // The search covers everything said since the start, so words that were printed earlier
        // satisfy the wait at once. To wait for a new event, choose words that have not been said
        // before.
        return waitUntil([&] { return said().find(words) != std::string::npos; });
    }
    std::string said() const { return m_process.errorOutput(); }
    QJsonObject summary()
    {
        // Called for its refresh of m_lines; the records themselves are dropped. The summary is
        // looked for in the last line, so it is there once the run has ended; before that the
        // result is an empty object.
        records();
        return m_lines.empty() ? QJsonObject()
                               : QJsonDocument::fromJson(QByteArray::fromStdString(m_lines.back()))
                                     .object()
                                     .value("summary")
                                     .toObject();
    }
    int wait() { return m_process.wait(PatienceMs); }
    // Gives the exit status after the signal: the tests expect 0 when no module failed and 7 when
    // one did.
    int stop(int signal) { return m_process.stop(signal); }

private:
    std::string m_stderr;
    ChildProcess m_process;
    bool m_started = false;
    std::vector<std::string> m_lines;
};

// Takes two modules through one run by plan, plugs the first in twice, then starts a second run on
// the same log. What a module kept is read from its simulator's state file, independently of what
// the tool reports.
TEST(Commission, PlanOfModulesOneAfterAnotherEachPassAndKeepsItsSettings)
{
    ScratchDir dir("tkv40-commission");
    Jig jig;
    ASSERT_TRUE(jig.valid());
    std::vector<std::unique_ptr<Module>> modules;
    // Both rates differ from the golden 9600 and from each other, so the tool has to find each
    // module's line and then change it.
    for (const auto &[seed, rate] : {std::pair {21, "19200"}, std::pair {22, "4800"}}) {
        modules.push_back(std::make_unique<Module>(dir, seed, rate));
        ASSERT_GE(modules.back()->id, 0);
    }
    // The plan assigns stations by ID, so two equal IDs would make the rest of the test
    // meaningless.
    ASSERT_NE(modules[0]->id, modules[1]->id);
    // The second tag has a comma inside quotes, to show that the plan is read as CSV and not just
    // cut at commas.
    std::ofstream(dir.file("plan.csv")) << "id,station,tag\n"
                                        << modules[0]->id << ",7,TT-101\n"
                                        << modules[1]->id << ",8,\"TT-102, north\"\n";
    writeGolden(dir.file("golden.json"));
    Commission run(dir, jig.devicePath(),
                   {"--plan", dir.file("plan.csv"), "--golden", dir.file("golden.json"), "--log",
                    dir.file("log.csv")});
    ASSERT_TRUE(run.started());

    ASSERT_TRUE(jig.plug(modules[0]->sim->link()));
    ASSERT_TRUE(run.waitForRecords(1)) << run.said();
    // The module is pulled out only after the tool asks for it; the record alone does not show
    // that the tool has finished with the port.
    ASSERT_TRUE(run.waitForSaying("unplug the module")) << run.said();
    jig.unplug();
    ASSERT_TRUE(run.waitForSaying("plug in the next module")) << run.said();

    // The same module again: done in this run, so left alone.
    ASSERT_TRUE(jig.plug(modules[0]->sim->link()));
    ASSERT_TRUE(run.waitForSaying("is done already in this run: left as it is")) << run.said();
    jig.unplug();

    ASSERT_TRUE(jig.plug(modules[1]->sim->link()));
    ASSERT_TRUE(run.waitForRecords(2)) << run.said();
    // The plan's two modules are done, so the run ends by itself, without a signal.
    EXPECT_EQ(run.wait(), 0) << run.said();
    jig.unplug();

    const std::vector<QJsonObject> records = run.records();
    ASSERT_EQ(records.size(), 2u) << "the second plugging made no record";
    const int stations[] = {7, 8};
    for (std::size_t i = 0; i < 2; ++i) {
        const QJsonObject &r = records[i];
        EXPECT_EQ(r.value("result").toString(), "PASS") << run.said();
        EXPECT_EQ(r.value("id").toInt(), modules[i]->id);
        EXPECT_EQ(r.value("station").toInt(), stations[i]);
        EXPECT_EQ(r.value("line").toObject().value("baud").toInt(), 9600);
        EXPECT_EQ(r.value("values").toObject().value("offset").toDouble(), 0.5);
        const auto state = stateOf(modules[i]->state);
        EXPECT_EQ(state.at("address"), std::to_string(stations[i]));
        EXPECT_EQ(state.at("led"), "1");
        // The state file holds the offset in tenths of a degree: 0.5 °C is 5.
        EXPECT_EQ(state.at("offset"), "5");
        EXPECT_EQ(state.at("update-time"), "2");
    }
    EXPECT_EQ(records[1].value("tag").toString(), "TT-102, north");
    // Each was found at its factory's rate.
    for (const char *found : {"at 19200 8N1, station 1: commissioning it as station 7",
                              "at 4800 8N1, station 1: commissioning it as station 8"})
        EXPECT_NE(run.said().find(found), std::string::npos) << run.said();
    const QJsonObject summary = run.summary();
    EXPECT_EQ(summary.value("done").toInt(), 2);
    EXPECT_EQ(summary.value("failed").toInt(), 0);
    EXPECT_TRUE(run.said().find("2 of 2 done, 0 failed") != std::string::npos) << run.said();

    // The log holds both, and a later run on it leaves a module with a PASS record as it is.
    const std::string log = contentOf(dir.file("log.csv"));
    // Three line ends: the header and one row for each of the two modules. The repeated plugging
    // added none.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
    EXPECT_NE(log.find("," + std::to_string(modules[0]->id) + ",TT-101,7,9600 8N1,"),
              std::string::npos)
        << log;
    // Stations 9 and 10 are free for this run, so without the log's PASS record the module would
    // be moved off station 7; its state file is checked for that at the end.
    Commission again(
        dir, jig.devicePath(),
        {"--assign", "9-10", "--golden", dir.file("golden.json"), "--log", dir.file("log.csv")});
    ASSERT_TRUE(again.started());
    ASSERT_TRUE(jig.plug(modules[0]->sim->link()));
    ASSERT_TRUE(again.waitForSaying("has a PASS record in the log already")) << again.said();
    // An interrupted run still exits with 0 when nothing has failed, and it still prints its
    // summary.
    EXPECT_EQ(again.stop(SIGINT), 0) << again.said();
    EXPECT_TRUE(again.summary().value("stopped").toBool());
    EXPECT_TRUE(again.records().empty());
    EXPECT_EQ(stateOf(modules[0]->state).at("address"), "7");
}

TEST(Commission, TwoModulesAtOnceAreRefusedWithNothingWritten)
{
    ScratchDir dir("tkv40-commission");
    Jig jig;
    ASSERT_TRUE(jig.valid());
    // One simulator answers for two addresses on the same line, which stands in for two modules
    // plugged in together.
    SimModule bus({"--seed", "23", "--address", "1", "--address", "2"});
    ASSERT_TRUE(bus.started());
    writeGolden(dir.file("golden.json"));
    Commission run(
        dir, jig.devicePath(),
        {"--assign", "10-11", "--golden", dir.file("golden.json"), "--log", dir.file("log.csv")});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(jig.plug(bus.link()));
    ASSERT_TRUE(run.waitForSaying("several modules answer at once: plug in one at a time"))
        << run.said();
    EXPECT_EQ(run.stop(SIGTERM), 0) << run.said();
    jig.unplug();
    EXPECT_TRUE(run.records().empty());
    EXPECT_TRUE(run.summary().value("stopped").toBool());
    // The range 10-11 offers two stations, hence "of 2".
    EXPECT_TRUE(run.said().find("stopped: 0 of 2 done, 0 failed") != std::string::npos)
        << run.said();
    // The frames are taken from the simulator's side, so this holds whatever the tool says it did.
    for (const std::string &frame : bus.received())
        EXPECT_NE(frame.substr(3, 2), "06") << "a write went out: " << frame;
}

TEST(Commission, ModuleThatKeepsNoWriteFailsLoudlyNamingItsKeys)
{
    ScratchDir dir("tkv40-commission");
    Jig jig;
    ASSERT_TRUE(jig.valid());
    // The module already runs at the golden 9600, so "baud" reads back as wanted and is absent
    // from the failed keys below, although no write is kept.
    Module module(dir, 24, "9600", {"--fault", "nokeep"});
    ASSERT_GE(module.id, 0);
    writeGolden(dir.file("golden.json"));
    Commission run(
        dir, jig.devicePath(),
        {"--assign", "5-5", "--golden", dir.file("golden.json"), "--log", dir.file("log.csv")});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(jig.plug(module.sim->link()));
    ASSERT_TRUE(run.waitForRecords(1)) << run.said();
    const QJsonObject r = run.records().front();
    EXPECT_EQ(r.value("result").toString(), "FAIL");
    QStringList failed;
    for (const QJsonValue &key : r.value("failed").toArray())
        failed << key.toString();
    // The comparison includes the order, which the log's row below repeats with spaces between the
    // keys.
    EXPECT_EQ(failed, QStringList({"station", "update_time", "offset", "led"}));
    // Found again where it stayed: its old station and line.
    EXPECT_EQ(r.value("station").toInt(), 1);
    ASSERT_TRUE(run.waitForSaying("unplug the module")) << run.said();
    EXPECT_NE(run.said().find("*** FAIL ID " + std::to_string(module.id)), std::string::npos)
        << run.said();
    EXPECT_NE(run.said().find("set it aside, or plug it in again to try once more"),
              std::string::npos);
    jig.unplug();
    // The same signal ended a run with 0 in the first test; here a module has failed, so the
    // status is 7.
    EXPECT_EQ(run.stop(SIGINT), 7) << run.said();
    EXPECT_EQ(run.summary().value("failed").toInt(), 1);
    EXPECT_NE(contentOf(dir.file("log.csv")).find(",FAIL,station update_time offset led,"),
              std::string::npos)
        << contentOf(dir.file("log.csv"));
}

} // namespace
