#pragma once

// A bus of virtual modules for the service's tests: tkv40-sim started on a pseudo-terminal
// behind a link in a scratch folder, one module at each station given, each at a steady
// temperature, with a --silence file to make stations fall silent and answer again.

#include "ChildProcess.h"
#include "ScratchDir.h"

#include <string>
#include <vector>

namespace tkv::test {

class SimBus
{
public:
    // temperature: degrees Celsius, steady; more: further options of tkv40-sim.
    explicit SimBus(const std::vector<int> &stations, const std::string &temperature = "25.0",
                    const std::vector<std::string> &more = {});

    bool started() const { return m_started; }
    const std::string &link() const { return m_link; }
    // The stations given fall silent and every other one answers (the file, then SIGUSR1).
    bool silence(const std::vector<int> &stations);
    ChildProcess &process() { return m_process; }

private:
    ScratchDir m_dir {"tkv40-simbus"};
    ChildProcess m_process;
    std::string m_link;
    std::string m_silencePath;
    bool m_started = false;
};

} // namespace tkv::test
