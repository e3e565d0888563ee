// The helpers that the end-to-end tests and the benchmarks stand on: a child process with its
// output, exit code and stop by process id, scratch folders, pseudo-terminal pairs, frames.

#include "ChildProcess.h"
#include "Frames.h"
#include "NamedRow.h"
#include "PseudoTerminal.h"
#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

using tkv::test::ChildProcess;
using tkv::test::ScratchDir;

struct ScriptRow : tkv::test::NamedRow
{
    const char *script;
    // Empty when the script ends without a whole line, as in NoWholeLine and EndedBySignal.
    const char *firstLine;
    // Whole lines only, without their line breaks: text after the last break is left out, so
    // "a\nrest" gives just "a".
    std::vector<std::string> lines;
    const char *errorOutput;
    // The script's own exit code, or 128 plus the signal number when a signal ended it: SIGKILL is
    // 9, so 137.
    int exitCode;
};

class ChildProcessScript : public testing::TestWithParam<ScriptRow>
{
};

TEST_P(ChildProcessScript, GivesItsOutputAndExitCode)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.valid());
    ChildProcess child;
    ASSERT_TRUE(child.start({"sh", "-c", GetParam().script}, dir.file("err")));
    EXPECT_GT(child.pid(), 0);
    EXPECT_EQ(child.firstLine(5000), GetParam().firstLine);
    EXPECT_EQ(child.wait(5000), GetParam().exitCode);
    // A finished wait clears the pid, while the output lines and the error output can still be
    // read below.
    EXPECT_EQ(child.pid(), -1) << "waited for";
    EXPECT_EQ(child.outputLines(), GetParam().lines);
    EXPECT_EQ(child.errorOutput(), GetParam().errorOutput);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ChildProcessScript,
    testing::Values(ScriptRow {"TwoLines", "echo one; echo two", "one", {"one", "two"}, "", 0},
                    ScriptRow {"ExitCode", "echo done; exit 3", "done", {"done"}, "", 3},
                    ScriptRow {"UnfinishedLine", "printf 'a\\nrest'", "a", {"a"}, "", 0},
                    ScriptRow {"NoWholeLine", "printf partial", "", {}, "", 0},
                    ScriptRow {
                        "ErrorIntoTheFile", "echo bad >&2; echo ok", "ok", {"ok"}, "bad\n", 0},
                    ScriptRow {"InputIsEmpty", "cat; echo after", "after", {"after"}, "", 0},
                    ScriptRow {"EndedBySignal", "kill -9 $$", "", {}, "", 128 + SIGKILL}),
    [](const testing::TestParamInfo<ScriptRow> &row) { return std::string(row.param.name); });

TEST(ChildProcess, StopSendsTheSignalToItsPid)
{
    ScratchDir dir;
    ChildProcess child;
    // The shell runs a trap only once its foreground command has ended, so the short sleeps keep
    // the answer to TERM quick.
    ASSERT_TRUE(child.start({"sh", "-c",
                             "trap 'echo term; exit 7' TERM; echo up; "
                             "while :; do sleep 0.05; done"},
                            dir.file("err")));
    // "up" is printed after the trap is set. Stopping before this line arrives could end the shell
    // by the signal's default action, giving 143 instead of 7.
    ASSERT_EQ(child.firstLine(5000), "up");
    EXPECT_EQ(child.stop(), 7);
    EXPECT_EQ(child.outputLines(), (std::vector<std::string> {"up", "term"}));
    EXPECT_EQ(child.stop(), -1) << "nothing left to stop";
}

TEST(ChildProcess, StopGivesMinusOneWhileTheProcessRuns)
{
    ScratchDir dir;
    ChildProcess child;
    // An empty trap makes the shell ignore TERM, and the sleeps it starts inherit that, so only
    // SIGKILL ends the loop.
    ASSERT_TRUE(child.start({"sh", "-c", "trap '' TERM; echo up; while :; do sleep 0.05; done"},
                            dir.file("err")));
    ASSERT_EQ(child.firstLine(5000), "up");
    const pid_t pid = child.pid();
    EXPECT_EQ(child.stop(SIGTERM, 300), -1);
    // The pid tells the two meanings of -1 apart: it is kept while the process still runs and is
    // -1 when there is nothing to stop.
    EXPECT_EQ(child.pid(), pid);
    EXPECT_EQ(::kill(pid, 0), 0) << "still there";
    EXPECT_EQ(child.stop(SIGKILL), 128 + SIGKILL);
}

