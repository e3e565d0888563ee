#pragma once

// The waits between attempts to reach the broker: doubling from the first to the longest, each
// drawn at random between half its step and the whole of it, so that many services that lost
// one broker at the same moment do not come back at the same moment either. Plain arithmetic
// over a seeded generator: the same seed gives the same waits.

#include <cstdint>
#include <random>

namespace tkv::service::mqtt {

class Backoff
{
public:
    // 0 < firstMs <= longestMs.
    Backoff(int firstMs, int longestMs, std::uint32_t seed);

    // The wait before the next attempt, in [step / 2, step] where step doubles from firstMs at
    // each call up to longestMs.
    int next();
    // After a success: the next wait is drawn from the first step again.
    void reset() { m_step = m_first; }

private:
    int m_first;
    int m_longest;
    int m_step;
    std::mt19937 m_random;
};

} // namespace tkv::service::mqtt
