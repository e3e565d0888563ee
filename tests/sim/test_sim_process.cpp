// The built tkv40-sim program, started as its own process and spoken to over its link: by a
// hand-written PC side on termios, by mbpoll and by pymodbus (Modbus masters written elsewhere).

#include "ChildProcess.h"
#include "Codec.h"
#include "CustomSpeed.h"
#include "Deadline.h"
#include "Flood.h"
#include "Frames.h"
#include "NamedRow.h"
#include "PseudoTerminal.h"
#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <random>
#include <set>
#include <signal.h>
#include <sstream>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using tkv::test::ChildProcess;
using tkv::test::ScratchDir;
using tkv::test::withCrc;

// Gives the whole file as text. A file that cannot be opened gives an empty string, so a test that
// searches it fails on the missing text and needs no separate check.
std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Turns a rate in baud into the termios code. A rate that is not listed becomes B38400, so a test
// that opens the port at another rate needs its own case here first.
speed_t speedCode(int baud)
{
    switch (baud) {
    case 300:
        return B300;
    case 1200:
        return B1200;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 57600:
        return B57600;
    default:
        return B38400;
    }
}

// The PC's end of the line, on plain termios.
class PcPort
{
public:
    // Opens the link or device without making it the controlling terminal and without blocking, so
    // reads return at once and poll() does the waiting. If configure() fails, the descriptor stays
    // with the object and the destructor closes it.
    bool open(const std::string &path, int baud, bool twoStopBits = false)
    {
        m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        return m_fd >= 0 && configure(baud, twoStopBits);
    }
    // Sets the port to raw bytes, eight data bits and no parity at the given rate. It can be
    // called again on an open port, which is how the tests change the line while the module runs.
    bool configure(int baud, bool twoStopBits = false)
    {
        // These two rates have no termios code. The port is first set up in full at 9600 baud,
        // then the rate alone is replaced.
        if (baud == 43000 || baud == 56000)
            return configure(9600, twoStopBits) && setCustomSpeed(m_fd, baud);
        termios tio {};
        if (::tcgetattr(m_fd, &tio) != 0)
            return false;
        ::cfmakeraw(&tio);
        // CLOCAL ignores the modem control lines and CREAD turns the receiver on.
        tio.c_cflag |= CLOCAL | CREAD;
        // Cleared first, as the port may still have two stop bits from an earlier call.
        tio.c_cflag &= ~CSTOPB;
        if (twoStopBits)
            tio.c_cflag |= CSTOPB;
        ::cfsetispeed(&tio, speedCode(baud));
        ::cfsetospeed(&tio, speedCode(baud));
        // TCSANOW applies the change at once and does not wait for bytes still on their way out.
        return ::tcsetattr(m_fd, TCSANOW, &tio) == 0;
    }
    // Closes the port if it was ever opened; an object whose open() failed has -1 here.
    ~PcPort()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // One read that brought bytes, with the time it returned. Several bytes may share one arrival,
    // so the number of arrivals is not the number of bytes.
    struct Arrival
    {
        Clock::time_point at;
        std::size_t count;
    };

    // Sends request and gathers what comes back until quietMs of silence after the first byte,
    // or timeoutMs without any: for a reply that must come, the tests' deadline; a shorter one
    // shows silence.
    ByteArray transact(const ByteArray &request, int timeoutMs = tkv::test::PatienceMs,
                       int quietMs = 100)
    {
        // Both records start afresh, so after the call they describe this request alone.
        arrivals.clear();
        // Taken before the write, so a time measured from here can only be too long. That suits
        // the tests that ask for a least delay.
        sentAt = Clock::now();
        // A write that fails or takes only a part gives an empty reply, the same as a silent
        // module.
        if (::write(m_fd, request.data(), request.size()) != ssize_t(request.size()))
            return {};
        ByteArray reply;
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < deadline) {
            // Waits at most 1 ms at a time, so the loop gets back to its deadline quickly and the
            // arrival times are fine enough to measure the pace.
            pollfd p {m_fd, POLLIN, 0};
            if (::poll(&p, 1, 1) <= 0)
                continue;
            std::uint8_t buffer[256];
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            // The port does not block, so a read may bring nothing or an error; the loop then goes
            // on until the deadline.
            if (n <= 0)
                continue;
            arrivals.push_back({Clock::now(), std::size_t(n)});
            reply.insert(reply.end(), buffer, buffer + n);
            // From the first byte on the silence counts and not the timeout, and each further read
            // moves the end. With the default of 100 ms, a reply whose last byte comes after 40 ms
            // ends the call at about 140 ms.
            deadline = Clock::now() + std::chrono::milliseconds(quietMs);
        }
        return reply;
    }

    // Filled by transact() and read by the tests that measure delay and pace.
    std::vector<Arrival> arrivals;
    Clock::time_point sentAt;
    // For the tests that have to write without waiting for the reply, which transact() cannot do.
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
};

// A started simulator with its link.
struct Sim
{
    // Starts the program with its link in a folder of its own, followed by the test's options, and
    // waits for the first line it prints. Tests check firstLine before they open the link, because
    // a constructor has no result to return.
    explicit Sim(std::vector<std::string> args)
    {
        link = dir.file("link");
        errPath = dir.file("stderr");
        // The program's path comes first, as argument zero.
        std::vector<std::string> all {TKV40_SIM_PATH, "--link", link};
        all.insert(all.end(), args.begin(), args.end());
        started = process.start(all, errPath);
        if (started)
            firstLine = process.firstLine();
    }
    // Declared before the process: members are destroyed in reverse order, so the folder goes
    // after the process object that uses it.
    ScratchDir dir;
    ChildProcess process;
    std::string link;
    std::string errPath;
    // Stays empty when the program could not be started.
    std::string firstLine;
    bool started = false;
};

struct CommandResult
{
    // Stays -1 when the command could not be started or was ended by a signal, so it is never
    // taken for a good exit.
    int exitCode = -1;
    std::string output;
};

// Runs a command through the shell, its standard output and error together.
CommandResult shell(const std::string &command)
{
    // The error output is joined to the standard output, since either may hold the text a test
    // looks for.
    CommandResult run;
    FILE *p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return run;
    // A line longer than 511 characters comes in several pieces, which are simply joined again.
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p))
        run.output += buffer;
    const int status = ::pclose(p);
    // pclose() gives a wait status and not the exit code, which has to be taken out of it.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// lstat() looks at the link itself, so a link whose target is gone still counts as one.
