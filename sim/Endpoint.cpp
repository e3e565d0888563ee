#include "Endpoint.h"

#include "LineControl.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tkv::sim {

namespace {

std::string errnoText()
{
    return std::strerror(errno);
}

class PseudoTerminal final : public Endpoint
{
public:
    PseudoTerminal(int master, std::string slave, std::string link)
        : m_master(master)
        , m_slave(std::move(slave))
        , m_link(std::move(link))
        // The master reports a hang-up at every poll while nobody holds the slave, so it
        // cannot say when a client arrives; the open of the slave's node can.
        , m_watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_watch >= 0 && ::inotify_add_watch(m_watch, m_slave.c_str(), IN_OPEN) < 0) {
            ::close(m_watch);
            m_watch = -1;
        }
    }
    ~PseudoTerminal() override
    {
        if (m_watch >= 0)
            ::close(m_watch);
        // Only our own link goes: another program may have put its own there since.
        char target[PATH_MAX];
        const ssize_t n = ::readlink(m_link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == m_slave)
            ::unlink(m_link.c_str());
        ::close(m_master);
    }

    int fd() const override { return m_master; }
    std::string path() const override { return m_link; }
    ObservedLine observed(const RunningLine &moduleLine) const override
    {
        // The master reports the termios that the slave side's program set; a pseudo-terminal
        // keeps no parity bit, so the parity is read from the input check.
        if (auto line = readLine(m_master, ParityFlags::InputCheck))
            return *line;
        return {moduleLine.baud(), moduleLine.stopBits != 0, std::nullopt};
    }
    bool setLine(const RunningLine &) override { return true; }
    bool peerPresent() const override
    {
        pollfd p {m_master, POLLOUT, 0};
        return ::poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP);
    }
    int peerWatchFd() const override { return m_watch; }
    void clearPeerWatch() override
    {
        char events[4096];
        while (m_watch >= 0 && ::read(m_watch, events, sizeof events) > 0) { }
    }

private:
    int m_master;
    std::string m_slave;
    std::string m_link;
    int m_watch;
};

class SerialDevice final : public Endpoint
{
public:
    SerialDevice(int fd, std::string path)
        : m_fd(fd)
        , m_path(std::move(path))
    { }
    ~SerialDevice() override { ::close(m_fd); }

    int fd() const override { return m_fd; }
    std::string path() const override { return m_path; }
    // The port itself runs at the module's settings: a PC on other settings produces garbage
    // that fails the CRC check, as on a real line.
    ObservedLine observed(const RunningLine &moduleLine) const override
    {
        return {moduleLine.baud(), moduleLine.stopBits != 0, moduleLine.parity};
    }
    bool setLine(const RunningLine &line) override { return applyLine(m_fd, line); }
    bool peerPresent() const override { return true; }

private:
    int m_fd;
    std::string m_path;
};

// Makes linkPath point to target, replacing only a dangling symbolic link.
bool makeLink(const std::string &linkPath, const std::string &target, std::string &error)
{
    struct stat st
    {
    };
    if (::lstat(linkPath.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            error = linkPath + " exists and is not a symbolic link";
            return false;
        }
        struct stat targetStat
        {
        };
        if (::stat(linkPath.c_str(), &targetStat) == 0) {
            error = linkPath + " is in use: it links to an existing file";
            return false;
        }
        if (::unlink(linkPath.c_str()) != 0) {
            error = linkPath + ": " + errnoText();
            return false;
        }
    }
    if (::symlink(target.c_str(), linkPath.c_str()) != 0) {
        error = linkPath + ": " + errnoText();
        return false;
    }
    return true;
}

} // namespace

std::unique_ptr<Endpoint> openPseudoTerminal(const std::string &linkPath, const RunningLine &line,
                                             std::string &error)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        error = "cannot create a pseudo-terminal: " + errnoText();
        if (master >= 0)
            ::close(master);
        return nullptr;
    }
    const char *slaveName = ::ptsname(master);
    const std::string slave = slaveName ? slaveName : "";
    const int flags = ::fcntl(master, F_GETFL);
    // The slave starts raw at the module's settings, so that a program that sets nothing talks
    // to the module correctly and no echo or newline translation spoils frames.
    const int slaveFd = slave.empty() ? -1 : ::open(slave.c_str(), O_RDWR | O_NOCTTY);
    const bool configured = slaveFd >= 0 && applyLine(slaveFd, line);
    if (slaveFd >= 0)
        ::close(slaveFd);
    if (!configured || flags < 0 || ::fcntl(master, F_SETFL, flags | O_NONBLOCK) != 0) {
        error = "cannot set up the pseudo-terminal " + slave + ": " + errnoText();
        ::close(master);
        return nullptr;
    }
    if (!makeLink(linkPath, slave, error)) {
        ::close(master);
        return nullptr;
    }
    return std::make_unique<PseudoTerminal>(master, slave, linkPath);
}

std::unique_ptr<Endpoint> openSerialDevice(const std::string &devicePath, const RunningLine &line,
                                           std::string &error)
{
    const int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = devicePath + ": " + errnoText();
        return nullptr;
    }
    // The lock the tool's serial library takes: an advisory lock on the device itself, which
    // any open through any path finds and which holds off root too; and the terminal's
    // exclusive mode, which makes other users' opens fail outright.
    if (::isatty(fd) && (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0)) {
        error = devicePath + ": in use by another program";
        ::close(fd);
        return nullptr;
    }
    if (!::isatty(fd) || !applyLine(fd, line)) {
        error = devicePath + ": not a serial port that takes the module's settings";
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<SerialDevice>(fd, devicePath);
}

} // namespace tkv::sim
