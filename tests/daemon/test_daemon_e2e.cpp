// The program tkv40d end to end: started as its own process over buses of virtual modules
// (tkv40-sim on pseudo-terminals), read through its HTTP side and its history database, and
// stopped, killed and reloaded by its process id.

#include "ChildProcess.h"
#include "Deadline.h"
#include "HistoryDatabase.h"
#include "HistoryReader.h"
#include "NamedRow.h"
#include "RawHttp.h"
#include "ScratchDir.h"
#include "SimBus.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace tkv;
using test::ChildProcess;
using test::PatienceMs;
using test::SimBus;
using test::waitUntil;

// Runs the daemon as a child process against simulated serial buses and judges it from outside, by
// its HTTP replies, its log on stderr, the rows of its SQLite history and its exit code. A test
// starts a SimBus, writes a configuration that names the bus's link, then starts the Service,
// which learns the HTTP port from the log; the helpers that ask over HTTP need that port, so they
// come after start(). State that changes while the daemon runs is awaited with waitUntil, not with
// fixed sleeps. Signals then stop, kill or reload the process, and the history is read straight
// from its file, even while the daemon writes it.
void writeFile(const std::string &path, const std::string &text)
{
    // Truncating matters when a test configures twice: nothing of the longer old text may stay
    // behind the new. The stream closes on return, so the file is complete before a start or a
    // SIGHUP makes the daemon read it.
    std::ofstream out(path, std::ios::trunc);
    out << text;
}

// False on any failure of stat, not just on a missing file.
bool exists(const std::string &path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0;
}

// The member at path in o: at(m, {"values", "temperature", "value"}).
QJsonValue at(const QJsonObject &o, std::initializer_list<const char *> path)
{
    QJsonValue v = o;
    for (const char *name : path)
        v = v.toObject().value(QLatin1String(name));
    return v;
}

// The stations go in as text, so "1", "1-2" and "1-3" all work. The interval is in seconds: 0.2 is
// five polls a second. The section ends in a newline, which lets callers join several of them with
// +.
std::string portSection(const std::string &name, const std::string &link,
                        const std::string &stations, const std::string &interval = "0.2")
{
    return "[port." + name + "]\npath = " + link + "\nstations = " + stations
        + "\ninterval = " + interval + "\n";
}

// tkv40d on a configuration of its own, in a scratch folder that is also its XDG folders.
class Service
{
public:
    // This changes the environment of the test process itself, and the setting outlasts the object
    // until the next Service points it at its own folder. STATE_DIRECTORY is what systemd hands to
    // a unit; it is removed so that a test run under one does not pass that folder on.
    Service()
    {
        for (const char *v : {"XDG_STATE_HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME"})
            ::setenv(v, dir.path().c_str(), 1);
        ::unsetenv("STATE_DIRECTORY");
    }

    std::string history() const { return dir.file("history.sqlite"); }
    std::string config() const { return dir.file("tkv40d.conf"); }

    // The ports' sections, an HTTP port the system picks and the history in the folder (or at
    // historyPath).
    void configure(const std::string &ports, const std::string &historyPath = {})
    {
        // Port 0 lets the kernel choose a free port, so tests running side by side do not collide;
        // start() finds out which one it was.
        writeFile(config(),
                  ports + "[http]\nlisten = 127.0.0.1:0\n[history]\npath = "
                      + (historyPath.empty() ? history() : historyPath) + "\n");
    }

    // Starts it and waits for the line that says its HTTP port.
    bool start()
    {
        if (!process.start({TKV40D_PATH, "--config", config()}, dir.file("stderr")))
            return false;
        static const std::regex listening("HTTP on 127\\.0\\.0\\.1:([0-9]+)");
        return waitUntil([&] {
            std::smatch m;
            // The match results hold iterators into this string, so it needs a name and must live
            // as long as m is read.
            const std::string err = process.errorOutput();
            if (!std::regex_search(err, m, listening))
                return false;
            httpPort = std::uint16_t(std::stoi(m[1]));
            return true;
        });
    }

