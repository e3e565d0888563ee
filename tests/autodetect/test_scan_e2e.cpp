// The scan in real time over the program's serial library: port 1 is an empty pseudo-terminal
// that nothing answers on, port 2 the link of the virtual module tkv40-sim (started by each test
// as its own process and stopped by its process id), the other numbers have no device. The
// module must be found at exactly port 2 and its own rate.

#include "Clock.h"
#include "PortTable.h"
#include "QtSerialLibrary.h"
#include "Timer.h"
#include "cAutoComm.h"
#include "cComm.h"

#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using SteadyClock = std::chrono::steady_clock;

// The virtual module as a child process: standard output on a pipe (its first line is the link
// path), standard error into a file.
class SimProcess
{
public:
    bool start(const std::vector<std::string> &args, const std::string &stderrPath)
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        m_out = out[0];
        if (rc != 0)
            m_pid = -1;
        return rc == 0;
    }

    // The first line of standard output, or "" when none comes within timeoutMs.
    std::string firstLine(int timeoutMs = 10'000)
    {
        std::string line;
        const auto end = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
        while (SteadyClock::now() < end) {
            pollfd p {m_out, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char c;
            if (::read(m_out, &c, 1) != 1)
                break;
            if (c == '\n')
                return line;
            line += c;
        }
        return "";
    }

    // SIGTERM to this process id; its exit code once it has ended, -1 if it does not end.
    int stop(int timeoutMs = 5000)
    {
        if (m_pid <= 0)
            return -1;
        ::kill(m_pid, SIGTERM);
        const auto end = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
        while (SteadyClock::now() < end) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            ::usleep(10'000);
        }
        return -1;
    }

    ~SimProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0)
            ::close(m_out);
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
};

// A pseudo-terminal whose far end the test holds and never answers on.
class EmptyPty
{
public:
    EmptyPty()
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master >= 0 && grantpt(m_master) == 0 && unlockpt(m_master) == 0)
            m_slave = QString::fromLocal8Bit(ptsname(m_master));
    }
    ~EmptyPty()
    {
        if (m_master >= 0)
            ::close(m_master);
    }
    EmptyPty(const EmptyPty &) = delete;
    EmptyPty &operator=(const EmptyPty &) = delete;

    const QString &slavePath() const { return m_slave; }

private:
    int m_master = -1;
    QString m_slave;
};

ByteArray probe()
{
    ByteArray bytes = GetByteArrForHexString("00 03 00 00 00 05", " ");
    bytes.resize(8);
    GetCRC(bytes, 6, bytes[6], bytes[7]);
    return bytes;
}

struct Trial
{
    int port;
    int rate;
    bool ok;
};

class ScanFindsTheModule : public testing::TestWithParam<int>
{
};

TEST_P(ScanFindsTheModule, AtPort2AndItsRate)
{
    const int moduleRate = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string link = dir.filePath("tkv40-sim").toStdString();
    SimProcess sim;
    ASSERT_TRUE(sim.start({TKV40_SIM_PATH, "--link", link, "--baud", std::to_string(moduleRate)},
                          dir.filePath("sim.err").toStdString()));
    const std::string announced = sim.firstLine();
    ASSERT_EQ(announced, link);

    EmptyPty empty;
    ASSERT_FALSE(empty.slavePath().isEmpty());
    PortTable table;
    table.set(1, empty.slavePath());
    table.set(2, QString::fromStdString(link));

    {
        QtSerialLibrary library(table);
        tkv::RealClock clock;
        tkv::Timer pollTimer(clock);
        tkv::Timer timer1(clock);
        cComm comm(library, clock);
        comm.InitObject(pollTimer);
        cAutoComm engine(clock);

        QEventLoop loop;
        std::vector<Trial> trials;
        std::vector<ByteArray> replies;
        int allOk = 0;
        std::vector<tkv::Connection> connections;
        connections.push_back(
            engine.EndDetect.connect([&](std::int32_t port, std::int32_t rate, bool ok) {
                trials.push_back({port, rate, ok});
            }));
        connections.push_back(engine.RecvData.connect([&](ByteArray &data, bool &isContinue) {
            replies.push_back(data);
            isContinue = false;
        }));
        connections.push_back(engine.AllOK.connect([&] {
            ++allOk;
            loop.quit();
        }));

        engine.InitComm(comm, timer1, probe());
        engine.StartAutoDetect();
        // Port 1 alone costs about 5 s of waits, port 2 up to as much again.
        QTimer::singleShot(60'000, &loop, &QEventLoop::quit);
        loop.exec();

        EXPECT_EQ(allOk, 1);
        ASSERT_EQ(replies.size(), 1u);
        // The module's answer to the broadcast read of five registers.
        EXPECT_EQ(replies[0].size(), 15u);
        EXPECT_TRUE(CheckCRC(replies[0], std::int16_t(replies[0].size())))
            << GetHEXString(replies[0]);
        EXPECT_EQ(GetHEXString(ByteArray(replies[0].begin(), replies[0].begin() + 3)), "00 03 0A");
        EXPECT_EQ(engine.ComPort(), 2);
        EXPECT_EQ(engine.Baudrate(), moduleRate);
        EXPECT_FALSE(comm.PortOpen());

        // Every trial of port 1 timed out (56000 among them, refused at once), and port 2 failed
        // at each rate below the module's.
        ASSERT_FALSE(trials.empty());
        int port1Trials = 0;
        for (const Trial &t : trials) {
            if (t.port == 1) {
                ++port1Trials;
                EXPECT_FALSE(t.ok) << "port 1 at " << t.rate;
            } else {
                EXPECT_EQ(t.port, 2);
                EXPECT_EQ(t.ok, t.rate == moduleRate) << "port 2 at " << t.rate;
            }
        }
        EXPECT_EQ(port1Trials, 11);
        EXPECT_EQ(trials.back().port, 2);
        EXPECT_EQ(trials.back().rate, moduleRate);
        EXPECT_TRUE(trials.back().ok);
    }
    EXPECT_EQ(sim.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rates, ScanFindsTheModule,
                         testing::Values(300, 2400, 9600, 38400, 57600, 115200),
                         [](const auto &row) { return "At" + std::to_string(row.param); });

} // namespace