bool isLink(const std::string &path)
{
    struct stat st
    {
    };
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A fixed seed and temperature with no wander: the temperature register reads 250, the bytes 00
// FA, each time, so whole replies can be compared.
const std::vector<std::string> SteadyModule {"--seed", "5", "--temperature", "25.0"};

TEST(SimProcess, PrintsItsLinkAndRemovesItOnSigterm)
{
    Sim sim(SteadyModule);
    ASSERT_TRUE(sim.started);
    // The program prints the path of its link as its first line, which tells whoever started it
    // where to connect and that the link is there.
    EXPECT_EQ(sim.firstLine, sim.link);
    EXPECT_TRUE(isLink(sim.link));
    char target[256] = {};
    // readlink() writes no end mark. The array starts as zeros and one byte is held back, so the
    // text is always ended.
    ASSERT_GT(::readlink(sim.link.c_str(), target, sizeof target - 1), 0);
    // A search from the back limited to position 0 asks whether the text starts with this.
    EXPECT_EQ(std::string(target).rfind("/dev/pts/", 0), 0u) << target;
    // An exit code of 0 shows that the program ended in its own way on the signal, and the link is
    // gone with it.
    EXPECT_EQ(sim.process.stop(), 0);
    EXPECT_FALSE(isLink(sim.link));
}

TEST(SimProcess, SigintStopsItCleanlyToo)
{
    Sim sim(SteadyModule);
    ASSERT_EQ(sim.firstLine, sim.link);
    // The open port matters here: the program has to stop and remove its link while the other end
    // is in use.
    PcPort pc;
    ASSERT_TRUE(pc.open(sim.link, 9600)) << "stopped while the PC holds the port open";
    EXPECT_EQ(sim.process.stop(SIGINT), 0);
    EXPECT_FALSE(isLink(sim.link));
}

// A link left over from an earlier run may be replaced, but a file that merely has that name must
// not be touched.
TEST(SimProcess, ReplacesAStaleLinkButNoRegularFile)
{
    ScratchDir dir;
    const std::string stale = dir.file("stale");
    // Points at a terminal that does not exist, like a link left behind by a program that was
    // killed.
    ASSERT_EQ(::symlink("/dev/pts/does-not-exist", stale.c_str()), 0);
    {
        // In a block of its own, so this program is finished before the next one starts.
        ChildProcess p;
        ASSERT_TRUE(p.start({TKV40_SIM_PATH, "--link", stale}, dir.file("err1")));
        EXPECT_EQ(p.firstLine(), stale);
        EXPECT_EQ(p.stop(), 0);
    }
    const std::string regular = dir.file("regular");
    std::ofstream(regular) << "keep me\n";
    ChildProcess p;
    ASSERT_TRUE(p.start({TKV40_SIM_PATH, "--link", regular}, dir.file("err2")));
    // The program ends by itself here, so the test waits for it and sends no signal. 2 is the exit
    // code for a start that is refused.
    EXPECT_EQ(p.wait(), 2);
    EXPECT_EQ(readFile(regular), "keep me\n");
    const std::string err = readFile(dir.file("err2"));
    EXPECT_NE(err.find("not a symbolic link"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

// The parameter is the list of arguments after the program's name.
class SimBadStart : public testing::TestWithParam<std::vector<std::string>>
{
};

// Every refused start looks the same from outside: exit code 2 and one line that begins with the
// program's name.
TEST_P(SimBadStart, ExitsWithTwoAndOneLine)
{
    ScratchDir dir;
    std::vector<std::string> args {TKV40_SIM_PATH};
    // Taken as a copy, because a path beginning with \"DIR/\" is changed. It stands for the
    // scratch folder, which exists only while the test runs and cannot be written into the rows.
    for (std::string a : GetParam()) {
        if (a.rfind("DIR/", 0) == 0)
            a = dir.file(a.substr(4));
        args.push_back(a);
    }
    // Made for every row although a single one uses it. Its first line is good and the second is
    // not, so the program must refuse a file that is damaged halfway.
    std::ofstream(dir.file("damaged")) << "address=9\nbaud-index=fast\n";
    ChildProcess p;
    ASSERT_TRUE(p.start(args, dir.file("err")));
    EXPECT_EQ(p.wait(), 2);
    const std::string err = readFile(dir.file("err"));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.rfind("tkv40-sim: ", 0), 0u) << err;
}

// The rows reach different stages of the start: the options, the making of the link, the opening
// of a device and the reading of the state file.
INSTANTIATE_TEST_SUITE_P(
    Lines, SimBadStart,
    testing::Values(std::vector<std::string> {"--bogus"},
                    std::vector<std::string> {"--baud", "1234"},
                    std::vector<std::string> {"--link", "DIR/missing/dir/link"},
                    std::vector<std::string> {"--device", "DIR/no-such-port"},
                    std::vector<std::string> {"--link", "DIR/l", "--state", "DIR/damaged"}));

TEST(SimProcess, AnswersTheBroadcastProbe)
{
    Sim sim(SteadyModule);
    ASSERT_FALSE(sim.firstLine.empty());
    PcPort pc;
    ASSERT_TRUE(pc.open(sim.link, 9600));
    // A read of five registers from 0, addressed to station 0, which the module answers whatever
    // its own station is. The CRC is written out by hand.
    const ByteArray probe {0x00, 0x03, 0x00, 0x00, 0x00, 0x05, 0x84, 0x18};
    const ByteArray reply = pc.transact(probe);
    ASSERT_EQ(reply.size(), 15u) << GetHEXString(reply);
    EXPECT_TRUE(CheckCRC(reply, 15));
    // The 15 bytes without the two of the CRC: 10 data bytes follow the count 0A, giving 250,
    // station 1, update time 1, baud index 5 and offset 0.
    EXPECT_EQ(GetHEXString(ByteArray(reply.begin(), reply.begin() + 13)),
              "00 03 0A 00 FA 00 01 00 01 00 05 00 00");
    // Another station's request is not answered.
    EXPECT_TRUE(pc.transact(withCrc({2, 3, 0, 0, 0, 1}), 300).empty());
    EXPECT_EQ(sim.process.stop(), 0);
}

// One program plays three stations on one bus, and a file names the ones that keep silent. The
// file is read at the start and again on SIGUSR1. Each change is first waited for by a sign that
// it has been taken up, and the other stations are checked after that.
TEST(SimProcess, SilenceFileMakesAStationOfTheBusSilentAndAnswerAgainOnSigusr1)
{
    ScratchDir files;
    const std::string silence = files.file("silence");
    std::ofstream(silence) << "2\n";
    Sim sim({"--seed", "5", "--address", "1", "--address", "2", "--address", "3", "--silence",
             silence});
    ASSERT_FALSE(sim.firstLine.empty());
    PcPort pc;
    ASSERT_TRUE(pc.open(sim.link, 9600));
    // A reply that must come gets waitMs; a silent station is shown by 300 ms without one.
    const auto answers = [&](int station, int waitMs = tkv::test::PatienceMs) {
        // The reply to a read of one register has 7 bytes: station, function, count, two data
        // bytes and two of CRC.
        return pc.transact(withCrc({std::uint8_t(station), 3, 0, 0, 0, 1}), waitMs).size() == 7;
    };
    const auto silent = [&](int station) {
        return pc.transact(withCrc({std::uint8_t(station), 3, 0, 0, 0, 1}), 300).empty();
    };
    const auto signalled = [&](const std::string &text) {
        // The stream is closed at the end of this statement, before the signal is sent, so the
        // program cannot read a half-written file.
        std::ofstream(silence, std::ios::trunc) << text;
        // The signal only tells the program to look again. When it does so is not known here,
        // hence the waiting in the checks below.
        return ::kill(sim.process.pid(), SIGUSR1) == 0;
    };
    // Silent from the start, as the file says; the others answer.
    EXPECT_TRUE(answers(1));
    EXPECT_TRUE(silent(2));
    EXPECT_TRUE(answers(3));

    ASSERT_TRUE(signalled("1, 3"));
    // Station 2 was silent before, so its first answer proves that the new list is in force.
    // Checking 1 and 3 earlier could meet the old list.
    ASSERT_TRUE(tkv::test::waitUntil([&] { return answers(2, 1000); }));
    EXPECT_TRUE(silent(1));
    EXPECT_TRUE(silent(3));

    // A malformed file is one line and changes nothing; an empty one silences none.
    ASSERT_TRUE(signalled("1 x"));
    // Waits for the message, since station 1 was silent before as well: without the message, its
    // silence would not show that the malformed file had been read.
    ASSERT_TRUE(tkv::test::waitUntil([&] {
        return readFile(sim.errPath).find("not a station 1 to 247: 'x'") != std::string::npos;
    }));
    EXPECT_TRUE(silent(1));
    ASSERT_TRUE(signalled(""));
    // Station 1 answers again only once the empty list is in force, so this is the sign to wait
    // for.
    ASSERT_TRUE(tkv::test::waitUntil([&] { return answers(1, 1000); }));
    EXPECT_TRUE(answers(2));
    EXPECT_TRUE(answers(3));
    EXPECT_EQ(sim.process.stop(), 0);
}

// At 300 baud a character takes 33.3 ms, slow enough to see from outside that the reply is sent at
// the pace of the line and not in one piece.
TEST(SimProcess, PacesRepliesAt300Baud)
{
    Sim sim({"--baud", "300", "--seed", "5", "--temperature", "25.0"});
    ASSERT_FALSE(sim.firstLine.empty());
    PcPort pc;
    ASSERT_TRUE(pc.open(sim.link, 300));
    // The silence that ends the reply is set to 300 ms, nine characters long, so a late byte is
    // not taken for the end.
    const ByteArray reply = pc.transact(withCrc({1, 3, 0, 0, 0, 1}), tkv::test::PatienceMs, 300);
    ASSERT_EQ(GetHEXString(reply), GetHEXString(withCrc({1, 3, 2, 0, 250})));
    // With a single arrival the span measured below would be zero and say nothing about the pace.
    ASSERT_GE(pc.arrivals.size(), 2u) << "the reply reaches the PC in pieces";
    using std::chrono::milliseconds;
    // The last byte cannot come before the request's end silence (116.7 ms), the turnaround
    // (5 ms) and seven characters of 33.3 ms: a bound that no delay on the PC side can break.
    EXPECT_GE(pc.arrivals.back().at - pc.sentAt, milliseconds(350));
    // Six characters lie between the first byte and the last: 200 ms, less what the PC's own
    // late wake-up for the first byte may take off. A late wake-up for the last one adds to it,
    // so the upper bound only tells a pace of a fifth of the rate or slower.
    const auto span = pc.arrivals.back().at - pc.arrivals.front().at;
    EXPECT_GE(span, milliseconds(190));
    EXPECT_LT(span, milliseconds(1000));
    EXPECT_EQ(sim.process.stop(), 0);
}

// Tries a wrong rate and then the right rate with wrong stop bits, each met with silence. The last
// step answers on the right settings, which shows that the silence was not that of a program that
// had died.
TEST(SimProcess, NoAnswerOnOtherLineSettings)
{
    Sim sim(SteadyModule);
    ASSERT_FALSE(sim.firstLine.empty());
    PcPort pc;
    ASSERT_TRUE(pc.open(sim.link, 4800));
    EXPECT_TRUE(pc.transact(withCrc({1, 3, 0, 0, 0, 1}), 300).empty());
    ASSERT_TRUE(pc.configure(9600, true));
    EXPECT_TRUE(pc.transact(withCrc({1, 3, 0, 0, 0, 1}), 300).empty());
    ASSERT_TRUE(pc.configure(9600));
    EXPECT_EQ(pc.transact(withCrc({1, 3, 0, 0, 0, 1})).size(), 7u);
    EXPECT_EQ(sim.process.stop(), 0);
}

// 43000 and 56000 baud have no termios code, so the module has to learn the PC's rate in another
// way to tell them apart.
TEST(SimProcess, RatesWithoutASpeedCode)
{
    Sim sim({"--baud", "56000", "--seed", "5", "--temperature", "25.0"});
    ASSERT_FALSE(sim.firstLine.empty());
    PcPort pc;
    // Both the PC and the module are on such a rate, but not the same one, so the request must go
    // unanswered.
    ASSERT_TRUE(pc.open(sim.link, 43000));
    EXPECT_TRUE(pc.transact(withCrc({1, 3, 0, 0, 0, 1}), 300).empty());
    ASSERT_TRUE(pc.configure(56000));
    EXPECT_EQ(pc.transact(withCrc({1, 3, 0, 0, 0, 1})), withCrc({1, 3, 2, 0, 250}));
    // The nearest standard rate is tried as well: 57600 is not close enough to pass for 56000.
    ASSERT_TRUE(pc.configure(57600));
    EXPECT_TRUE(pc.transact(withCrc({1, 3, 0, 0, 0, 1}), 300).empty());
    EXPECT_EQ(sim.process.stop(), 0);
}

TEST(SimProcess, RestartAppliesNewLineSettings)
{
    Sim sim(SteadyModule);
    ASSERT_FALSE(sim.firstLine.empty());
    PcPort pc;
    ASSERT_TRUE(pc.open(sim.link, 9600));
    // Baud index 6 is 19200, and the value 2 in register 0x22 means two stop bits.
    const ByteArray toBaud19200 = withCrc({1, 6, 0, 3, 0, 6});
    const ByteArray toTwoStop = withCrc({1, 6, 0, 0x22, 0, 2});
    EXPECT_EQ(pc.transact(toBaud19200), toBaud19200);
    EXPECT_EQ(pc.transact(toTwoStop), toTwoStop);
    // Still on 9600 8N1 until the restart.
    EXPECT_EQ(pc.transact(withCrc({1, 3, 0, 3, 0, 1})), withCrc({1, 3, 2, 0, 6}));
    const ByteArray restart = withCrc({1, 6, 0, 0x25, 0x5A, 0xA5});
    // A silence of 50 ms ends the call sooner than the default 100, so the next request still
    // falls within the restart.
    EXPECT_EQ(pc.transact(restart, tkv::test::PatienceMs, 50), restart);
    // Silent while restarting, even on the new settings.
    ASSERT_TRUE(pc.configure(19200, true));
    EXPECT_TRUE(pc.transact(withCrc({1, 3, 0, 0, 0, 1}), 150).empty());
    ::usleep(600'000);
    // The restart's half second of silence is over by now, and the module answers on 19200 baud
    // with two stop bits.
    EXPECT_EQ(pc.transact(withCrc({1, 3, 0, 0, 0, 1})), withCrc({1, 3, 2, 0, 250}));
    ASSERT_TRUE(pc.configure(9600));
    // The old settings are no longer heard.
    EXPECT_TRUE(pc.transact(withCrc({1, 3, 0, 0, 0, 1}), 300).empty());
    EXPECT_EQ(sim.process.stop(), 0);
}

// Two runs share one state file. The first writes the station and the LED, the second has to start
// with both.
TEST(SimProcess, StateSurvivesARestartOfTheProgram)
{
    ScratchDir dir;
    const std::string state = dir.file("module.state");
    const std::string link = dir.file("link");
    {
        // The block ends with the program stopped and the port closed, so the second run can take
        // the same link and state file.
        ChildProcess p;
        ASSERT_TRUE(p.start({TKV40_SIM_PATH, "--link", link, "--state", state, "--seed", "1"},
                            dir.file("err1")));
        ASSERT_EQ(p.firstLine(), link);
        PcPort pc;
        ASSERT_TRUE(pc.open(link, 9600));
        const ByteArray toStation7 = withCrc({1, 6, 0, 1, 0, 7});
        const ByteArray ledOn = withCrc({1, 6, 0, 6, 0, 1});
        EXPECT_EQ(pc.transact(toStation7), toStation7);
        // Sent to station 1, although 7 has just been written: the address on the line changes at
        // the next start.
        EXPECT_EQ(pc.transact(ledOn), ledOn);
        EXPECT_EQ(p.stop(), 0);
    }
    // The file is read between the runs, to show that the value was saved and did not merely come
    // from the second program.
    EXPECT_NE(readFile(state).find("address=7\n"), std::string::npos) << readFile(state);
    ChildProcess p;
    ASSERT_TRUE(p.start({TKV40_SIM_PATH, "--link", link, "--state", state, "--seed", "1"},
                        dir.file("err2")));
    ASSERT_EQ(p.firstLine(), link);
    PcPort pc;
    ASSERT_TRUE(pc.open(link, 9600));
    EXPECT_TRUE(pc.transact(withCrc({1, 3, 0, 6, 0, 1}), 300).empty()) << "now station 7";
    // Both values at once: the module answers as station 7 and its LED register reads 1.
    EXPECT_EQ(pc.transact(withCrc({7, 3, 0, 6, 0, 1})), withCrc({7, 3, 2, 0, 1}));
    EXPECT_EQ(p.stop(), 0);
}

TEST(SimProcess, NoKeepAnswersWritesKeepsNoneAndTheReadingWanders)
{
    ScratchDir dir;
    const std::string state = dir.file("module.state");
    // A fixed seed makes the drawn readings repeat, while the wander of 2 degrees and the nokeep
    // fault are the two things tested.
    Sim sim({"--seed", "3", "--temperature", "25.3", "--wander", "2", "--fault", "nokeep",
             "--state", state});
    ASSERT_FALSE(sim.firstLine.empty()) << sim.process.errorOutput();
    PcPort pc;
    ASSERT_TRUE(pc.open(sim.link, 9600));
    const ByteArray toStation7 = withCrc({1, 6, 0, 1, 0, 7});
    // 0xFFFD is -3 as a signed number, an offset of -0.3 degrees.
    const ByteArray offsetMinus03 = withCrc({1, 6, 0, 4, 0xFF, 0xFD});
    EXPECT_EQ(pc.transact(toStation7), toStation7);
    EXPECT_EQ(pc.transact(offsetMinus03), offsetMinus03);
    // The writes were echoed as if kept, yet the registers still read station 1 and offset 0.
    EXPECT_EQ(pc.transact(withCrc({1, 3, 0, 1, 0, 1})), withCrc({1, 3, 2, 0, 1}));
    EXPECT_EQ(pc.transact(withCrc({1, 3, 0, 4, 0, 1})), withCrc({1, 3, 2, 0, 0}));
    // Read while the program runs: the file exists and holds the old values, so the dropped writes
    // did not reach it either.
    const std::string kept = readFile(state);
    EXPECT_NE(kept.find("address=1\n"), std::string::npos) << kept;
    EXPECT_NE(kept.find("offset=0\n"), std::string::npos) << kept;

    // The reading moves at the update times (1 s), within 2.0 degrees of 25.3.
    std::vector<int> seen;
    // A limit for a loaded machine. At one new reading a second the loop normally ends much
    // sooner.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    // Goes on until three different readings have been seen, as two draws in a row may be equal
    // and the same reading is fetched many times between updates.
    while (Clock::now() < deadline && std::set<int>(seen.begin(), seen.end()).size() < 3) {
        const ByteArray reply = pc.transact(withCrc({1, 3, 0, 0, 0, 1}));
        ASSERT_EQ(reply.size(), 7u) << GetHEXString(reply);
        // Joins the two data bytes, high one first, and takes them as signed, since a reading
        // below zero is sent as a two's complement number.
        seen.push_back(static_cast<std::int16_t>(reply[3] << 8 | reply[4]));
    }
    EXPECT_GE(std::set<int>(seen.begin(), seen.end()).size(), 3u);
    for (const int tenths : seen) {
        // 253 less 20 tenths, and 253 plus 20 on the next line.
        EXPECT_GE(tenths, 233);
        EXPECT_LE(tenths, 273);
    }
    EXPECT_EQ(sim.process.stop(), 0);
}

// What a state path may be besides a regular file; made in the test's folder, so the real
// devices are never at stake.
struct OddStatePath : tkv::test::NamedRow
{
    // Makes the thing at path; false when it cannot be made here.
    bool (*make)(const std::string &path);
};

// A FIFO blocks whoever opens it for reading until a writer comes, so it would hold up a program
// that opened it without care.
bool makeFifo(const std::string &path)
{
    return ::mkfifo(path.c_str(), 0600) == 0;
}
// Device 1, 3 is the null device on Linux. Making one usually needs root, so this may fail and the
// test is then skipped.
bool makeNullDevice(const std::string &path)
{
    return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
}
// Device 1, 5 gives zero bytes without end, so reading it to its end would never finish.
bool makeZeroDevice(const std::string &path)
{
    return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0;
}
bool makeFolder(const std::string &path)
{
    return ::mkdir(path.c_str(), 0700) == 0;
}
// 65536 characters of comment, then a good address line: 65547 bytes in all. Apart from its size
// the file is valid, so the size has to be the reason for refusing it.
bool makeOversizedFile(const std::string &path)
{
    std::ofstream(path) << std::string(64 * 1024, '#') << "\naddress=3\n";
    return true;
}
// The path itself is a link and the FIFO stands behind it, so a check of the link alone would not
// show what an open would meet.
bool makeLinkToFifo(const std::string &path)
{
    return makeFifo(path + ".fifo") && ::symlink((path + ".fifo").c_str(), path.c_str()) == 0;
}

class SimOddStatePath : public testing::TestWithParam<OddStatePath>
{
};

// Only a regular file of at most 64 KiB (or none) is a state file: anything else is refused at
// once with one line naming it, and left exactly as it was.
TEST_P(SimOddStatePath, IsRefusedAtOnceAndLeftAlone)
{
    ScratchDir dir;
    const std::string state = dir.file("module.state");
    // errno still holds the reason from the failed call, which the skip message prints.
    if (!GetParam().make(state))
        GTEST_SKIP() << "cannot make it here: " << std::strerror(errno);
    struct stat before
    {
    };
    // Takes the entry itself and not what a link points to, so a link replaced by a file would be
    // noticed below.
    ASSERT_EQ(::lstat(state.c_str(), &before), 0);
    ChildProcess p;
    ASSERT_TRUE(
        p.start({TKV40_SIM_PATH, "--link", dir.file("link"), "--state", state}, dir.file("err")));
    // A program held up by what stands there (a FIFO's open waits for a writer) never ends.
    EXPECT_EQ(p.wait(), 2) << "refused, not held up";
    const std::string err = readFile(dir.file("err"));
    // The message names the path, so the user knows which file is meant.
    EXPECT_EQ(err.rfind("tkv40-sim: state file " + state + ": ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    struct stat after
    {
    };
    ASSERT_EQ(::lstat(state.c_str(), &after), 0);
    // The same inode shows that the entry was not replaced by a new file of that name, which a
    // save by renaming would do. Kind, device number and size are compared after it.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    EXPECT_EQ(after.st_size, before.st_size);
    // The refused start leaves no link behind that leads nowhere.
    EXPECT_FALSE(isLink(dir.file("link")));
}

INSTANTIATE_TEST_SUITE_P(Kinds, SimOddStatePath,
                         testing::Values(OddStatePath {"Fifo", makeFifo},
                                         OddStatePath {"NullDevice", makeNullDevice},
                                         OddStatePath {"EndlessDevice", makeZeroDevice},
                                         OddStatePath {"Folder", makeFolder},
                                         OddStatePath {"Over64KiB", makeOversizedFile},
                                         OddStatePath {"LinkToAFifo", makeLinkToFifo}),
                         [](const testing::TestParamInfo<OddStatePath> &row) {
                             return std::string(row.param.name);
                         });

// One fault option, or none, and the bytes the PC then gets for a plain temperature read.
struct FaultRun : tkv::test::NamedRow
{
    std::vector<std::string> args;
    // What the PC receives for a temperature read; "" for nothing.
    const char *received;
};

// The line is judged from the PC's side, as the received bytes and not by what the program
// reports.
class SimFault : public testing::TestWithParam<FaultRun>
{
};

TEST_P(SimFault, ShowsOnTheLine)
{
    // A copy of the common options with the row's own added, so the good reply is the same in
    // every row.
    std::vector<std::string> args = SteadyModule;
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    Sim sim(args);
    ASSERT_FALSE(sim.firstLine.empty());
    PcPort pc;
    ASSERT_TRUE(pc.open(sim.link, 9600));
    // Taken before the request is sent, so the delay measured below can only come out too long and
    // never too short.
    const auto start = Clock::now();
    // A reply that must come is waited for as long as the tests wait; silence for 400 ms.
    const bool silent = std::string(GetParam().received).empty();
    // Silence can be shown only by waiting it out, so a row that expects nothing costs the full
    // 400 ms.
    const ByteArray got
        = pc.transact(withCrc({1, 3, 0, 0, 0, 1}), silent ? 400 : tkv::test::PatienceMs);
    EXPECT_EQ(GetHEXString(got), GetParam().received);
    // Chosen by the row's name, so the two must be changed together, or the delay is no longer
    // checked.
    if (std::string(GetParam().name) == "Delay150ms") {
        ASSERT_FALSE(pc.arrivals.empty());
        EXPECT_GE(pc.arrivals.front().at - start, std::chrono::milliseconds(150));
    }
    EXPECT_EQ(sim.process.stop(), 0);
}

// The good reply ends in the CRC bytes 38 07. The crc fault sends 38 F8, the last byte with all
// its bits turned over. The echo puts the request's eight bytes before the reply. A sensor fault
// is no damaged frame: the value F8 00 comes with a CRC that fits it.
INSTANTIATE_TEST_SUITE_P(
    Faults, SimFault,
    testing::Values(
        FaultRun {"None", {}, "01 03 02 00 FA 38 07"},
        FaultRun {"Silent", {"--fault", "silent"}, ""},
        FaultRun {"DropAll", {"--fault", "drop"}, ""},
        FaultRun {"CorruptCrc", {"--fault", "crc"}, "01 03 02 00 FA 38 F8"},
        FaultRun {"Delay150ms", {"--fault", "delay=150"}, "01 03 02 00 FA 38 07"},
        FaultRun {"Echo", {"--fault", "echo"}, "01 03 00 00 00 01 84 0A 01 03 02 00 FA 38 07"},
        FaultRun {"SensorFault", {"--sensor-fault"}, "01 03 02 F8 00 FB 84"}),
    [](const testing::TestParamInfo<FaultRun> &row) { return std::string(row.param.name); });

TEST(SimProcess, LogsOneLinePerFrame)
{
    Sim sim({"--seed", "5", "--temperature", "25.0", "--log"});
    ASSERT_FALSE(sim.firstLine.empty());
    PcPort pc;
    ASSERT_TRUE(pc.open(sim.link, 9600));
    ASSERT_EQ(pc.transact(withCrc({1, 3, 0, 0, 0, 1})).size(), 7u);
    // Stopped before the log is read, so both lines have been written.
    EXPECT_EQ(sim.process.stop(), 0);
    std::istringstream log(readFile(sim.errPath));
    std::string rx;
    std::string tx;
    std::getline(log, rx);
    std::getline(log, tx);
    // "hh:mm:ss.mmm RX 01 03 ..." then the reply.
    ASSERT_GT(rx.size(), 16u) << rx;
    // The positions follow from the time stamp: colons at 2 and 5, the point at 8, and 12
    // characters in all.
    EXPECT_EQ(rx[2], ':');
    EXPECT_EQ(rx[8], '.');
    // From the end of the stamp on: 4 characters for the direction with its spaces and 23 for
    // eight bytes in hex, 27 together. The reply has seven bytes, hence 24 on the next line.
    EXPECT_EQ(rx.substr(12, 27), " RX 01 03 00 00 00 01 84 0A") << rx;
    EXPECT_EQ(tx.substr(12, 24), " TX 01 03 02 00 FA 38 07") << tx;
}

// Half-duplex: reads sent faster than their replies can leave (38 registers, 84 ms of reply at
// 9600, every 12.5 ms) for 3 s build no backlog. What arrives while the module replies is
// dropped and logged, and a PC that then asks every 300 ms is answered within 2 s.
TEST(SimProcess, AFloodOfReadsBuildsNoBacklog)
{
    Sim sim({"--seed", "5", "--temperature", "25.0", "--log"});
    ASSERT_FALSE(sim.firstLine.empty());
    PcPort pc;
    ASSERT_TRUE(pc.open(sim.link, 9600));
    ByteArray received;
    // Reads whatever comes until the given time. The flood goes on at its own pace while the
    // replies are taken off the port, and a failed poll or read is simply tried again.
    auto pump = [&](Clock::time_point until) {
        while (Clock::now() < until) {
            pollfd p {pc.fd(), POLLIN, 0};
            if (::poll(&p, 1, 1) <= 0)
                continue;
            std::uint8_t buffer[512];
            const ssize_t n = ::read(pc.fd(), buffer, sizeof buffer);
            if (n > 0)
                received.insert(received.end(), buffer, buffer + n);
        }
    };
    // The reply has 3 bytes before the data, 76 of data and 2 of CRC: 81 characters of 1.04 ms
    // each at 9600 baud, about 84 ms.
    const ByteArray longRead = withCrc({1, 3, 0, 0, 0, 38});
    const auto floodEnd = Clock::now() + std::chrono::seconds(3);
    // The times are counted from the start and not from the last write, so a late round does not
    // slow the flood: 3 s in steps of 12.5 ms make 240 requests.
    for (auto next = Clock::now(); next < floodEnd; next += std::chrono::microseconds(12'500)) {
        ASSERT_EQ(::write(pc.fd(), longRead.data(), longRead.size()), ssize_t(longRead.size()));
        pump(next + std::chrono::microseconds(12'500));
    }
    // What came during the flood is thrown away, so the search below looks at later bytes alone.
    received.clear();
    const ByteArray temperatureRead = withCrc({1, 3, 0, 0, 0, 1});
    const ByteArray temperatureReply = withCrc({1, 3, 2, 0, 250});
    bool answered = false;
    const auto askUntil = Clock::now() + std::chrono::seconds(2);
    while (!answered && Clock::now() < askUntil) {
        ASSERT_EQ(::write(pc.fd(), temperatureRead.data(), temperatureRead.size()),
                  ssize_t(temperatureRead.size()));
        // Gives the module 300 ms before the next request, room for this short exchange to end.
        pump(Clock::now() + std::chrono::milliseconds(300));
        // Searched for anywhere in what was received, as the rest of a long reply from the flood
        // may come first.
        answered = std::search(received.begin(), received.end(), temperatureReply.begin(),
                               temperatureReply.end())
            != received.end();
    }
    EXPECT_TRUE(answered) << "a fresh read is answered within 2 s of the flood";
    EXPECT_EQ(sim.process.stop(), 0);
    // The requests that could not be answered leave a trace in the log with the reason.
    EXPECT_NE(readFile(sim.errPath).find("(ignored: arrived while replying)"), std::string::npos);
}

// Two seconds of random bytes, as fast as the pseudo-terminal takes them: the module keeps no
// more of them than a port's transmit buffer holds for the line, logs how many it dropped, and
// answers a master that then asks every 0.5 s (within 6.5 s of wire time, checked on the engine
// in virtual time; here with room for a loaded machine).
TEST(SimProcess, AnswersAgainAfterAFloodOfRandomBytes)
{
    Sim sim({"--seed", "5", "--temperature", "25.0", "--log"});
    ASSERT_FALSE(sim.firstLine.empty());
    PcPort pc;
    ASSERT_TRUE(pc.open(sim.link, 9600));
    std::uint64_t flooded = 0;
    {
        // Writes in the background while the test waits for it to finish. The block ends its life
        // before the test sends its own requests on the same port.
        tkv::test::Flood flood(pc.fd(), 2000, 9);
        // A limit, so the test fails and does not hang if the flood should never end.
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (!flood.finished() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(flood.finished());
        flooded = flood.bytesWritten();
    }
    // The flood must be larger than the 4096 bytes the module keeps, or nothing would be dropped
    // and the test would show nothing. Twice that leaves no doubt.
    ASSERT_GT(flooded, 2 * 4096u) << "the flood did not outrun the buffer";

    const ByteArray temperatureRead = withCrc({1, 3, 0, 0, 0, 1});
    const ByteArray temperatureReply = withCrc({1, 3, 2, 0, 250});
    ByteArray received;
    const auto askUntil = Clock::now() + std::chrono::seconds(15);
    bool answered = false;
    while (!answered && Clock::now() < askUntil) {
        ASSERT_EQ(::write(pc.fd(), temperatureRead.data(), temperatureRead.size()),
                  ssize_t(temperatureRead.size()));
        // One request every 500 ms, with reading in between. The pause also gives the module the
        // silence that separates this frame from the next.
        const auto next = Clock::now() + std::chrono::milliseconds(500);
        while (Clock::now() < next) {
            pollfd p {pc.fd(), POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0)
                continue;
            std::uint8_t buffer[256];
            const ssize_t n = ::read(pc.fd(), buffer, sizeof buffer);
            if (n > 0)
                received.insert(received.end(), buffer, buffer + n);
        }
        // The reply may follow other bytes, so it is searched for in everything received since the
        // flood.
        answered = std::search(received.begin(), received.end(), temperatureReply.begin(),
                               temperatureReply.end())
            != received.end();
    }
    EXPECT_TRUE(answered) << GetHEXString(received);
    EXPECT_EQ(sim.process.stop(), 0);
    // The log gives the number of bytes dropped, which is not known beforehand, so the check is
    // for the text after it.
    EXPECT_NE(readFile(sim.errPath).find(" bytes dropped: more than 4096 waited for the line)"),
              std::string::npos);
}

TEST(SimProcess, GarbageGetsNothingButValidReplies)
{
    Sim sim(SteadyModule);
    ASSERT_FALSE(sim.firstLine.empty());
    PcPort pc;
    ASSERT_TRUE(pc.open(sim.link, 9600));
    // A fixed seed, so the same 60 frames are sent in every run.
    std::mt19937 rng(11);
    int replies = 0;
    for (int i = 0; i < 60; ++i) {
        // At least one byte, so setting the first one to the station below always has a byte to
        // set.
        ByteArray junk(1 + rng() % 40);
        for (auto &b : junk)
            b = static_cast<std::uint8_t>(rng());
        // Every third frame carries a good CRC and station 1, so the module has to judge it.
        if (i % 3 == 0) {
            junk[0] = 1;
            // The CRC is added after the station is set, since it has to cover it.
            junk = withCrc(junk);
        }
        // Short waits keep 60 rounds quick. Most of the frames get no reply, and each of those
        // costs the full 40 ms.
        const ByteArray reply = pc.transact(junk, 40, 20);
        if (reply.empty())
            continue;
        ++replies;
        EXPECT_GE(reply.size(), 5u) << GetHEXString(junk) << " -> " << GetHEXString(reply);
        EXPECT_TRUE(CheckCRC(reply, std::int16_t(reply.size())))
            << GetHEXString(junk) << " -> " << GetHEXString(reply);
        // Every reply has to come from station 1, the only one here.
        EXPECT_EQ(reply[0], 1);
    }
    // Guards the checks in the loop: without a single reply, none of them would have run.
    EXPECT_GT(replies, 0) << "good-CRC frames with unknown functions get exception replies";
    // One oversized burst, then the module still answers once the burst has had its time on
    // the wire (2000 characters at 9600 baud: 2083 ms).
    ByteArray burst(2000, 0xAA);
    // Waits 2300 ms, longer than the 2083 ms the burst takes on the wire, so the request after it
    // does not fall within the burst.
    EXPECT_TRUE(pc.transact(burst, 2300, 2300).empty());
    EXPECT_EQ(pc.transact(withCrc({1, 3, 0, 0, 0, 1})), withCrc({1, 3, 2, 0, 250}));
    EXPECT_EQ(sim.process.stop(), 0);
}

// The far end of a pseudo-terminal pair stands in for the PC's adapter, the near end for the
// module's serial port.
TEST(SimProcess, ServesARealPortAtItsOwnSettings)
{
    // The program gets the path of one end as its serial port and the test keeps the other, so the
    // program opens a terminal it did not make.
    const tkv::test::PseudoTerminal pty;
    ASSERT_TRUE(pty.valid());
    const int master = pty.master();
    const std::string device = pty.devicePath();
    ScratchDir dir;
    ChildProcess p;
    ASSERT_TRUE(p.start({TKV40_SIM_PATH, "--device", device, "--baud", "19200", "--stop-bits", "2",
                         "--seed", "5", "--temperature", "25.0"},
                        dir.file("err")));
    ASSERT_EQ(p.firstLine(), device);
    // On Linux the settings read at the master are those of the pair's other end, so this shows
    // what the program has set on its port.
    auto speedOnPort = [&] {
        termios tio {};
        ::tcgetattr(master, &tio);
        return std::make_pair(::cfgetospeed(&tio), (tio.c_cflag & CSTOPB) != 0);
    };
    // Here the module sets the port itself, where with a link it judges what the PC has set.
    EXPECT_EQ(speedOnPort(), std::make_pair(speed_t(B19200), true));

    // Like PcPort::transact, but on the master's descriptor, which the test already has and which
    // is not opened by a path.
    auto transact = [&](const ByteArray &request, int timeoutMs) {
        EXPECT_EQ(::write(master, request.data(), request.size()), ssize_t(request.size()));
        ByteArray reply;
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < deadline) {
            pollfd pfd {master, POLLIN, 0};
            if (::poll(&pfd, 1, 1) <= 0)
                continue;
            std::uint8_t buffer[64];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) {
                reply.insert(reply.end(), buffer, buffer + n);
                // 50 ms of silence end the reply, counted anew from each read.
                deadline = Clock::now() + std::chrono::milliseconds(50);
            }
        }
        return reply;
    };
    const int patience = tkv::test::PatienceMs;
    EXPECT_EQ(transact(withCrc({1, 3, 0, 0, 0, 1}), patience), withCrc({1, 3, 2, 0, 250}));
    // Baud index 3 is 2400, and the 0 written to register 0x22 on the next line means one stop
    // bit. Both differ from the start, so the change after the restart can be seen.
    const ByteArray to2400 = withCrc({1, 6, 0, 3, 0, 3});
    const ByteArray oneStop = withCrc({1, 6, 0, 0x22, 0, 0});
    const ByteArray restart = withCrc({1, 6, 0, 0x25, 0x5A, 0xA5});
    EXPECT_EQ(transact(to2400, patience), to2400);
    EXPECT_EQ(transact(oneStop, patience), oneStop);
    // The echo still comes, and the port takes its new settings after it.
    EXPECT_EQ(transact(restart, patience), restart);
    // Set anew once the restart's half second of silence is over.
    EXPECT_TRUE(tkv::test::waitUntil(
        [&] { return speedOnPort() == std::make_pair(speed_t(B2400), false); }));
    EXPECT_EQ(p.stop(), 0);
}

// A device is used by one program at a time: the virtual module takes the lock that the serial
// library takes (an advisory lock on the device, which holds for root too, and the terminal's
// exclusive mode), and is refused a device that another holds.
TEST(SimProcess, TakesTheDeviceExclusively)
{
    const tkv::test::PseudoTerminal pty;
    ASSERT_TRUE(pty.valid());
    const std::string device = pty.devicePath();
    ScratchDir dir;
    // Starts another program on the same device and expects it to give up with one line naming the
    // device. Each call writes to an error file of its own, so the messages do not mix.
    auto refused = [&](const std::string &name) {
        ChildProcess p;
        EXPECT_TRUE(p.start({TKV40_SIM_PATH, "--device", device}, dir.file(name)));
        EXPECT_EQ(p.wait(), 2);
        const std::string err = readFile(dir.file(name));
        EXPECT_EQ(err.rfind("tkv40-sim: " + device + ": ", 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    };
    {
        // Held as the serial library holds a port it has open.
        const int held = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(held, 0);
        // The test takes the advisory lock alone and not the exclusive mode, so the refusal that
        // follows comes from the lock.
        ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
        refused("err-held");
        ::close(held);
    }
    // The lock above ended when its descriptor was closed, so this program can take the device.
    ChildProcess first;
    ASSERT_TRUE(first.start({TKV40_SIM_PATH, "--device", device}, dir.file("err-first")));
    ASSERT_EQ(first.firstLine(), device);
    refused("err-second");
    // Tried while the first program holds the device. What the result has to be depends on who
    // runs the test.
    const int probe = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // Kept at once, because the calls that follow may change errno.
    const int openError = errno;
    if (::geteuid() != 0) {
        // The exclusive mode refuses every open but root's.
        EXPECT_LT(probe, 0) << "the terminal is in exclusive mode";
        EXPECT_EQ(openError, EBUSY) << std::strerror(openError);
        if (probe >= 0)
            ::close(probe);
        EXPECT_EQ(first.stop(), 0);
        return;
    }
    ASSERT_GE(probe, 0) << "root passes the exclusive mode, so the lock must stop it";
    // A lock of this kind belongs to the open file, so this separate open of the device meets the
    // lock of the first program.
    EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);
    int exclusive = 0;
    // Root's open gets past the exclusive mode, so the mode is asked for here and not shown by a
    // refused open.
    ASSERT_EQ(::ioctl(probe, TIOCGEXCL, &exclusive), 0);
    EXPECT_NE(exclusive, 0) << "the terminal is in exclusive mode";
    ::close(probe);
    EXPECT_EQ(first.stop(), 0);
}

// Looks at the same fixed path the commands use, so a copy elsewhere does not count and the test
// is skipped.
bool haveMbpoll()
{
    return ::access("/usr/bin/mbpoll", X_OK) == 0;
}

TEST(SimWithMbpoll, ReadsWritesAndGetsExceptions)
{
    if (!haveMbpoll())
        GTEST_SKIP() << "/usr/bin/mbpoll is not installed";
    Sim sim(SteadyModule);
    ASSERT_FALSE(sim.firstLine.empty());
    // Station 1 at 9600 baud without parity, holding registers (-t 4) counted from 0 (-0), one
    // poll and not a repeated one (-1), and a reply awaited for 0.5 s.
    const std::string base = "/usr/bin/mbpoll -m rtu -a 1 -b 9600 -P none -t 4 -0 -1 -o 0.5 ";

    CommandResult read = shell(base + "-r 0 -c 5 " + sim.link);
    EXPECT_EQ(read.exitCode, 0) << read.output;
    // The tool prints the register number and its value with a tab between: register 0 holds 250,
    // and register 3 the baud index 5.
    EXPECT_NE(read.output.find("[0]: \t250"), std::string::npos) << read.output;
    EXPECT_NE(read.output.find("[3]: \t5"), std::string::npos) << read.output;

    // A value after the device makes the tool write it. Register 4 is the offset, here 7 tenths.
    CommandResult write = shell(base + "-r 4 " + sim.link + " 7");
    EXPECT_EQ(write.exitCode, 0) << write.output;
    CommandResult back = shell(base + "-r 4 " + sim.link);
    EXPECT_NE(back.output.find("[4]: \t7"), std::string::npos) << back.output;
    CommandResult temperature = shell(base + "-r 0 " + sim.link);
    // The offset is added to the reading: 250 and 7 are 257.
    EXPECT_NE(temperature.output.find("[0]: \t257"), std::string::npos) << temperature.output;

    // Register 5 is not in the map and is asked for alone, so the module answers with exception 2,
    // which the tool puts into words.
    CommandResult unmapped = shell(base + "-r 5 " + sim.link);
    EXPECT_NE(unmapped.exitCode, 0);
    EXPECT_NE(unmapped.output.find("Illegal data address"), std::string::npos) << unmapped.output;
    // The LED register takes 0 or 1, so the value 2 brings exception 3.
    CommandResult badValue = shell(base + "-r 6 " + sim.link + " 2");
    EXPECT_NE(badValue.output.find("Illegal data value"), std::string::npos) << badValue.output;

    // The module is still at 9600 baud and stays silent at 19200, which the tool reports as a
    // timeout.
    CommandResult wrongRate
        = shell("/usr/bin/mbpoll -m rtu -a 1 -b 19200 -P none -t 4 -0 -1 -o 0.3 -r 0 " + sim.link);
    EXPECT_NE(wrongRate.exitCode, 0);
    EXPECT_NE(wrongRate.output.find("timed out"), std::string::npos) << wrongRate.output;
    EXPECT_EQ(sim.process.stop(), 0);
}

// The interpreter is looked for first, then the import is tried, because the package may be
// missing where Python is installed.
bool havePymodbus()
{
    return ::access("/usr/bin/python3", X_OK) == 0
        && shell("/usr/bin/python3 -c 'import pymodbus.client'").exitCode == 0;
}

TEST(SimWithPymodbus, ReadsWritesAndGetsExceptions)
{
    if (!havePymodbus())
        GTEST_SKIP() << "pymodbus for /usr/bin/python3 is not installed";
    Sim sim(SteadyModule);
    ASSERT_FALSE(sim.firstLine.empty());
    // Written into the simulator's own scratch folder, so it is removed together with it.
    const std::string script = sim.dir.file("client.py");
    // The script prints one line for each request, \"ok\" with the registers or \"error\" with the
    // exception code, which the checks below search for. It makes no second attempts, so a silent
    // module shows after one timeout. With a third argument it stops after the first read.
    std::ofstream(script) << R"(import sys
from pymodbus.client import ModbusSerialClient
c = ModbusSerialClient(port=sys.argv[1], baudrate=int(sys.argv[2]), bytesize=8, parity="N",
                       stopbits=1, timeout=1, retries=0)
c.connect()
def show(name, r):
    if r.isError():
        print(name, "error", getattr(r, "exception_code", r))
    else:
        print(name, "ok", list(getattr(r, "registers", [])))
show("read", c.read_holding_registers(0, 5, slave=1))
if len(sys.argv) > 3:
    sys.exit(0)
show("write", c.write_register(0x0F, 42, slave=1))
show("readback", c.read_holding_registers(0x0F, 1, slave=1))
show("unmapped", c.read_holding_registers(0x08, 1, slave=1))
show("readonly", c.write_register(0x21, 1, slave=1))
c.close()
)";
    CommandResult run = shell("/usr/bin/python3 " + script + " " + sim.link + " 9600");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // Temperature, station, update time, baud index and offset, the registers 0 to 4 of a module
    // with default settings.
    EXPECT_NE(run.output.find("read ok [250, 1, 1, 5, 0]"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("write ok"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("readback ok [42]"), std::string::npos) << run.output;
    // Exception 2 stands for an address that cannot be used: register 0x08 is not in the map, and
    // 0x21, checked next, cannot be written.
    EXPECT_NE(run.output.find("unmapped error 2"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("readonly error 2"), std::string::npos) << run.output;

    // The last word is not looked at by the script; that it is there is enough to end it after the
    // first read. The rate is one the module does not listen to.
    CommandResult wrong = shell("/usr/bin/python3 " + script + " " + sim.link + " 19200 read-only");
    EXPECT_NE(wrong.output.find("read error"), std::string::npos) << wrong.output;
    // Both directions are checked, the error present and the good result absent.
    EXPECT_EQ(wrong.output.find("read ok"), std::string::npos) << wrong.output;
    EXPECT_EQ(sim.process.stop(), 0);
}

} // namespace