    // No reply and any status but 200 give nullopt, which keeps a failed request apart from an
    // empty list. A body that is not JSON gives an empty object.
    std::optional<QJsonObject> modules()
    {
        const auto reply = test::httpRequest(httpPort, "GET", "/api/modules");
        if (!reply || reply->status != 200)
            return std::nullopt;
        return QJsonDocument::fromJson(QByteArray::fromStdString(reply->body)).object();
    }

    // The module's object of /api/modules, or an empty one.
    QJsonObject module(const std::string &port, int station)
    {
        const std::optional<QJsonObject> all = modules();
        if (!all)
            return {};
        for (const QJsonValue &m : (*all)["modules"].toArray()) {
            // The port has to match as well as the station, since two buses may both have a
            // station 1, as in the SIGHUP test.
            if (m["port"].toString().toStdString() == port && m["station"].toInt() == station)
                return m.toObject();
        }
        return {};
    }

    // Asks for a numeric temperature besides the flag, so a test that has waited for this can read
    // the value straight away.
    bool up(const std::string &port, int station)
    {
        const QJsonObject m = module(port, station);
        return m["up"].toBool() && at(m, {"values", "temperature", "value"}).isDouble();
    }

    std::string metrics()
    {
        const auto reply = test::httpRequest(httpPort, "GET", "/metrics");
        return reply && reply->status == 200 ? reply->body : std::string();
    }

    // Finds the words anywhere in the log, however long ago they were written, so they must be
    // peculiar to the event awaited.
    bool logSays(const std::string &words) const
    {
        return process.errorOutput().find(words) != std::string::npos;
    }

    // Members are destroyed in reverse order: the process goes first, then the folder that holds
    // its configuration, log and database.
    test::ScratchDir dir {"tkv40d-e2e"};
    ChildProcess process;
    std::uint16_t httpPort = 0;
};

// A summary of one station's temperature samples, as historyOf() gathers them.
struct HistoryRows
{
    std::int64_t count = -1; // -1: the database could not be read
    // Samples that carry a value; those without one add to count but not here.
    std::int64_t valued = 0;
    // The newest time of all samples, with or without a value; 0 when there are none.
    qint64 lastMs = 0;
    double lastValue = 0;
};

// Opens the file anew on each call, so a waitUntil around it sees rows committed since the last
// try. While the file cannot be opened the zeros stand and a wait for rows just goes on. The
// filter names no port, so this suits histories of a single bus.
HistoryRows historyOf(const std::string &path, int station)
{
    HistoryRows rows;
    service::HistoryReader reader;
    QString error;
    if (!reader.open(QString::fromStdString(path), error))
        return rows;
    service::HistoryFilter filter;
    filter.station = station;
    filter.key = QStringLiteral("temperature");
    rows.count = reader.samples(
        filter,
        [&](const service::Sample &s) {
            // Taking the maximum keeps the result independent of the order in which the samples
            // arrive.
            rows.lastMs = std::max(rows.lastMs, s.timeMs);
            if (s.value) {
                ++rows.valued;
                rows.lastValue = *s.value;
            }
            return true;
        },
        error);
    return rows;
}

TEST(DaemonE2e, PollsEveryModuleIntoTheHistoryAndFlushesItOnSigterm)
{
    SimBus bus({1, 2}, "21.5");
    ASSERT_TRUE(bus.started());
    Service service;
    service.configure(portSection("bus", bus.link(), "1-2"));
    ASSERT_TRUE(service.start()) << service.process.errorOutput();
    ASSERT_TRUE(waitUntil([&] { return service.up("bus", 1) && service.up("bus", 2); }))
        << service.process.errorOutput();
    EXPECT_DOUBLE_EQ(at(service.module("bus", 2), {"values", "temperature", "value"}).toDouble(),
                     21.5);
    // Five samples at 0.2 s mean about a second of steady polling before the stop is tried.
    ASSERT_TRUE(waitUntil([&] { return historyOf(service.history(), 2).valued >= 5; }));

    // What polling had read before the stop is in the history after it, the last second too.
    const qint64 lastRead
        = qint64(at(service.module("bus", 1), {"values", "temperature", "time"}).toDouble());
    EXPECT_EQ(service.process.stop(SIGTERM), 0) << service.process.errorOutput();
    // Read after the process has ended, so what is missing now stays missing. If the last commit
    // held samples up to 10,000 ms and HTTP had shown one of 10,400 ms, a stop without a flush
    // would leave lastMs at 10,000 and fail the comparison.
    const HistoryRows rows = historyOf(service.history(), 1);
    EXPECT_GE(rows.lastMs, lastRead);
    EXPECT_DOUBLE_EQ(rows.lastValue, 21.5);
    EXPECT_TRUE(service.logSays("the history is written"));
}

