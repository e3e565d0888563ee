#pragma once

// The far ends of a scan on real pseudo-terminals, shared by the end-to-end tests and the
// benchmarks: the virtual module program as a child process, a pseudo-terminal that nothing
// answers on, and the auto-find probe.

#include "Codec.h"

#include <QString>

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

namespace tkv::scanpeers {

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

inline ByteArray probe()
{
    ByteArray bytes = GetByteArrForHexString("00 03 00 00 00 05", " ");
    bytes.resize(8);
    GetCRC(bytes, 6, bytes[6], bytes[7]);
    return bytes;
}

} // namespace tkv::scanpeers
