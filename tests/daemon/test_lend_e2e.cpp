// The line lent end to end: tkv40d polling a bus of virtual modules lends its port to the built
// tkv40ctl, whose get, set and apply go through the service's socket between its polls while
// the history goes on without a gap; a user the socket does not let in is refused and logged.

#include "ChildProcess.h"
#include "Deadline.h"
#include "HistoryReader.h"
#include "ScratchDir.h"
#include "SimBus.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <algorithm>
#include <fstream>
#include <pwd.h>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace tkv;
using test::ChildProcess;
using test::SimBus;
using test::waitUntil;

// The interval the service polls at: long beside a lent request on a loaded machine, so that a
// request between two polls cannot push one past the next.
constexpr int IntervalMs = 1'000;

struct CtlRun
{
    int exitCode = -1;
    std::string out;
    std::string err;
};

// tkv40d on a port section of one module, in a scratch folder that is also its XDG folders
// (its socket in tkv40/ there) and those of the tkv40ctl it starts.
class LendingService
{
public:
    explicit LendingService(const std::string &link, const std::string &more = {})
    {
        for (const char *v : {"XDG_STATE_HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME"})
            ::setenv(v, dir.path().c_str(), 1);
        ::unsetenv("STATE_DIRECTORY");
        std::ofstream(config()) << "[port.bus1]\npath = " << link
                                << "\nstations = 1\ninterval = " << IntervalMs / 1000.0 << "\n"
                                << more
                                << "[http]\nlisten = 127.0.0.1:0\n[history]\npath = " << history()
                                << "\n";
    }

    std::string config() const { return dir.file("tkv40d.conf"); }
    std::string history() const { return dir.file("history.sqlite"); }
    std::string socket() const { return dir.file("tkv40/tkv40d.sock"); }
    bool logSays(const std::string &words) const
    {
        return process.errorOutput().find(words) != std::string::npos;
    }

    // Starts it and waits until it lends its line.
    bool start()
    {
        return process.start({TKV40D_PATH, "--config", config()}, dir.file("stderr"))
            && waitUntil([&] { return logSays("lends its ports' lines to tkv40ctl on"); });
    }

    // The times of the temperature's samples of station that have a value, in order.
    std::vector<qint64> sampleTimes(int station = 1) const
    {
        std::vector<qint64> times;
        service::HistoryReader reader;
        QString error;
        if (!reader.open(QString::fromStdString(history()), error))
            return times;
        service::HistoryFilter filter;
        filter.station = station;
        filter.key = QStringLiteral("temperature");
        reader.samples(
            filter,
            [&](const service::Sample &s) {
                if (s.value)
                    times.push_back(s.timeMs);
                return true;
            },
            error);
        std::sort(times.begin(), times.end());
        return times;
    }

    CtlRun ctl(const std::vector<std::string> &args, const std::vector<std::string> &prefix = {})
    {
        std::vector<std::string> all = prefix;
        all.push_back(TKV40CTL_PATH);
        all.insert(all.end(), {"--timeout", "1000"});
        all.insert(all.end(), args.begin(), args.end());
        ChildProcess p;
        CtlRun run;
        if (!p.start(all, dir.file("ctl.stderr")))
            return run;
        run.exitCode = p.wait();
        if (run.exitCode < 0)
            p.stop(SIGKILL);
        for (const std::string &line : p.outputLines())
            run.out += line + '\n';
        run.err = p.errorOutput();
        return run;
    }

    test::ScratchDir dir {"tkv40d-lend-e2e"};
    ChildProcess process;
};

TEST(LendE2e, GetSetAndApplyGoThroughTheServiceWithoutAGapInItsHistory)
{
    SimBus bus({1}, "21.5");
    ASSERT_TRUE(bus.started());
    LendingService service(bus.link());
    ASSERT_TRUE(service.start()) << service.process.errorOutput();
    ASSERT_TRUE(waitUntil([&] { return service.sampleTimes().size() >= 2; }));

    const CtlRun get = service.ctl({"-p", bus.link(), "get", "temperature", "offset"});
    EXPECT_EQ(get.exitCode, 0) << get.err;
    EXPECT_EQ(get.out, "temperature: 21.5 °C\noffset:      0.0 °C\n");
    const CtlRun set = service.ctl({"-p", bus.link(), "set", "offset=-0.3"});
    EXPECT_EQ(set.exitCode, 0) << set.err;
    const std::string snapshot = service.dir.file("module.json");
    const CtlRun dump = service.ctl({"-p", bus.link(), "dump", "-o", snapshot});
    EXPECT_EQ(dump.exitCode, 0) << dump.err;
    EXPECT_EQ(service.ctl({"-p", bus.link(), "set", "offset=1.0"}).exitCode, 0);
    const CtlRun apply = service.ctl({"-p", bus.link(), "apply", snapshot});
    EXPECT_EQ(apply.exitCode, 0) << apply.err;
    EXPECT_EQ(service.ctl({"-p", bus.link(), "get", "offset"}).out, "offset: -0.3 °C\n");
    // A line change the section does not allow is refused, and nothing written.
    const CtlRun baud = service.ctl({"-p", bus.link(), "set", "baud=19200"});
    EXPECT_EQ(baud.exitCode, 1);
    EXPECT_NE(baud.err.find("allow_line_changes = true"), std::string::npos) << baud.err;

    // The polls went on around every request: the samples of the offset's change and after.
    const qint64 lastAsked = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(waitUntil([&] {
        const std::vector<qint64> t = service.sampleTimes();
        return !t.empty() && t.back() > lastAsked + IntervalMs;
    }));
    const std::vector<qint64> times = service.sampleTimes();
    qint64 longest = 0;
    for (std::size_t i = 1; i < times.size(); ++i)
        longest = std::max(longest, times[i] - times[i - 1]);
    // No poll missed: no gap as long as two intervals.
    EXPECT_LT(longest, 2 * IntervalMs) << times.size() << " samples";
    EXPECT_EQ(service.process.stop(SIGTERM), 0) << service.process.errorOutput();
}

