// tkv40ctl apply against a virtual module killed (SIGKILL, by its process id) at random points
// of the work, each time followed by the same apply against the module started anew on the state
// file the killed one left, as a module powered up again: the rerun finishes the work whatever
// the point. TKV_APPLY_KILLS sets the number of kills (default 20).

#include "CtlProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <unistd.h>

namespace {

using tkv::test::ChildProcess;
using tkv::test::CtlRun;
using tkv::test::runCtl;
using tkv::test::ScratchDir;
using tkv::test::SimModule;

// The golden module and the replacement, which differs in its station and in every line
// setting, so that an apply writes each of them and restarts it.
const char *const GoldenState = "address=3\noffset=-25\nled=1\nled-flash-mode=2\nprotocol=1\n"
                                "auto-send-interval=60\nupdate-time=2\n";
const char *const OtherState = "address=9\nbaud-index=6\nparity=2\nstop-bits=2\n"
                               "led-flash-mode=0\nauto-send=0\n";

void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream(path) << text;
}

std::string readFile(const std::string &path)
{
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

// Checks condition every 10 ms until it holds or timeoutMs have passed; returns condition().
bool until(const std::function<bool()> &condition, int timeoutMs)
{
    for (int waited = 0; !condition(); waited += 10) {
        if (waited >= timeoutMs)
            return false;
        ::usleep(10'000);
    }
    return true;
}

// A folder in memory (on /dev/shm where there is one, else below /tmp) for the modules' state
// file, removed with its contents afterwards. The virtual module flushes its state file to disk
// before it answers a write; on a busy disk that flush was seen to hold a reply back for up to
// 950 ms, past any time-out meant for a module. In memory the flush costs nothing, so what the
// test times is the kills alone.
class MemoryDir
{
public:
    MemoryDir()
    {
        for (const char *base : {"/dev/shm", "/tmp"}) {
            std::string pattern = std::string(base) + "/tkv40ctl-kills-XXXXXX";
            if (::mkdtemp(pattern.data())) {
                m_path = pattern;
                return;
            }
        }
    }
    ~MemoryDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    MemoryDir(const MemoryDir &) = delete;
    MemoryDir &operator=(const MemoryDir &) = delete;

    bool valid() const { return !m_path.empty(); }
    std::string file(const std::string &name) const { return m_path + '/' + name; }

private:
    std::string m_path;
};

int killsToRun()
{
    const char *count = std::getenv("TKV_APPLY_KILLS");
    return count ? std::atoi(count) : 20;
}

// The apply of the replacement as an engineer types it, at its station and line of old.
std::vector<std::string> applyArgs(const std::string &port, const std::string &snapshot)
{
    return {"-p", port, "-b", "19200", "--parity", "even",  "--stop-bits",
            "2",  "-a", "9",  "-q",    "apply",    snapshot};
}

TEST(ApplyKilled, ARerunAgainstTheModulePoweredUpAgainFinishesItFromAnyPoint)
{
    ScratchDir dir("tkv40ctl-kills");
    MemoryDir memory;
    ASSERT_TRUE(dir.valid() && memory.valid());
    const std::string golden = memory.file("golden.state");
    const std::string state = memory.file("module.state");
    const std::string snapshot = dir.file("golden.json");
    writeFile(golden, GoldenState);
    {
        SimModule module({"--state", golden});
        ASSERT_TRUE(module.started());
        const CtlRun dump = runCtl({"-p", module.link(), "dump", "-o", snapshot});
        ASSERT_EQ(dump.exitCode, 0) << dump.err;
    }
    // The golden module saved its whole memory at its start: the file the replacement's ends as.
    const std::string expected = readFile(golden);

    // An apply that nothing stops, for the number of frames the kills are spread over.
    writeFile(state, OtherState);
    std::size_t frames = 0;
    {
        SimModule module({"--state", state});
        ASSERT_TRUE(module.started());
        const CtlRun whole = runCtl(applyArgs(module.link(), snapshot));
        ASSERT_EQ(whole.exitCode, 0) << whole.err;
        frames = module.received().size();
    }
    ASSERT_EQ(readFile(state), expected);
    ASSERT_GE(frames, 20u) << "reads, writes, the restart and the reads back";

    std::mt19937 random(25);
    const int kills = killsToRun();
    int converged = 0;
    for (int i = 0; i < kills; ++i) {
        writeFile(state, OtherState);
        // Killed after a frame picked at random and a few milliseconds more, which may fall
        // inside the module's reply or between a write and its saving.
        const std::size_t killAfter = std::uniform_int_distribution<std::size_t>(1, frames)(random);
        const int lateMs = std::uniform_int_distribution<int>(0, 20)(random);
        SCOPED_TRACE("kill " + std::to_string(i) + " after frame " + std::to_string(killAfter)
                     + " and " + std::to_string(lateMs) + " ms");
        std::string firstErr;
        {
            SimModule module({"--state", state});
            ASSERT_TRUE(module.started());
            ChildProcess apply;
            std::vector<std::string> args {TKV40CTL_PATH};
            const std::vector<std::string> rest = applyArgs(module.link(), snapshot);
            args.insert(args.end(), rest.begin(), rest.end());
            ASSERT_TRUE(apply.start(args, dir.file("first.err")));
            int first = -1;
            ASSERT_TRUE(until(
                [&] {
                    if (first < 0)
                        first = apply.wait(0);
                    return first >= 0 || module.received().size() >= killAfter;
                },
                30'000));
            ::usleep(useconds_t(lateMs) * 1000);
            // Gone, its pseudo-terminal closed, before anything else happens.
            ASSERT_EQ(module.stop(SIGKILL), 128 + SIGKILL);
            if (first < 0)
                first = apply.wait(30'000);
            firstErr = apply.errorOutput();
            const std::vector<std::string> received = module.received();
            const bool wrote = std::any_of(received.begin(), received.end(),
                                           [](const auto &f) { return f.rfind("09 06", 0) == 0; });
            if (first != 0 && wrote) {
                EXPECT_NE(firstErr.find("running the same apply again finishes it"),
                          std::string::npos)
                    << firstErr;
            }
        }
        SimModule again({"--state", state});
        ASSERT_TRUE(again.started());
        const CtlRun rerun = runCtl(applyArgs(again.link(), snapshot));
        EXPECT_EQ(rerun.exitCode, 0) << "first run:\n" << firstErr << "rerun:\n" << rerun.err;
        EXPECT_EQ(again.stop(), 0);
        const std::string after = readFile(state);
        EXPECT_EQ(after, expected);
        converged += rerun.exitCode == 0 && after == expected;
    }
    EXPECT_EQ(converged, kills);
    std::printf("converged %d of %d\n", converged, kills);
}

} // namespace
