/*
 * Polls a condition on the calling thread and sleeps between checks, so the awaited state has to
 * change without this thread's help.
 */
#include "Deadline.h"

#include <chrono>
#include <thread>

namespace tkv::test {

bool waitUntil(const std::function<bool()> &condition, int timeoutMs, int restMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(restMs));
    }
    return true;
}

} // namespace tkv::test
