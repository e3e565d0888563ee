#pragma once

// Floods for the tests and benchmarks of bounded memory: unpaced random bytes written into a
// file descriptor from a thread of their own, as fast as the system takes them, and the
// process's resident set.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace tkv::test {

class Flood
{
public:
    using Clock = std::chrono::steady_clock;

    // Starts writing random bytes to fd (made non-blocking) for durationMs. When the system
    // holds the writer back (a full buffer) it waits for room, so the flood is only as fast as
    // the reader makes room.
    Flood(int fd, int durationMs, std::uint32_t seed = 1);
    // Stops the writer (at once when still running) and waits for its thread.
    ~Flood();
    Flood(const Flood &) = delete;
    Flood &operator=(const Flood &) = delete;

    bool finished() const { return m_finished.load(); }
    // Bytes the system has taken so far.
    std::uint64_t bytesWritten() const { return m_written.load(); }
    // When the system took the last byte; valid once finished().
    Clock::time_point lastByteAt() const { return m_lastByteAt; }

private:
    void run(int fd, int durationMs, std::uint32_t seed);

    std::atomic<bool> m_stop {false};
    std::atomic<bool> m_finished {false};
    std::atomic<std::uint64_t> m_written {0};
    Clock::time_point m_lastByteAt;
    std::thread m_thread;
};

// The process's resident set in bytes (from /proc/self/statm); 0 when it cannot be read.
std::uint64_t residentBytes();

} // namespace tkv::test
