#include "Jig.h"

#include <asm/termbits.h>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tkv::test {

namespace {

// The line settings the program set on the jig's port: a pseudo-terminal's far end reads its
// near end's.
bool lineOf(int fd, struct termios2 &tio)
{
    return ::ioctl(fd, TCGETS2, &tio) == 0;
}

bool sameLine(const struct termios2 &a, const struct termios2 &b)
{
    return a.c_cflag == b.c_cflag && a.c_iflag == b.c_iflag && a.c_ispeed == b.c_ispeed
        && a.c_ospeed == b.c_ospeed;
}

void writeAll(int fd, const char *data, ssize_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, std::size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        size -= n;
    }
}

} // namespace

Jig::Jig()
{
    if (m_port.valid())
        m_thread = std::thread([this] { relay(); });
}

Jig::~Jig()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    unplug();
}

bool Jig::plug(const std::string &link)
{
    unplug();
    const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct termios2 tio
    {
    };
    if (lineOf(fd, tio)) {
        // Raw, as a serial line: no processing, no echo.
        tio.c_iflag = 0;
        tio.c_oflag = 0;
        tio.c_lflag = 0;
        ::ioctl(fd, TCSETS2, &tio);
    }
    const std::lock_guard<std::mutex> hold(m_lock);
    m_module = fd;
    return true;
}

void Jig::unplug()
{
    const std::lock_guard<std::mutex> hold(m_lock);
    if (m_module >= 0)
        ::close(m_module);
    m_module = -1;
}

void Jig::relay()
{
    char buffer[512];
    while (!m_stop) {
        const std::lock_guard<std::mutex> hold(m_lock);
        struct pollfd fds[2] = {{m_port.master(), POLLIN, 0}, {m_module, POLLIN, 0}};
        const int ready = ::poll(fds, m_module >= 0 ? 2 : 1, 5);
        if (ready <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(m_port.master(), buffer, sizeof buffer);
            struct termios2 wanted
            {
            }, had {};
            // The module hears the bytes at the line the program sent them at.
            if (n > 0 && m_module >= 0 && lineOf(m_port.master(), wanted)
                && lineOf(m_module, had)) {
                if (!sameLine(wanted, had)) {
                    had.c_cflag = wanted.c_cflag;
                    had.c_iflag = wanted.c_iflag;
                    had.c_ispeed = wanted.c_ispeed;
                    had.c_ospeed = wanted.c_ospeed;
                    ::ioctl(m_module, TCSETS2, &had);
                }
                writeAll(m_module, buffer, n);
            }
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            // The program has the port closed for a moment (it opens it again between scans).
            ::usleep(2000);
        }
        if (m_module >= 0 && (fds[1].revents & POLLIN)) {
            const ssize_t n = ::read(m_module, buffer, sizeof buffer);
            if (n > 0)
                writeAll(m_port.master(), buffer, n);
        }
    }
}

} // namespace tkv::test
