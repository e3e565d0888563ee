/*
 * Starts tkv40-sim as a child process and counts it as started when its first line is the link;
 * silence() rewrites the file named at start, then signals the child.
 */
#include "SimBus.h"

#include <fstream>

namespace tkv::test {

SimBus::SimBus(const std::vector<int> &stations, const std::string &temperature,
               const std::vector<std::string> &more)
    : m_link(m_dir.file("link"))
    , m_silencePath(m_dir.file("silence"))
{
    std::vector<std::string> args {TKV40_SIM_PATH,  "--link",    m_link,      "--seed",     "7",
                                   "--temperature", temperature, "--silence", m_silencePath};
    for (int s : stations) {
        args.push_back("--address");
        args.push_back(std::to_string(s));
    }
    args.insert(args.end(), more.begin(), more.end());
    // The link is there once the program has printed it.
    m_started = m_process.start(args, m_dir.file("stderr")) && m_process.firstLine() == m_link;
}

bool SimBus::silence(const std::vector<int> &stations)
{
    {
        std::ofstream out(m_silencePath, std::ios::trunc);
        for (int s : stations)
            out << s << '\n';
        if (!out)
            return false;
    }
    // The block above has closed and flushed the file before the signal goes out. A pid of 0 would
    // make kill() signal the caller's own process group.
    return m_process.pid() > 0 && ::kill(m_process.pid(), SIGUSR1) == 0;
}

} // namespace tkv::test
