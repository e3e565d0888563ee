/*
 * Runs a program as a child with its standard output on a pipe and its standard error in a file,
 * and ends it when the object goes. A positive m_pid means a child not yet reaped: start refuses a
 * second one until wait or stop has collected the first. Output gathers in m_outText through
 * readOutput, which the line readers and wait share, and it stays readable after the exit until
 * the next successful start.
 */
#include "ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace tkv::test {

namespace {

using SteadyClock = std::chrono::steady_clock;

int remainingMs(SteadyClock::time_point end)
{
    const auto left
        = std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now()).count();
    return left > 0 ? int(left) : 0;
}

} // namespace

ChildProcess::~ChildProcess()
{
    // A negative result means the child outlasted the 5 s, so SIGKILL follows, and the blocking
    // waitpid leaves no zombie.
    if (m_pid > 0 && stop(SIGTERM, 5000) < 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0)
        ::close(m_out);
}

bool ChildProcess::start(const std::vector<std::string> &args, const std::string &stderrPath)
{
    if (m_pid > 0 || args.empty())
        return false;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // dup2 leaves the copy without close-on-exec: the program keeps its standard output.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // glibc's posix_spawnp reports a failed exec as its result, so a missing program is false.
    const int rc = posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        // Back to the no-child state, since a failed spawn leaves the pid unspecified.
        m_pid = -1;
        return false;
    }
    if (m_out >= 0)
        ::close(m_out);
    m_out = out[0];
    m_outEnded = false;
    m_outText.clear();
    m_stderrPath = stderrPath;
    return true;
}

// False means the output has ended, even if this call still appended text; true covers both new
// text and a timeout.
bool ChildProcess::readOutput(int timeoutMs)
{
    if (m_out < 0 || m_outEnded)
        return false;
    pollfd p {m_out, POLLIN, 0};
    int wait = timeoutMs;
    while (::poll(&p, 1, wait) > 0) {
        char buffer[512];
        const ssize_t n = ::read(m_out, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_outEnded = true;
            return false;
        }
        m_outText.append(buffer, std::size_t(n));
        // Takes the rest that is there already without waiting again.
        wait = 0;
    }
    return true;
}

// The line is not consumed, so a repeated call returns it again. An empty result can be a timeout,
// ended output or an empty line.
std::string ChildProcess::firstLine(int timeoutMs)
{
    const auto end = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const std::size_t lineEnd = m_outText.find('\n');
        if (lineEnd != std::string::npos)
            return m_outText.substr(0, lineEnd);
        if (m_outEnded || SteadyClock::now() >= end)
            return "";
        readOutput(remainingMs(end));
    }
}

// An unfinished last line is held back: "a\nb" gives only "a" until b's newline arrives.
std::vector<std::string> ChildProcess::outputLines()
{
    readOutput(0);
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t lineEnd; (lineEnd = m_outText.find('\n', from)) != std::string::npos;
         from = lineEnd + 1)
        lines.push_back(m_outText.substr(from, lineEnd - from));
    return lines;
}

std::string ChildProcess::errorOutput() const
{
    std::ifstream in(m_stderrPath);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives the exit code, or 128 plus the signal number: 143 for SIGTERM (15). On a timeout it
// returns -1 and keeps the child, so it can be called again. Reading while waiting keeps a
// talkative child from blocking on a full pipe.
int ChildProcess::wait(int timeoutMs)
{
    if (m_pid <= 0)
        return -1;
    const auto end = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            // Collects what the child wrote just before it exited.
            readOutput(0);
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // Rests up to 10 ms, less when output comes; once the output has ended, it sleeps.
        if (!readOutput(std::min(10, remainingMs(end))))
            ::usleep(10'000);
    } while (SteadyClock::now() < end);
    return -1;
}

int ChildProcess::stop(int signal, int timeoutMs)
{
    if (m_pid <= 0)
        return -1;
    ::kill(m_pid, signal);
    return wait(timeoutMs);
}

} // namespace tkv::test