TEST(DaemonE2e, AStationMadeSilentIsDownAndPolledLessOftenThenUpAgain)
{
    SimBus bus({1, 2});
    ASSERT_TRUE(bus.started());
    Service service;
    service.configure(portSection("bus", bus.link(), "1-2"));
    ASSERT_TRUE(service.start()) << service.process.errorOutput();
    ASSERT_TRUE(waitUntil([&] { return service.up("bus", 1) && service.up("bus", 2); }));

    ASSERT_TRUE(bus.silence({2}));
    ASSERT_TRUE(waitUntil([&] { return !service.module("bus", 2)["up"].toBool(); }));
    EXPECT_TRUE(service.module("bus", 1)["up"].toBool());
    const std::string metrics = service.metrics();
    EXPECT_NE(metrics.find("tkv40_up{port=\"bus\",station=\"2\"} 0"), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("tkv40_up{port=\"bus\",station=\"1\"} 1"), std::string::npos) << metrics;
    // The log is written after the store has the change.
    EXPECT_TRUE(waitUntil([&] { return service.logSays("bus: station 2 is down"); }));

    // While it is down it is tried every 10 s, the other module at its interval of 0.2 s.
    const double silentBefore = service.module("bus", 2)["requests"].toDouble();
    // The counts run on from the start of the polling, so the test compares their growth from
    // here, not the totals.
    const double answeringBefore = service.module("bus", 1)["requests"].toDouble();
    ASSERT_TRUE(waitUntil(
        [&] { return service.module("bus", 1)["requests"].toDouble() >= answeringBefore + 25; }));
    const double silentTries = service.module("bus", 2)["requests"].toDouble() - silentBefore;
    const double answeringPolls = service.module("bus", 1)["requests"].toDouble() - answeringBefore;
    // 25 polls at 0.2 s take about 5 s, in which a module tried every 10 s gets one try at most: 1
    // * 5 <= 25 holds. Polled at the same rate it would have some 25 tries, and 125 <= 25 fails.
    EXPECT_LE(silentTries * 5, answeringPolls);

    // The empty list lifts the silence. The daemon notices at its next try of the station, which
    // may be up to 10 s away.
    ASSERT_TRUE(bus.silence({}));
    ASSERT_TRUE(waitUntil([&] { return service.up("bus", 2); }));
    EXPECT_TRUE(waitUntil([&] { return service.logSays("bus: station 2 answers again"); }));
    EXPECT_EQ(service.process.stop(SIGTERM), 0);
}

TEST(DaemonE2e, StationsScanFindsTheModulesOfTheBusAtStart)
{
    // The simulator and the port section must both say 115200.
    SimBus bus({3, 9}, "25.0", {"--baud", "115200"});
    ASSERT_TRUE(bus.started());
    Service service;
    service.configure("[port.bus]\npath = " + bus.link()
                      + "\nbaud = 115200\nstations = scan\n"
                        "interval = 0.2\n");
    ASSERT_TRUE(service.start()) << service.process.errorOutput();
    // The scan gets four times the usual patience, and the line must name both stations in
    // ascending order.
    ASSERT_TRUE(waitUntil([&] { return service.logSays("bus: the scan found the stations 3, 9"); },
                          4 * PatienceMs))
        << service.process.errorOutput();
    ASSERT_TRUE(waitUntil([&] { return service.up("bus", 3) && service.up("bus", 9); }));
    // Exactly two: addresses that were scanned without an answer must not show up as modules.
    EXPECT_EQ((*service.modules())["modules"].toArray().size(), 2);
    EXPECT_EQ(service.process.stop(SIGTERM), 0);
}

