/*
 * Carries text from the threads that push it to one connection, through a queue bounded in bytes
 * and guarded by one mutex. push() appends at the end while read() copies from the front, moving
 * m_sent forward instead of erasing each time. When read() finds nothing it suspends the
 * connection, and the next push() or close() resumes it. An overflow, close() and unbind() each
 * end the stream for good.
 */
#include "HttpStream.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tkv::http {

Stream::Stream(std::size_t maxQueuedBytes)
    : m_maxQueued(maxQueuedBytes)
{ }

bool Stream::push(std::string_view text)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_closed || m_dropped || m_gone)
        return false;
    // With a bound of 100, 90 bytes queued and 40 of them sent, 50 wait: a text of 50 still fits,
    // one of 51 drops the stream.
    if (m_queue.size() - m_sent + text.size() > m_maxQueued) {
        // The client has not taken what it was sent: let it go rather than hold more for it.
        m_dropped = true;
        m_queue.clear();
        m_sent = 0;
        resumeLocked();
        return false;
    }
    if (m_sent == m_queue.size()) {
        m_queue.clear();
        m_sent = 0;
    }
    m_queue.append(text);
    resumeLocked();
    return true;
}

void Stream::close()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_closed = true;
    resumeLocked();
}

bool Stream::ended() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_closed || m_dropped || m_gone;
}

bool Stream::dropped() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_dropped;
}

std::size_t Stream::queuedBytes() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_queue.size() - m_sent;
}

void Stream::bind(std::function<void()> resume, bool serverStopping)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_resume = std::move(resume);
    if (serverStopping)
        m_closed = true;
}

long Stream::read(char *buffer, std::size_t max, const std::function<void()> &suspend)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_dropped)
        return EndWithError;
    const std::size_t pending = m_queue.size() - m_sent;
    if (pending > 0) {
        const std::size_t n = std::min(pending, max);
        std::memcpy(buffer, m_queue.data() + m_sent, n);
        m_sent += n;
        // Compacts once the sent front outweighs what waits, so the queue's memory stays
        // within twice its bound.
        if (m_sent > m_queue.size() / 2) {
            m_queue.erase(0, m_sent);
            m_sent = 0;
        }
        return long(n);
    }
    if (m_closed || m_gone)
        return EndOfStream;
    // The lock is held from the look at the queue to the suspension, so no push can slip in
    // between and leave the connection asleep. For the same reason neither suspend nor resume may
    // call back into the stream.
    m_resting = true;
    suspend();
    return 0;
}

void Stream::unbind()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_gone = true;
    m_resting = false;
    m_resume = nullptr;
    m_queue.clear();
    m_sent = 0;
}

void Stream::resumeLocked()
{
    if (m_resting && m_resume) {
        m_resting = false;
        m_resume();
    }
}

} // namespace tkv::http
