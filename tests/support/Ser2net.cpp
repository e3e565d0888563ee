#include "Ser2net.h"

#include "Deadline.h"

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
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

namespace {

// The inode of the socket listening on 127.0.0.1:port, from the system's socket table (lines
// "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode",
// the address as hex "0100007F:1F90", 127.0.0.1 in the host's byte order, state 0A for
// LISTEN); empty when nothing listens there.
std::string listeningInode(int port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid
            >> timeout >> inode;
        if (local == wanted && state == "0A")
            return inode;
    }
    return "";
}

// Whether process pid holds the socket with inode.
bool holds(pid_t pid, const std::string &inode)
{
    const std::string socket = "socket:[" + inode + "]";
    std::error_code error;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto &fd : std::filesystem::directory_iterator(fds, error)) {
        std::error_code ignored;
        if (std::filesystem::read_symlink(fd.path(), ignored) == socket)
            return true;
    }
    return false;
}

} // namespace

bool Ser2net::listening(int port)
{
    return !listeningInode(port).empty();
}

bool Ser2net::start(const std::string &program, const std::string &folder,
                    const std::string &device, int timeoutMs)
{
    // Other suites on the machine take ports too: a port taken between freePort() and ser2net's
    // bind is tried again with new ones.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (startOnFreePorts(program, folder, device, timeoutMs))
            return true;
        m_process.stop();
    }
    return false;
}

bool Ser2net::startOnFreePorts(const std::string &program, const std::string &folder,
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
    // Each port is ser2net's once a socket of its process listens there. A port where another
    // program listens was taken in the moment between freePort() and ser2net's bind: ser2net
    // goes on without it.
    const pid_t pid = m_process.pid();
    bool taken = false;
    const auto ours = [&](int port) {
        const std::string inode = listeningInode(port);
        if (inode.empty())
            return false;
        taken = taken || !holds(pid, inode);
        return !taken;
    };
    const bool listens
        = waitUntil([&] { return (ours(m_rfc2217Port) && ours(m_rawPort)) || taken; }, timeoutMs);
    return listens && !taken;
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