TEST(DaemonE2e, ASigkillWhileWritingLeavesAReadableHistoryShortOfTheLastSecondAtMost)
{
    SimBus bus({1, 2, 3});
    ASSERT_TRUE(bus.started());
    Service service;
    // Three modules at 0.1 s give about 30 samples a second, so the kill lands amid steady
    // writing.
    service.configure(portSection("bus", bus.link(), "1-3", "0.1"));
    ASSERT_TRUE(service.start()) << service.process.errorOutput();
    ASSERT_TRUE(waitUntil([&] { return historyOf(service.history(), 3).valued >= 10; }));
    const qint64 lastRead
        = qint64(at(service.module("bus", 1), {"values", "temperature", "time"}).toDouble());
    // A death by signal is reported as the shell does it, 128 plus the number: 137 for SIGKILL.
    EXPECT_EQ(service.process.stop(SIGKILL), 128 + SIGKILL);

    service::HistoryDatabase db;
    QString error;
    ASSERT_TRUE(db.open(QString::fromStdString(service.history()),
                        service::HistoryDatabase::Mode::Read, error))
        << error.toStdString();
    EXPECT_TRUE(db.intact(error)) << error.toStdString();
    // The writer commits once a second; a loaded machine may hold its thread back a little
    // more, which the second second allows for.
    const HistoryRows rows = historyOf(service.history(), 1);
    EXPECT_GT(rows.valued, 0);
    EXPECT_GE(rows.lastMs, lastRead - 2000);
}

// Fills the file system of folder with a file of its own until it is full; the file's path.
std::string fillUp(const std::string &folder)
{
    const std::string filler = folder + "/filler";
    std::ofstream out(filler, std::ios::binary);
    const std::string block(4096, '\0');
    // The flush hands each block to the kernel at once, so a full disk fails the stream and ends
    // the loop; buffered writes would report it late. On the 2 MiB tmpfs this is 512 blocks at
    // most. The file is left in place, and removing it is how the caller makes room again.
    while (out.write(block.data(), std::streamsize(block.size())) && out.flush()) { }
    return filler;
}

