#pragma once

// A fresh pseudo-terminal pair: the test holds the far (master) end, the code under test opens
// the near end by its device path.

#include <string>

namespace tkv::test {

class PseudoTerminal
{
public:
    // Opens the pair; valid() is false when the system has none to give.
    PseudoTerminal();
    // Hangs up.
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    bool valid() const { return m_master >= 0 && !m_device.empty(); }
    // The far end's file descriptor (close-on-exec, blocking); -1 once hung up.
    int master() const { return m_master; }
    // The near end's device, "/dev/pts/N".
    const std::string &devicePath() const { return m_device; }
    // Closes the far end: the near end sees the hang-up.
    void hangUp();

private:
    int m_master = -1;
    std::string m_device;
};

} // namespace tkv::test
