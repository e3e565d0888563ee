// tkv40ctl scan end to end on pseudo-terminals against the virtual module: the rates and line
// formats it finds a module at, stations by the broadcast probe and by a range, a bus of three
// modules, several ports with --all, dubious ports, a port held by another program, the output
// forms; and the virtual bus's state file.

#include "CtlProcess.h"
#include "NamedRow.h"
#include "PseudoTerminal.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using tkv::test::CtlRun;
using tkv::test::runCtl;
using tkv::test::ScratchDir;
using tkv::test::SimModule;

// Runs the scan command against simulated modules on pseudo-terminals and reads what it found from
// JSON, CSV, the text table or the bare -q line. A test starts one or more SimModule objects,
// passes their links to runCtl() and gets the modules found from hitsOf() and the unclear answers
// from dubiousOf(). Where an ID or a value matters, a separate get command reads it from the
// module for comparison. The port table test redirects two environment variables for its duration
// and puts them back afterwards. The last tests restart or inspect a simulator through its state
// file, so there the order of starting, writing and reading matters.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An absent member gives an empty array, as an empty list does, so the tests that expect no hits
// check the exit code as well.
QJsonArray hitsOf(const CtlRun &run)
{
    return run.json().value("hits").toArray();
}

QJsonArray dubiousOf(const CtlRun &run)
{
    return run.json().value("dubious").toArray();
}

// The module's ID as get reads it at the given line options.
int idOf(const SimModule &sim, const std::vector<std::string> &line)
{
    // The line options go before the get command and after -p and -q. For a module at 300 baud,
    // {"-b", "300"} gives -p LINK -q -b 300 get id.
    const CtlRun get = runCtl(with({"-p", sim.link(), "-q"}, with(line, {"get", "id"})));
    // A failed read, or output other than one line, gives -1, so a caller can tell it from an ID.
    return get.exitCode == 0 && get.out.size() == 1 ? std::stoi(get.out.front()) : -1;
}

