/*
 * Keeps a step that each call uses as the draw's upper bound and then doubles, comparing it with
 * half the longest so doubling cannot overflow.
 */
#include "Backoff.h"

#include <algorithm>

namespace tkv::service::mqtt {

Backoff::Backoff(int firstMs, int longestMs, std::uint32_t seed)
    : m_first(std::max(1, firstMs))
    , m_longest(std::max(m_first, longestMs))
    , m_step(m_first)
    , m_random(seed)
{ }

int Backoff::next()
{
    const int step = m_step;
    m_step = step > m_longest / 2 ? m_longest : step * 2;
    return std::uniform_int_distribution<int>(step / 2, step)(m_random);
}

} // namespace tkv::service::mqtt