TEST(LendE2e, AStationChangedThroughTheServiceIsPolledThereAfterTheRestart)
{
    SimBus bus({1}, "21.5");
    ASSERT_TRUE(bus.started());
    LendingService service(bus.link(), "allow_line_changes = true\n");
    ASSERT_TRUE(service.start()) << service.process.errorOutput();
    // The write and its read back each wait up to 4 s (the last --timeout given counts): on a
    // loaded machine the service's turn and the module's reply may take longer than the 1 s the
    // other requests here are given.
    const CtlRun set = service.ctl({"--timeout", "4000", "-p", bus.link(), "set", "station=5"});
    EXPECT_EQ(set.exitCode, 0) << set.err;
    const CtlRun restart = service.ctl({"--timeout", "4000", "-p", bus.link(), "restart"});
    EXPECT_EQ(restart.exitCode, 0) << restart.err;
    EXPECT_TRUE(waitUntil([&] { return service.logSays("station 1 -> 5"); }))
        << service.process.errorOutput();
    EXPECT_TRUE(waitUntil([&] { return service.sampleTimes(5).size() >= 2; }))
        << service.process.errorOutput();
    EXPECT_EQ(service.process.stop(SIGTERM), 0) << service.process.errorOutput();
}

TEST(LendE2e, ASecondServiceOnTheSameSocketPollsWithoutLending)
{
    SimBus first({1}, "21.5"), second({1}, "22.5");
    ASSERT_TRUE(first.started() && second.started());
    LendingService lending(first.link());
    ASSERT_TRUE(lending.start()) << lending.process.errorOutput();
    LendingService other(second.link());
    ASSERT_TRUE(other.process.start(
        {"env", "XDG_RUNTIME_DIR=" + lending.dir.path(), TKV40D_PATH, "--config", other.config()},
        other.dir.file("stderr")));
    EXPECT_TRUE(waitUntil([&] { return other.logSays("lends no line to tkv40ctl: another"); }))
        << other.process.errorOutput();
    EXPECT_TRUE(waitUntil([&] { return other.sampleTimes().size() >= 2; }))
        << other.process.errorOutput();
    EXPECT_EQ(other.process.stop(SIGTERM), 0) << other.process.errorOutput();
    EXPECT_EQ(lending.process.stop(SIGTERM), 0) << lending.process.errorOutput();
}

TEST(LendE2e, AUserOutsideTheSocketsGroupIsRefusedAndLogged)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run tkv40ctl as nobody";
    const passwd *nobody = ::getpwnam("nobody");
    if (!nobody)
        GTEST_SKIP() << "no user nobody";
    SimBus bus({1}, "21.5");
    ASSERT_TRUE(bus.started());
    LendingService service(bus.link());
    ASSERT_TRUE(service.start()) << service.process.errorOutput();
    // Folders and a socket that nobody may reach, as though their modes were opened by mistake:
    // the service's own check of the peer is what refuses.
    for (const std::string &path : {service.dir.path(), service.dir.file("tkv40")})
        ASSERT_EQ(::chmod(path.c_str(), 0711), 0);
    ASSERT_EQ(::chmod(service.socket().c_str(), 0666), 0);
    const CtlRun run
        = service.ctl({"-p", bus.link(), "get", "offset"},
                      {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"});
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.err.find("refuses"), std::string::npos) << run.err;
    EXPECT_TRUE(waitUntil([&] { return service.logSays("refused a peer on " + service.socket()); }))
        << service.process.errorOutput();
    EXPECT_EQ(service.process.stop(SIGTERM), 0) << service.process.errorOutput();
}

} // namespace
