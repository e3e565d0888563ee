#pragma once

// A program that a test or a benchmark starts as its own process and stops by its process id.

#include "Deadline.h"

#include <csignal>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tkv::test {

// The program's standard output comes over a pipe, its standard error goes into a file and its
// standard input is /dev/null. A process still running when the object goes gets SIGTERM, and
// SIGKILL if it has not ended 5 s later.
class ChildProcess
{
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // Starts args[0] (looked up on PATH when it holds no '/') with args as its argument vector,
    // standard error into stderrPath (created or emptied). False when it cannot be started, or
    // when this object already runs a process.
    bool start(const std::vector<std::string> &args, const std::string &stderrPath);

    // The process id; -1 before a start and once the process has been waited for.
    pid_t pid() const { return m_pid; }

    // The first line of standard output without its '\n', or "" when no whole line has come
    // within timeoutMs (or the output ended first).
    std::string firstLine(int timeoutMs = PatienceMs);
    // The whole lines of standard output so far, without waiting for more.
    std::vector<std::string> outputLines();
    // What the program has written to standard error so far.
    std::string errorOutput() const;

    // Waits for the process to end by itself, taking in its standard output meanwhile (so a
    // program with more to say than the pipe holds is not stopped by a full pipe). Its exit code
    // (128 + the signal's number when a signal ended it), or -1 when it has not ended within
    // timeoutMs or none was started.
    int wait(int timeoutMs = PatienceMs);
    // Sends signal to the process id and waits as wait() does.
    int stop(int signal = SIGTERM, int timeoutMs = PatienceMs);

private:
    // Moves what standard output holds into m_out, waiting up to timeoutMs for the first byte
    // (0: not at all). False once the output has ended.
    bool readOutput(int timeoutMs);

    pid_t m_pid = -1;
    int m_out = -1;
    bool m_outEnded = false;
    std::string m_outText;
    std::string m_stderrPath;
};

} // namespace tkv::test
