#pragma once

// A response body that grows while the client takes it (Server-Sent Events): any thread pushes
// text, the server's threads send it as the client's connection can take it. While the stream
// holds nothing to send, its connection waits without a thread.
//
// The queue is bounded in bytes: a push beyond the bound drops the stream, so that a client
// that does not read costs no more memory than that, and its connection is closed. Every
// member function may be called from any thread.

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace tkv::http {

class Stream
{
public:
    explicit Stream(std::size_t maxQueuedBytes);
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;

    // Queues text for the client. False, queuing nothing, once the stream has ended: the
    // client left, the server stopped, close() was called, or this text would have taken the
    // queue beyond its bound (which drops the stream).
    bool push(std::string_view text);
    // Ends the stream once what it holds has been sent.
    void close();
    bool ended() const;
    // The stream was dropped for a full queue.
    bool dropped() const;
    std::size_t queuedBytes() const;

    // For the server. What read() returns besides a count of bytes.
    static constexpr long EndOfStream = -1;
    static constexpr long EndWithError = -2;
    // Binds the stream to a connection: resume wakes the connection after suspend() put it to
    // rest. A stream bound to a server that is stopping ends at once.
    void bind(std::function<void()> resume, bool serverStopping);
    // Takes up to max queued bytes into buffer: their count; 0 when there are none, after
    // calling suspend, which rests the connection until a push or close resumes it;
    // EndOfStream once closed and sent; EndWithError once dropped.
    long read(char *buffer, std::size_t max, const std::function<void()> &suspend);
    // The connection is gone: the stream ends and never resumes it again.
    void unbind();

private:
    void resumeLocked();

    mutable std::mutex m_lock;
    const std::size_t m_maxQueued;
    std::string m_queue;
    std::size_t m_sent = 0; // bytes at the queue's front already sent
    bool m_closed = false;
    bool m_dropped = false;
    bool m_gone = false; // the connection ended
    bool m_resting = false; // its connection is suspended
    std::function<void()> m_resume;
};

} // namespace tkv::http
