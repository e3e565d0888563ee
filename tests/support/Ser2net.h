#pragma once

// Debian's ser2net in front of a serial device (the virtual module's pseudo-terminal): one
// accepter with Telnet COM Port Control (RFC 2217) and one raw TCP accepter, both on 127.0.0.1
// only, each on a port that was free when it started. Its configuration and pid file go into a
// folder the test gives; it runs as a tkv::test::ChildProcess and is stopped by its process id.

#include "ChildProcess.h"
#include "Deadline.h"

#include <string>

namespace tkv::test {

class Ser2net
{
public:
    // Starts program (the ser2net executable) on device and waits up to timeoutMs until both
    // accepters listen, as sockets of that process (ports that another program took meanwhile
    // are tried again with new ones). False when it did not start or did not listen in time.
    bool start(const std::string &program, const std::string &folder, const std::string &device,
               int timeoutMs = PatienceMs);
    // Stops it by its process id (SIGTERM); true when it has ended (ser2net's status after
    // SIGTERM is 1).
    bool stop() { return m_process.stop() >= 0; }

    int rfc2217Port() const { return m_rfc2217Port; }
    int rawPort() const { return m_rawPort; }
    std::string rfc2217Url() const;
    std::string rawUrl() const;
    const ChildProcess &process() const { return m_process; }

    // A TCP port of 127.0.0.1 that nothing used a moment ago; 0 when none could be had.
    static int freePort();
    // True once something listens on 127.0.0.1:port (read from the system's socket table, so
    // nothing connects to find out).
    static bool listening(int port);

private:
    bool startOnFreePorts(const std::string &program, const std::string &folder,
                          const std::string &device, int timeoutMs);

    ChildProcess m_process;
    int m_rfc2217Port = 0;
    int m_rawPort = 0;
};

} // namespace tkv::test