TEST(ChildProcess, FirstLineWaitsNoLongerThanItsTimeout)
{
    ScratchDir dir;
    ChildProcess child;
    // With exec, sleep takes over the shell's pid, so the signal reaches it directly. The exit
    // code is then 128 + 15 = 143, and no orphaned sleep is left behind.
    ASSERT_TRUE(child.start({"sh", "-c", "printf partial; exec sleep 30"}, dir.file("err")));
    EXPECT_EQ(child.firstLine(200), "");
    EXPECT_EQ(child.stop(), 128 + SIGTERM);
}

TEST(ChildProcess, AMissingProgramDoesNotStart)
{
    ScratchDir dir;
    ChildProcess child;
    EXPECT_FALSE(child.start({dir.file("no-such-program")}, dir.file("err")));
    EXPECT_EQ(child.pid(), -1);
    EXPECT_FALSE(child.start({}, dir.file("err")));
    EXPECT_EQ(child.wait(0), -1);
}

TEST(ChildProcess, GoingAwayEndsTheProcess)
{
    ScratchDir dir;
    pid_t pid = -1;
    {
        ChildProcess child;
        ASSERT_TRUE(child.start({"sleep", "30"}, dir.file("err")));
        pid = child.pid();
        ASSERT_GT(pid, 0);
        ASSERT_FALSE(child.start({"sleep", "30"}, dir.file("err2"))) << "one process at a time";
    }
    // Ended and waited for: the id names no process of ours any more.
    EXPECT_EQ(::kill(pid, 0), -1);
    // A child that has ended but was not waited for still holds its id, and kill with signal 0
    // would succeed on it. ESRCH therefore shows that the destructor also collected the child.
    EXPECT_EQ(errno, ESRCH);
}

TEST(ScratchDir, HoldsFilesAndGoesWithThem)
{
    std::string path;
    {
        ScratchDir dir("tkv40-scratch");
        ASSERT_TRUE(dir.valid());
        path = dir.path();
        EXPECT_EQ(path.rfind("/tmp/tkv40-scratch-", 0), 0u) << path;
        EXPECT_EQ(dir.file("a"), path + "/a");
        // A folder with a file in it makes the cleanup recursive work, as a plain rmdir fails on a
        // folder that is not empty.
        ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
        std::ofstream(dir.file("sub/b")) << "x";
        ScratchDir other("tkv40-scratch");
        EXPECT_NE(other.path(), path);
    }
    struct stat st
    {
    };
    EXPECT_NE(::stat(path.c_str(), &st), 0);
}

TEST(PseudoTerminal, CarriesBytesBothWaysUntilHungUp)
{
    tkv::test::PseudoTerminal pty;
    ASSERT_TRUE(pty.valid());
    EXPECT_EQ(pty.devicePath().rfind("/dev/pts/", 0), 0u) << pty.devicePath();
    // O_NOCTTY keeps the device from becoming the test's controlling terminal, whose hang-up could
    // send SIGHUP to the test itself.
    const int device = ::open(pty.devicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(device, 0);
    termios tio {};
    // A terminal starts in line mode, where the read below would block because "ab" has no line
    // break. Raw mode hands bytes over as they come.
    ASSERT_EQ(::tcgetattr(device, &tio), 0);
    ::cfmakeraw(&tio);
    ASSERT_EQ(::tcsetattr(device, TCSANOW, &tio), 0);
    ASSERT_EQ(::write(pty.master(), "ab", 2), 2);
    char got[2] = {};
    ASSERT_EQ(::read(device, got, 2), 2);
    EXPECT_EQ(std::string(got, 2), "ab");
    pty.hangUp();
    EXPECT_EQ(pty.master(), -1);
    EXPECT_FALSE(pty.valid());
    char more = 0;
    // Depending on the system, a read after the hang-up gives 0 for end of file or -1 with an
    // error, so both are accepted.
    EXPECT_LE(::read(device, &more, 1), 0) << "the near end sees the hang-up";
    ::close(device);
}

TEST(Frames, WithCrcAppendsTheCrcLowByteFirst)
{
    // The read of register 0 at station 1, and the broadcast probe, with their known CRCs.
    EXPECT_EQ(GetHEXString(tkv::test::withCrc({1, 3, 0, 0, 0, 1})), "01 03 00 00 00 01 84 0A");
    // The CRC here is 0x1884, so 84 goes out before 18.
    EXPECT_EQ(GetHEXString(tkv::test::withCrc({0, 3, 0, 0, 0, 5})), "00 03 00 00 00 05 84 18");
    // Six bytes plus the two of the CRC make the length of 8.
    EXPECT_TRUE(CheckCRC(tkv::test::withCrc({7, 6, 0, 1, 0, 7}), 8));
}

} // namespace
