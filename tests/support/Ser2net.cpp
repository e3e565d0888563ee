#include "Ser2net.h"

#include <arpa/inet.h>
#include <chrono>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace tkv::test {

int Ser2net::freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

bool Ser2net::listening(int port)
{
    // Lines of /proc/net/tcp: "sl local_address rem_address st ...", the address as hex
    // "0100007F:1F90" (127.0.0.1 in the host's byte order), state 0A for LISTEN.
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot;
        std::string local;
        std::string remote;
        std::string state;
        fields >> slot >> local >> remote >> state;
        if (local == wanted && state == "0A")
            return true;
    }
    return false;
}

bool Ser2net::start(const std::string &program, const std::string &folder,
                    const std::string &device, int timeoutMs)
{
    m_rfc2217Port = freePort();
    m_rawPort = freePort();
    while (m_rawPort == m_rfc2217Port && m_rawPort != 0)
        m_rawPort = freePort();
    if (m_rfc2217Port == 0 || m_rawPort == 0)
        return false;

    // "local": the pseudo-terminal has no modem lines to watch.
    const std::string config = folder + "/ser2net.yaml";
    std::ofstream yaml(config);
    yaml << "%YAML 1.1\n---\n"
         << "connection: &rfc2217\n"
         << "    accepter: telnet(rfc2217),tcp,127.0.0.1," << m_rfc2217Port << "\n"
         << "    connector: serialdev," << device << ",9600n81,local\n"
         << "    options:\n      kickolduser: true\n"
         << "connection: &raw\n"
         << "    accepter: tcp,127.0.0.1," << m_rawPort << "\n"
         << "    connector: serialdev," << device << ",9600n81,local\n"
         << "    options:\n      kickolduser: true\n";
    yaml.close();
    if (!yaml)
        return false;
    // In the foreground, no lock files under /var/lock, its pid file in the folder.
    if (!m_process.start({program, "-n", "-u", "-c", config, "-P", folder + "/ser2net.pid"},
                         folder + "/ser2net.err"))
        return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (listening(m_rfc2217Port) && listening(m_rawPort))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string Ser2net::rfc2217Url() const
{
    return "rfc2217://127.0.0.1:" + std::to_string(m_rfc2217Port);
}

std::string Ser2net::rawUrl() const
{
    return "tcp://127.0.0.1:" + std::to_string(m_rawPort);
}

} // namespace tkv::test
