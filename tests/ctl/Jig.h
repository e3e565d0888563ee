#pragma once

// A bench's jig port on a pseudo-terminal: the program under test opens devicePath() once, and
// the test plugs virtual modules in and out behind it, one at a time. What the program sends
// goes to the module plugged in, with the line settings the program set (so a module at another
// rate hears garbage, as on a wire), and what the module answers comes back; with none plugged
// in the port is silent.

#include "PseudoTerminal.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace tkv::test {

class Jig
{
public:
    Jig();
    ~Jig();
    Jig(const Jig &) = delete;
    Jig &operator=(const Jig &) = delete;

    bool valid() const { return m_port.valid(); }
    const std::string &devicePath() const { return m_port.devicePath(); }

    // Plugs in the module whose pseudo-terminal is at link (a tkv40-sim's --link); false when it
    // cannot be opened. A module plugged in before is unplugged first.
    bool plug(const std::string &link);
    void unplug();

private:
    void relay();

    PseudoTerminal m_port;
    std::mutex m_lock;
    int m_module = -1; // the plugged module's pseudo-terminal, near end; -1 for none
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};

} // namespace tkv::test