TEST(DaemonE2e, AFullDiskIsOneLineWhilePollingGoesOnAndWritingResumesWithRoom)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small tmpfs (the history's own tests fill a "
                        "database as any user)";
    SimBus bus({1, 2, 3});
    ASSERT_TRUE(bus.started());
    Service service;
    const std::string disk = service.dir.file("disk");
    ASSERT_EQ(::mkdir(disk.c_str(), 0700), 0);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=2m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    // A failed ASSERT returns from the test, so the unmount sits in a destructor. Being declared
    // after service, it runs before the process ends and before the scratch folder is removed;
    // MNT_DETACH lets it succeed while the daemon still has the database open.
    struct Unmount
    {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount {disk};
    const std::string history = disk + "/history.sqlite";
    service.configure(portSection("bus", bus.link(), "1-3", "0.05"), history);
    ASSERT_TRUE(service.start()) << service.process.errorOutput();
    // The history has to be open and written to before the disk fills, or the test would be about
    // a failed start.
    ASSERT_TRUE(waitUntil([&] { return historyOf(history, 1).valued >= 5; }));

    const std::string filler = fillUp(disk);
    ASSERT_TRUE(waitUntil([&] { return service.logSays("history: cannot write"); }))
        << service.process.errorOutput();
    // Counted from after the first failed write, so the 20 further polls, about a second at 0.05
    // s, are made with the disk full.
    const double before = service.module("bus", 1)["requests"].toDouble();
    ASSERT_TRUE(
        waitUntil([&] { return service.module("bus", 1)["requests"].toDouble() >= before + 20; }));
    const std::string log = service.process.errorOutput();
    std::size_t said = 0;
    // Counts the occurrences by searching on from one character past each match. Inside this loop
    // the name at hides the helper function.
    for (std::size_t at = log.find("history: cannot write"); at != std::string::npos;
         at = log.find("history: cannot write", at + 1))
        ++said;
    EXPECT_EQ(said, 1u) << log;

    // Taken before the filler is removed, so that a higher count later can come just from writing
    // that has resumed.
    const std::int64_t rowsWhileFull = historyOf(history, 1).count;
    ASSERT_EQ(::unlink(filler.c_str()), 0);
    ASSERT_TRUE(waitUntil([&] {
        return service.logSays("history: writing " + history + " again");
    })) << service.process.errorOutput();
    ASSERT_TRUE(waitUntil([&] { return historyOf(history, 1).count > rowsWhileFull; }));
    EXPECT_EQ(service.process.stop(SIGTERM), 0);
}

// One faulty configuration. The first initialiser in a row fills the NamedRow base; line counts
// from 1, and reason is a part of the message, not the whole of it.
struct BadConfigRow : test::NamedRow
{
    const char *text;
    int line;
    const char *reason;
};

class DaemonBadConfig : public ::testing::TestWithParam<BadConfigRow>
{
};

TEST_P(DaemonBadConfig, ExitsTwoWithOneLineNamingItAndStartsNothing)
{
    const BadConfigRow &row = GetParam();
    Service service;
    writeFile(service.config(), row.text);
    const std::string where = service.config() + ":" + std::to_string(row.line) + ":";
    // The fault must be reported alike by --check and by a normal start, which has to give up
    // before it serves anything.
    for (const bool check : {true, false}) {
        std::vector<std::string> args {TKV40D_PATH, "--config", service.config()};
        if (check)
            args.push_back("--check");
        ChildProcess p;
        ASSERT_TRUE(p.start(args, service.dir.file("stderr")));
        EXPECT_EQ(p.wait(), 2);
        const std::string err = p.errorOutput();
        // One newline means one complete line: no second message follows from the same fault.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find(where), std::string::npos) << err;
        EXPECT_NE(err.find(row.reason), std::string::npos) << err;
        EXPECT_TRUE(p.outputLines().empty());
    }
    EXPECT_FALSE(exists(service.history()));
}

INSTANTIATE_TEST_SUITE_P(
    Files, DaemonBadConfig,
    ::testing::Values(
        BadConfigRow {"UnknownKey", "[port.bus]\npath = /dev/null\ncolour = red\n", 3, "colour"},
        BadConfigRow {"UnknownSection", "[port.bus]\npath = /dev/null\nstations = 1\n\n[graphs]\n",
                      5, "unknown section [graphs]"},
        BadConfigRow {"BadStations", "[port.bus]\npath = /dev/null\nstations = 1-300\n", 3,
                      "stations"}),
    ::testing::PrintToStringParamName());

TEST(DaemonE2e, CheckSaysAGoodConfigurationIsFine)
{
    Service service;
    // /dev/null is no serial port, so an exit code of 0 shows that --check judges the text and
    // needs no bus.
    service.configure(portSection("bus", "/dev/null", "1"));
    ChildProcess p;
    ASSERT_TRUE(p.start({TKV40D_PATH, "--config", service.config(), "--check"},
                        service.dir.file("stderr")));
    EXPECT_EQ(p.wait(), 0);
    EXPECT_EQ(p.outputLines(), std::vector<std::string>({service.config() + ": fine, 1 port(s)"}));
    EXPECT_FALSE(exists(service.history()));
}

TEST(DaemonE2e, SighupKeepsTheUnchangedPortAndABadFileKeepsTheRunningConfiguration)
{
    // Both buses have a station 1, so the port's name alone tells the modules apart.
    SimBus one({1});
    SimBus two({1});
    ASSERT_TRUE(one.started() && two.started());
    Service service;
    service.configure(portSection("one", one.link(), "1") + portSection("two", two.link(), "1"));
    ASSERT_TRUE(service.start()) << service.process.errorOutput();
    ASSERT_TRUE(waitUntil([&] { return service.up("one", 1) && service.up("two", 1); }));
    // Lets the count grow first, so that one started again from 0 would stand out against it.
    ASSERT_TRUE(waitUntil([&] { return service.module("one", 1)["requests"].toDouble() >= 5; }));

    const double before = service.module("one", 1)["requests"].toDouble();
    // Port one is written exactly as before and two differs in its interval alone, 0.3 for 0.2.
    // The file must be in place before the signal, which is what makes the daemon read it.
    service.configure(portSection("one", one.link(), "1")
                      + portSection("two", two.link(), "1", "0.3"));
    ASSERT_EQ(::kill(service.process.pid(), SIGHUP), 0);
    ASSERT_TRUE(waitUntil([&] { return service.logSays("read again: kept one; restarted two"); }))
        << service.process.errorOutput();
    ASSERT_TRUE(waitUntil([&] { return service.up("two", 1); }));
    // The kept port's counts go on from where they were.
    EXPECT_GE(service.module("one", 1)["requests"].toDouble(), before);

    writeFile(service.config(), "[port.one]\npath = " + one.link() + "\nbaud = 12345\n");
    ASSERT_EQ(::kill(service.process.pid(), SIGHUP), 0);
    ASSERT_TRUE(waitUntil([&] { return service.logSays("the running configuration stays"); }));
    EXPECT_TRUE(service.logSays(service.config() + ":3:"));
    const double later = service.module("two", 1)["requests"].toDouble();
    ASSERT_TRUE(
        waitUntil([&] { return service.module("two", 1)["requests"].toDouble() > later + 3; }));
    EXPECT_EQ(service.process.stop(SIGTERM), 0);
}

TEST(DaemonE2e, MetricsPassPromtool)
{
    if (std::string(TKV_PROMTOOL).empty())
        GTEST_SKIP() << "promtool is not installed (Debian's prometheus package)";
    SimBus bus({1, 2});
    ASSERT_TRUE(bus.started());
    Service service;
    service.configure(portSection("bus", bus.link(), "1-2"));
    ASSERT_TRUE(service.start()) << service.process.errorOutput();
    ASSERT_TRUE(waitUntil([&] { return service.up("bus", 1) && service.up("bus", 2); }));
    const std::string text = service.metrics();
    EXPECT_NE(text.find("tkv40_temperature_celsius{port=\"bus\",station=\"1\""), std::string::npos)
        << text;
    writeFile(service.dir.file("metrics.txt"), text);
    ChildProcess promtool;
    // The shell is there for the redirections: promtool reads the metrics from its standard input,
    // and 2>&1 brings its complaints to the output that outputLines() reads.
    ASSERT_TRUE(promtool.start({"/bin/sh", "-c",
                                std::string(TKV_PROMTOOL) + " check metrics < "
                                    + service.dir.file("metrics.txt") + " 2>&1"},
                               service.dir.file("promtool.err")));
    EXPECT_EQ(promtool.wait(), 0);
    // Any line at all counts as a complaint, even with exit code 0. front() is evaluated just when
    // the expectation fails, and then there is a line to show.
    EXPECT_TRUE(promtool.outputLines().empty()) << promtool.outputLines().front();
    EXPECT_EQ(service.process.stop(SIGTERM), 0);
}

TEST(DaemonE2e, ARequestForAnotherHostIsRefused)
{
    SimBus bus({1});
    ASSERT_TRUE(bus.started());
    Service service;
    service.configure(portSection("bus", bus.link(), "1"));
    ASSERT_TRUE(service.start()) << service.process.errorOutput();
    // Written by hand on a raw connection so that the Host header can differ from the address
    // connected to. Connection: close makes the server end the connection, which is what readToEnd
    // waits for.
    const auto get = [&](const std::string &host) {
        test::RawConnection c(service.httpPort);
        c.send("GET /metrics HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
        c.readToEnd(PatienceMs);
        return test::parseReply(c.received()).value_or(test::HttpReply {});
    };
    const std::string port = std::to_string(service.httpPort);
    EXPECT_EQ(get("localhost:" + port).status, 200);
    EXPECT_EQ(get("[::1]:" + port).status, 200);
    const test::HttpReply rebound = get("attacker.example:" + port);
    // 421 is HTTP's Misdirected Request; the body has to name the host that was refused.
    EXPECT_EQ(rebound.status, 421);
    EXPECT_NE(rebound.body.find("attacker.example"), std::string::npos);
    EXPECT_EQ(service.process.stop(SIGTERM), 0);
}

} // namespace