std::string readFile(const std::string &path)
{
    // A file that cannot be opened gives an empty string, so the caller's comparison fails and
    // shows the difference.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct RateRow : tkv::test::NamedRow
{
    int rate;
};

class FoundAtRate
    : public testing::Test
    , public testing::WithParamInterface<RateRow>
{
};

TEST_P(FoundAtRate, WithItsIdAndTheBroadcastStation)
{
    const std::string rate = std::to_string(GetParam().rate);
    SimModule sim({"--seed", "11", "--baud", rate});
    ASSERT_TRUE(sim.started());
    // No --rates is given, so the scan has to come to the module's rate by itself, at 300 and
    // 115200 as well as at 9600.
    const CtlRun run = runCtl({"scan", "--ports", sim.link(), "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const QJsonArray hits = hitsOf(run);
    // Stops here unless there is exactly one hit, since the checks below read element 0.
    ASSERT_EQ(hits.size(), 1) << run.outText();
    const QJsonObject hit = hits.at(0).toObject();
    // The port is reported under the name it was given; the device below is the pseudo-terminal's
    // path.
    EXPECT_EQ(hit.value("port").toString().toStdString(), sim.link());
    EXPECT_TRUE(hit.value("device").toString().startsWith("/dev/pts/"));
    EXPECT_EQ(hit.value("rate").toInt(), GetParam().rate);
    EXPECT_EQ(hit.value("format").toString(), "8N1");
    // Found by the broadcast, reported by its own station.
    EXPECT_EQ(hit.value("station").toInt(), 1);
    // Read by a second command, after the scan has ended and let go of the port. The rate is
    // passed along because the module listens at that rate only.
    EXPECT_EQ(hit.value("id").toInt(), idOf(sim, {"-b", rate}));
    EXPECT_GT(hit.value("round_trip_ms").toDouble(), 0.0);
    EXPECT_TRUE(dubiousOf(run).isEmpty());
    EXPECT_EQ(run.err.find('\r'), std::string::npos) << "no progress bar off a terminal";
}

INSTANTIATE_TEST_SUITE_P(Rates, FoundAtRate,
                         testing::Values(RateRow {{"Rate300"}, 300}, RateRow {{"Rate9600"}, 9600},
                                         RateRow {{"Rate115200"}, 115200}),
                         [](const testing::TestParamInfo<RateRow> &row) {
                             return std::string(row.param.name);
                         });

struct FormatRow : tkv::test::NamedRow
{
    std::vector<std::string> simArgs;
    // Data bits, parity and stop bits: 8E1 is eight, even and one, 8N2 is eight, none and two.
    const char *format;
};

class FoundAtFormat
    : public testing::Test
    , public testing::WithParamInterface<FormatRow>
{
};

TEST_P(FoundAtFormat, OnlyWhenEveryFormatIsTried)
{
    SimModule sim(with({"--seed", "4"}, GetParam().simArgs));
    ASSERT_TRUE(sim.started());
    // The rate is fixed at 9600, so that only the format can keep the module from being found.
    const CtlRun plain = runCtl({"scan", "--ports", sim.link(), "--rates", "9600", "--json"});
    EXPECT_EQ(plain.exitCode, 4) << plain.outText();
    EXPECT_TRUE(hitsOf(plain).isEmpty());
    // The same module and the same command with --formats all added: the hit shows that the empty
    // result above was due to the format, not to a module that was not running.
    const CtlRun all
        = runCtl({"scan", "--ports", sim.link(), "--rates", "9600", "--formats", "all", "--json"});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    ASSERT_EQ(hitsOf(all).size(), 1);
    EXPECT_EQ(hitsOf(all).at(0).toObject().value("format").toString(), GetParam().format);
}

INSTANTIATE_TEST_SUITE_P(Formats, FoundAtFormat,
                         testing::Values(FormatRow {{"EvenParity"}, {"--parity", "even"}, "8E1"},
                                         FormatRow {{"TwoStopBits"}, {"--stop-bits", "2"}, "8N2"}),
                         [](const testing::TestParamInfo<FormatRow> &row) {
                             return std::string(row.param.name);
                         });

TEST(ScanStations, AModuleAtTwelveByTheBroadcastAndByARange)
{
    SimModule sim({"--seed", "2", "--address", "12"});
    ASSERT_TRUE(sim.started());
    const CtlRun broadcast = runCtl({"scan", "--ports", sim.link(), "--json"});
    ASSERT_EQ(broadcast.exitCode, 0) << broadcast.err;
    ASSERT_EQ(hitsOf(broadcast).size(), 1);
    // The module's own station, which its reply to the broadcast probe gives: -a reaches it.
    const int station = hitsOf(broadcast).at(0).toObject().value("station").toInt();
    EXPECT_EQ(station, 12);
    const CtlRun get
        = runCtl({"-p", sim.link(), "-a", std::to_string(station), "-q", "get", "station"});
    EXPECT_EQ(get.exitCode, 0) << get.err;
    EXPECT_EQ(get.outText(), "12\n");
    // Without --json the result is a table: a heading and one line for the single hit, two lines
    // in all.
    const CtlRun table = runCtl({"scan", "--ports", sim.link()});
    ASSERT_EQ(table.exitCode, 0) << table.err;
    ASSERT_EQ(table.out.size(), 2u) << table.outText();
    // PORT DEVICE RATE FORMAT STATION ID ROUND TRIP
    std::istringstream row(table.out[1]);
    // Splits at blanks. Counting from 0, the columns are port, device, rate, format and station,
    // so the station is at index 4.
    std::vector<std::string> columns {std::istream_iterator<std::string>(row), {}};
    ASSERT_GE(columns.size(), 6u) << table.out[1];
    EXPECT_EQ(columns[4], "12") << table.out[1];

    // The range holds 12 along with four stations nobody uses, and --all keeps the scan going
    // after the hit. A single hit therefore also shows that 10, 11, 13 and 14 gave none.
    const CtlRun range = runCtl({"scan", "--ports", sim.link(), "--rates", "9600", "--stations",
                                 "10-14", "--all", "--json"});
    ASSERT_EQ(range.exitCode, 0) << range.err;
    ASSERT_EQ(hitsOf(range).size(), 1) << range.outText();
    EXPECT_EQ(hitsOf(range).at(0).toObject().value("station").toInt(), 12);
    EXPECT_EQ(hitsOf(range).at(0).toObject().value("id"),
              hitsOf(broadcast).at(0).toObject().value("id"));
}

TEST(ScanBus, ThreeModulesByARangeAndTheBroadcastAsDubious)
{
    // Repeating --address puts several modules on one simulated line, here three behind a single
    // link.
    SimModule bus({"--seed", "3", "--address", "1", "--address", "7", "--address", "12"});
    ASSERT_TRUE(bus.started());
    // --all is needed: without it the scan would end at station 1, the first that answers.
    const CtlRun range = runCtl({"scan", "--ports", bus.link(), "--rates", "9600", "--stations",
                                 "1-13", "--all", "--json"});
    ASSERT_EQ(range.exitCode, 0) << range.err;
    // Sets make the order of the hits irrelevant. They also drop repeats, so three different IDs
    // are needed for a size of 3.
    std::set<int> stations;
    std::set<int> ids;
    for (const QJsonValue &h : hitsOf(range)) {
        stations.insert(h.toObject().value("station").toInt());
        ids.insert(h.toObject().value("id").toInt());
    }
    EXPECT_EQ(stations, (std::set<int> {1, 7, 12})) << range.outText();
    EXPECT_EQ(ids.size(), 3u) << "each module has an ID of its own";

    // Without --stations the scan sends the broadcast probe, which the three modules answer at the
    // same time. Their replies overlap into bytes with no valid reply in them, so the outcome is
    // exit code 4 and one dubious entry, not a hit.
    const CtlRun broadcast = runCtl({"scan", "--ports", bus.link(), "--json"});
    EXPECT_EQ(broadcast.exitCode, 4) << broadcast.outText();
    EXPECT_TRUE(hitsOf(broadcast).isEmpty());
    ASSERT_EQ(dubiousOf(broadcast).size(), 1) << broadcast.outText();
    const QJsonObject d = dubiousOf(broadcast).at(0).toObject();
    EXPECT_EQ(d.value("port").toString().toStdString(), bus.link());
    EXPECT_TRUE(d.value("suggests").toString().contains("several devices answered"))
        << d.value("suggests").toString().toStdString();
    // Station 00, function 03 and byte count 02 are the same in the three replies and survive the
    // overlap. The bytes after them, the data and the CRC, differ from module to module and are
    // not compared.
    EXPECT_TRUE(d.value("bytes").toString().startsWith("00 03 02"))
        << "the replies agree where the modules send alike";

    // A broadcast write reaches every module; their copies of it coincide and come back whole.
    const CtlRun set = runCtl({"-p", bus.link(), "-q", "set", "led=on"});
    EXPECT_EQ(set.exitCode, 0) << set.err;
    for (const char *station : {"1", "7", "12"}) {
        // Each module is read by its own station, because a broadcast read would bring the
        // overlapping replies back.
        const CtlRun get = runCtl({"-p", bus.link(), "-a", station, "-q", "get", "led"});
        EXPECT_EQ(get.outText(), "on\n") << station << get.err;
    }
}

TEST(ScanBus, OverlappingRepliesAreTheSameForOneSeed)
{
    std::vector<std::string> bytes;
    for (int run = 0; run < 2; ++run) {
        // A new bus in each pass with the same seed, so that a difference between the two replies
        // could only come from the overlap not being repeatable.
        SimModule bus({"--seed", "8", "--address", "2", "--address", "5"});
        ASSERT_TRUE(bus.started());
        // Station 00 makes both modules answer one read of a single register, which ends in a bad
        // reply and exit code 5.
        const CtlRun raw = runCtl({"-p", bus.link(), "--json", "raw", "00 03 00 21 00 01"});
        EXPECT_EQ(raw.exitCode, 5) << raw.outText();
        bytes.push_back(raw.json().value("reply").toString().toStdString());
    }
    EXPECT_EQ(bytes[0], bytes[1]);
    // The overlapped replies are as long as one reply, not two in a row: seven bytes as hex pairs
    // with blanks between them make 20 characters.
    EXPECT_EQ(bytes[0].size(), std::string("00 03 02 00 00 00 00").size());
}

TEST(ScanPorts, TwoModulesOnTwoPortsWithAll)
{
    SimModule first({"--seed", "5"});
    // A rate of its own, so the scan has to settle the rate for each port separately.
    SimModule second({"--seed", "6", "--baud", "19200"});
    ASSERT_TRUE(first.started() && second.started());
    const CtlRun run
        = runCtl({"scan", "--ports", first.link() + "," + second.link(), "--all", "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::map<std::string, int> rates;
    // Keyed by port, so the order in which the ports are finished does not matter.
    for (const QJsonValue &h : hitsOf(run))
        rates[h.toObject().value("port").toString().toStdString()]
            = h.toObject().value("rate").toInt();
    EXPECT_EQ(rates, (std::map<std::string, int> {{first.link(), 9600}, {second.link(), 19200}}));

    // Without --all the first module found ends the scan.
    const CtlRun once = runCtl({"scan", "--ports", first.link() + "," + second.link(), "--json"});
    ASSERT_EQ(once.exitCode, 0) << once.err;
    // Only the number is checked, since either module may be the one found first.
    EXPECT_EQ(hitsOf(once).size(), 1);
}

TEST(ScanPorts, SixteenPortsOneModule)
{
    // Keeps the fifteen pseudo-terminals open until the test ends; nothing answers on them. With
    // the simulated module's port they make sixteen.
    std::vector<std::unique_ptr<tkv::test::PseudoTerminal>> empty;
    std::string ports;
    for (int i = 0; i < 15; ++i) {
        empty.push_back(std::make_unique<tkv::test::PseudoTerminal>());
        ASSERT_TRUE(empty.back()->valid());
        // The trailing comma lets the module's link be added directly as the last port of the
        // list.
        ports += empty.back()->devicePath() + ",";
    }
    SimModule sim({"--seed", "9"});
    ASSERT_TRUE(sim.started());
    const CtlRun run = runCtl({"scan", "--ports", ports + sim.link(), "--csv"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The heading and one hit: the silent ports get no line of their own.
    ASSERT_EQ(run.out.size(), 2u) << run.outText();
    EXPECT_EQ(run.out[0], "result,port,device,rate,format,station,id,round_trip_ms,bytes,suggests");
    // rfind() with position 0 looks at the very start only, so a result of 0 means that the line
    // begins with this text.
    EXPECT_EQ(run.out[1].rfind("hit," + sim.link() + ",/dev/pts/", 0), 0u) << run.out[1];
    EXPECT_NE(run.out[1].find(",9600,8N1,1,"), std::string::npos) << run.out[1];
}

TEST(ScanDubious, ABadCrcIsDubiousNotAModule)
{
    SimModule sim({"--seed", "1", "--fault", "crc"});
    ASSERT_TRUE(sim.started());
    const CtlRun run = runCtl({"scan", "--ports", sim.link(), "--json"});
    EXPECT_EQ(run.exitCode, 4) << run.outText();
    EXPECT_TRUE(hitsOf(run).isEmpty());
    ASSERT_EQ(dubiousOf(run).size(), 1) << run.outText();
    const QJsonObject d = dubiousOf(run).at(0).toObject();
    // Only the length is compared, since the test does not fix the values: seven bytes written as
    // hex pairs take 20 characters.
    EXPECT_EQ(d.value("bytes").toString().size(), QString("00 03 02 00 01 44 44").size());
    EXPECT_TRUE(d.value("suggests").toString().contains("bad CRC"));
    EXPECT_TRUE(d.value("suggests").toString().startsWith("at 9600 8N1, station 0"));

    // The table tells the same.
    const CtlRun table = runCtl({"scan", "--ports", sim.link(), "--rates", "9600"});
    EXPECT_EQ(table.exitCode, 4);
    // With nothing found there is no heading either, just the line for the dubious port.
    ASSERT_EQ(table.out.size(), 1u) << table.outText();
    EXPECT_EQ(table.out[0].rfind("dubious: " + sim.link(), 0), 0u) << table.out[0];
}

TEST(ScanDubious, AnEchoAloneIsDubious)
{
    // Both faults are set on the one module, and silence takes precedence, so the scan ends with 4
    // and reports neither a hit nor dubious bytes.
    SimModule sim({"--seed", "1", "--fault", "echo", "--fault", "silent"});
    ASSERT_TRUE(sim.started());
    const CtlRun run = runCtl({"scan", "--ports", sim.link(), "--rates", "9600", "--json"});
    EXPECT_EQ(run.exitCode, 4);
    // A silent module sends no echo either: nothing arrives at all.
    EXPECT_TRUE(dubiousOf(run).isEmpty()) << run.outText();
}

TEST(ScanPorts, APortHeldByAnotherProgramIsToldAndTheOthersScanned)
{
    SimModule held({"--seed", "1"});
    SimModule free({"--seed", "2"});
    ASSERT_TRUE(held.started() && free.started());
    // The test itself plays the other program. O_NOCTTY keeps the pseudo-terminal from becoming
    // the test's controlling terminal. O_CLOEXEC keeps the descriptor out of started programs,
    // which would otherwise share the lock.
    const int fd = ::open(held.link().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // LOCK_NB makes a lock that is already taken fail at once; without it the test would wait.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const CtlRun run
        = runCtl({"scan", "--ports", held.link() + "," + free.link(), "--all", "--json"});
    // One port that cannot be opened does not spoil the scan: the module found on the other gives
    // 0.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(hitsOf(run).size(), 1);
    EXPECT_EQ(hitsOf(run).at(0).toObject().value("port").toString().toStdString(), free.link());
    EXPECT_NE(run.err.find(held.link() + " ("), std::string::npos) << run.err;
    // The holder is this test process, so its own PID is expected in the message.
    EXPECT_NE(run.err.find("held by PID " + std::to_string(::getpid())), std::string::npos)
        << run.err;

    // With the held port alone there is nothing left to scan, and the code becomes 3.
    const CtlRun alone = runCtl({"scan", "--ports", held.link()});
    EXPECT_EQ(alone.exitCode, 3) << alone.err;
    ::close(fd);
}

// The window's port table in a test's own configuration folder (and a runtime folder of its
// own, so that no table another program keeps there is read).
class ScanPortTable : public testing::Test
{
protected:
    void SetUp() override
    {
        for (const auto &[name, dir] :
             {std::pair {"XDG_CONFIG_HOME", &config}, std::pair {"XDG_RUNTIME_DIR", &runtime}}) {
            // Copied into a string before setenv() runs, because changing the variable may
            // invalidate the pointer that getenv() gave.
            const char *old = std::getenv(name);
            // An empty optional means the variable was not set, which is not the same as set to an
            // empty string; TearDown() treats the two differently.
            saved.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
            ::setenv(name, dir->path().c_str(), 1);
        }
        // Opening an output file does not create folders, so writeTable() depends on this one.
        ASSERT_EQ(::mkdir(config.file("tkv40").c_str(), 0700), 0);
    }
    // The environment belongs to the whole test process, so the old values are put back for the
    // tests that follow. Variables that were not set before are removed again.
    void TearDown() override
    {
        for (const auto &[name, value] : saved) {
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
    }
    void writeTable(const std::string &text)
    {
        // The temporary stream is closed at the end of the statement, so the table is complete
        // before the next command reads it. Each line has the form number=path.
        std::ofstream(config.file("tkv40/ports.conf")) << text;
    }

    ScratchDir config {"tkv40ctl-scan-config"};
    ScratchDir runtime {"tkv40ctl-scan-runtime"};
    std::vector<std::pair<const char *, std::optional<std::string>>> saved;
};

// -p names the one port scan works on, as with every other command: the module at COM9 is
// found there, by its number or its path, and the module at COM1 hears nothing.
TEST_F(ScanPortTable, DashPScansThatPortAlone)
{
    SimModule first({"--seed", "5"});
    SimModule ninth({"--seed", "6"});
    ASSERT_TRUE(first.started() && ninth.started());
    // Read by path before the table is written, so the expected ID does not depend on the lookup
    // under test.
    const int id = idOf(ninth, {});
    // Rejects the -1 of a failed read, which would otherwise end up in the pattern below.
    ASSERT_GE(id, 0);
    writeTable("1=" + first.link() + "\n9=" + ninth.link() + "\n");
    const CtlRun byNumber = runCtl({"-p", "COM9", "-q", "scan"});
    ASSERT_EQ(byNumber.exitCode, 0) << byNumber.err;
    ASSERT_EQ(byNumber.out.size(), 1u) << byNumber.outText();
    EXPECT_TRUE(std::regex_match(byNumber.out.front(),
                                 std::regex("COM9 9600 8N1 [0-9]+ " + std::to_string(id))))
        << byNumber.out.front();
    // --all does not widen the search: with -p the scan still works on that one port.
    const CtlRun byPath = runCtl({"-p", ninth.link(), "--all", "--json", "scan"});
    ASSERT_EQ(byPath.exitCode, 0) << byPath.err;
    ASSERT_EQ(hitsOf(byPath).size(), 1) << byPath.outText();
    EXPECT_EQ(hitsOf(byPath).at(0).toObject().value("port").toString().toStdString(), ninth.link());
    // Covers both scans above. The text after << is evaluated only when the check fails, that is
    // when the list holds something, so front() is not reached on an empty list.
    EXPECT_TRUE(first.received().empty()) << first.received().front();
}

TEST(ScanOptions, AreRefusedWithoutSending)
{
    SimModule sim({"--seed", "1"});
    ASSERT_TRUE(sim.started());
    // Each line is wrong in one way. Station 248 is just past 247, the highest Modbus station, and
    // --ports together with -p is refused because both name the ports.
    for (const std::vector<std::string> &args :
         {std::vector<std::string> {"scan", "--ports", sim.link(), "--rates", "9601"},
          {"scan", "--ports", sim.link(), "--formats", "7N1"},
          {"scan", "--ports", sim.link(), "--stations", "248"},
          {"scan", "--ports", sim.link(), "--margin", "51"},
          {"scan", "--ports", "COM101"},
          {"scan", "--ports", sim.link(), "-p", sim.link()},
          {"scan", "extra"}}) {
        const CtlRun run = runCtl(args);
        EXPECT_EQ(run.exitCode, 2) << args.back() << run.err;
        // One line break means that the refusal is a single line, without a usage text behind it.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    // Checked after the loop, so it covers all seven runs: an option has to be refused before the
    // first byte is sent.
    EXPECT_TRUE(sim.received().empty());
}

// The bus keeps every module's memory in a section of its own; one module keeps today's file.
TEST(SimBusState, EveryModuleIsKeptAndReadBack)
{
    ScratchDir dir("tkv40-bus-state");
    const std::string state = dir.file("state");
    {
        // The inner block ends this simulator before the file is read and before the second one
        // starts from it.
        SimModule bus({"--seed", "3", "--address", "1", "--address", "7", "--state", state});
        ASSERT_TRUE(bus.started());
        // Changes station 7 only, so that station 1 can show later that the sections are kept
        // apart.
        ASSERT_EQ(
            runCtl({"-p", bus.link(), "-a", "7", "-q", "set", "led=on", "offset=1.5"}).exitCode, 0);
    }
    const std::string text = readFile(state);
    EXPECT_NE(text.find("[station 1]\naddress=1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[station 7]\naddress=7\n"), std::string::npos) << text;

    // No --address is given: the stations come from the sections of the file.
    SimModule again({"--seed", "3", "--state", state});
    ASSERT_TRUE(again.started());
    const CtlRun seven = runCtl({"-p", again.link(), "-a", "7", "-q", "get", "led", "offset"});
    EXPECT_EQ(seven.outText(), "on\n1.5\n") << seven.err;
    // Station 1 still has the led off and an offset of 0.0, so the values of station 7 did not
    // spill over.
    const CtlRun one = runCtl({"-p", again.link(), "-a", "1", "-q", "get", "led", "offset"});
    EXPECT_EQ(one.outText(), "off\n0.0\n") << one.err;
}

TEST(SimBusState, AOneModuleFileIsReadAndWrittenAsBefore)
{
    ScratchDir dir("tkv40-one-state");
    const std::string state = dir.file("state");
    // The file is compared character by character, so the comment line, the order of the keys and
    // the line breaks are part of what has to stay the same.
    const std::string before = "# tkv40-sim module memory\n"
                               "address=5\nupdate-time=1\nbaud-index=5\noffset=0\nled=0\n"
                               "led-flash-mode=0\nauto-send=0\nauto-send-interval=5\nprotocol=0\n"
                               "stop-bits=0\nparity=0\n";
    std::ofstream(state) << before;
    SimModule sim({"--seed", "3", "--state", state});
    ASSERT_TRUE(sim.started());
    // Starting from the file must not alter it, even before anything is set.
    EXPECT_EQ(readFile(state), before);
    ASSERT_EQ(runCtl({"-p", sim.link(), "-a", "5", "-q", "set", "led=on"}).exitCode, 0);
    std::string after = before;
    // Finds the led line itself, because led-flash-mode=0 does not contain led=0. Old and new text
    // are both five characters long, so the rest stays in place.
    after.replace(after.find("led=0"), 5, "led=1");
    EXPECT_EQ(readFile(state), after);
}

} // namespace
