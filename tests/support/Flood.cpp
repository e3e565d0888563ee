/*
 * Writes random blocks from a background thread until the duration is over, the destructor asks
 * for a stop or a write fails for good. Progress is shared through atomics, while the time of the
 * last byte is a plain field.
 */
#include "Flood.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <unistd.h>
#include <vector>

namespace tkv::test {

Flood::Flood(int fd, int durationMs, std::uint32_t seed)
{
    const int flags = ::fcntl(fd, F_GETFL);
    // Without this a full buffer would block write(), and the destructor's join with it.
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    m_lastByteAt = Clock::now();
    m_thread = std::thread([this, fd, durationMs, seed] { run(fd, durationMs, seed); });
}

Flood::~Flood()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

void Flood::run(int fd, int durationMs, std::uint32_t seed)
{
    // One block of random bytes, written from a moving offset: random enough for a line and
    // cheap enough to outrun any reader.
    std::mt19937 dice(seed);
    std::vector<unsigned char> block(64 * 1024);
    for (unsigned char &b : block)
        b = static_cast<unsigned char>(dice());
    const auto end = Clock::now() + std::chrono::milliseconds(durationMs);
    std::size_t offset = 0;
    while (!m_stop && Clock::now() < end) {
        const std::size_t size = 4096;
        const ssize_t n = ::write(fd, block.data() + offset, size);
        if (n > 0) {
            m_written += std::uint64_t(n);
            m_lastByteAt = Clock::now();
            // Stays below 65536 - 4096 = 61440, so a whole write fits behind it. Full writes from
            // 0 move it to 28673, 57346 and then 24579.
            offset = (offset + std::size_t(n) * 7 + 1) % (block.size() - size);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            break;
        pollfd room {fd, POLLOUT, 0};
        ::poll(&room, 1, 10);
    }
    // Set last, so whoever sees finished() true can read m_lastByteAt without a race.
    m_finished = true;
}

std::uint64_t residentBytes()
{
    long pages = 0;
    long resident = 0;
    FILE *statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return 0;
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
        resident = 0;
    std::fclose(statm);
    return std::uint64_t(resident) * std::uint64_t(::sysconf(_SC_PAGESIZE));
}

} // namespace tkv::test
