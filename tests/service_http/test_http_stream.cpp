// Streams: their bounded queue on its own, and over the server: pushes arrive in order across
// rests, a client that leaves or does not read ends its stream, stop() ends streams at rest.

#include "Deadline.h"
#include "HttpStream.h"
#include "RawHttp.h"
#include "ServerFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

using namespace tkv;
using namespace tkv::test;

namespace {

bool contains(const std::string &bytes, const std::string &text)
{
    return bytes.find(text) != std::string::npos;
}

} // namespace

TEST(HttpStreamQueue, HoldsUpToItsBoundAndIsDroppedBeyond)
{
    http::Stream s(10);
    EXPECT_TRUE(s.push("12345"));
    EXPECT_TRUE(s.push("67890"));
    EXPECT_EQ(s.queuedBytes(), 10u);
    EXPECT_FALSE(s.push("x"));
    EXPECT_TRUE(s.dropped());
    EXPECT_TRUE(s.ended());
    EXPECT_EQ(s.queuedBytes(), 0u);
    char buffer[16];
    EXPECT_EQ(s.read(buffer, sizeof buffer, [] {}), http::Stream::EndWithError);
}

TEST(HttpStreamQueue, ReadsInOrderRestsWhenEmptyAndEndsAfterClose)
{
    http::Stream s(64);
    int resumed = 0;
    int rests = 0;
    s.bind([&] { ++resumed; }, false);
    char buffer[4];
    EXPECT_EQ(s.read(buffer, sizeof buffer, [&] { ++rests; }), 0);
    EXPECT_EQ(rests, 1);
    EXPECT_TRUE(s.push("abcdef"));
    EXPECT_EQ(resumed, 1);
    ASSERT_EQ(s.read(buffer, sizeof buffer, [&] { ++rests; }), 4);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    EXPECT_TRUE(s.push("g")); // not at rest: no resume
    EXPECT_EQ(resumed, 1);
    s.close();
    EXPECT_FALSE(s.push("h"));
    ASSERT_EQ(s.read(buffer, sizeof buffer, [&] { ++rests; }), 3);
    EXPECT_EQ(std::string(buffer, 3), "efg");
    EXPECT_EQ(s.read(buffer, sizeof buffer, [&] { ++rests; }), http::Stream::EndOfStream);
    EXPECT_EQ(rests, 1);
    // After its connection has gone a stream never wakes it again.
    http::Stream gone(64);
    gone.bind([&] { ++resumed; }, false);
    gone.read(buffer, sizeof buffer, [] {});
    gone.unbind();
    EXPECT_FALSE(gone.push("x"));
    EXPECT_EQ(resumed, 1);
}

class HttpStreams : public ServerFixture
{
protected:
    // Starts the server with a handler that gives each request a new stream, kept here.
    void startStreaming(std::size_t bound = 1 << 16)
    {
        start();
        answerWith([this, bound](const http::Request &) {
            http::Response r;
            r.contentType = "text/event-stream";
            r.stream = std::make_shared<http::Stream>(bound);
            std::lock_guard<std::mutex> lock(m_lock);
            m_streams.push_back(r.stream);
            return r;
        });
    }
    std::shared_ptr<http::Stream> stream(std::size_t i)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return i < m_streams.size() ? m_streams[i] : nullptr;
    }
    std::size_t streams()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_streams.size();
    }
    std::shared_ptr<http::Stream> openStream(RawConnection &c)
    {
        const std::size_t index = streams();
        c.send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_TRUE(waitUntil([&] { return streams() > index; }));
        EXPECT_TRUE(
            c.readUntil([](const std::string &b) { return contains(b, "\r\n\r\n"); }, PatienceMs));
        return stream(index);
    }

private:
    std::mutex m_lock;
    std::vector<std::shared_ptr<http::Stream>> m_streams;
};

TEST_F(HttpStreams, PushesArriveInOrderAcrossRests)
{
    startStreaming();
    RawConnection c(port);
    const auto s = openStream(c);
    ASSERT_TRUE(s);
    const auto reply = parseReply(c.received(), true);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header("Content-Type"), "text/event-stream");
    EXPECT_EQ(reply->header("Transfer-Encoding"), "chunked");
    for (const std::string event : {"data: one\n\n", "data: two\n\n", "data: three\n\n"}) {
        // Each push finds the connection at rest, since the last was sent and read.
        ASSERT_TRUE(s->push(event));
        EXPECT_TRUE(
            c.readUntil([&](const std::string &b) { return contains(b, event); }, PatienceMs));
    }
    const std::string &b = c.received();
    EXPECT_LT(b.find("one"), b.find("two"));
    EXPECT_LT(b.find("two"), b.find("three"));
    s->close();
    ASSERT_TRUE(c.readToEnd(PatienceMs));
    EXPECT_TRUE(contains(c.received(), "\r\n0\r\n\r\n")); // the last chunk
}

TEST_F(HttpStreams, AClientThatLeavesEndsItsStream)
{
    startStreaming();
    auto c = std::make_unique<RawConnection>(port);
    const auto s = openStream(*c);
    ASSERT_TRUE(s);
    c.reset();
    // The server learns of it when it next writes: a push wakes the connection.
    EXPECT_TRUE(waitUntil([&] { return !s->push(": keep-alive\n\n"); }));
    EXPECT_TRUE(s->ended());
    EXPECT_FALSE(s->dropped());
}

TEST_F(HttpStreams, AClientThatDoesNotReadIsDroppedAtTheBoundAndClosed)
{
    startStreaming(64 * 1024);
    RawConnection c(port);
    const auto s = openStream(c);
    ASSERT_TRUE(s);
    const std::string event = "data: " + std::string(4000, 'x') + "\n\n";
    // The socket buffers take some; then the stream's queue fills up to its bound.
    int pushed = 0;
    while (s->push(event) && pushed < 100'000)
        ++pushed;
    EXPECT_TRUE(s->dropped());
    EXPECT_EQ(s->queuedBytes(), 0u);
    // Reading now, the client finds its connection ended by the server.
    EXPECT_TRUE(c.readToEnd(PatienceMs));
}

TEST_F(HttpStreams, StopEndsStreamsAtRestAndTheirConnections)
{
    startStreaming();
    RawConnection a(port);
    RawConnection b(port);
    const auto sa = openStream(a);
    const auto sb = openStream(b);
    ASSERT_TRUE(sa && sb);
    ASSERT_TRUE(sa->push("data: before\n\n"));
    ASSERT_TRUE(
        a.readUntil([](const std::string &r) { return contains(r, "before"); }, PatienceMs));
    server->stop();
    EXPECT_FALSE(server->running());
    EXPECT_TRUE(a.readToEnd(PatienceMs));
    EXPECT_TRUE(b.readToEnd(PatienceMs));
    EXPECT_FALSE(sa->push("data: after\n\n"));
    EXPECT_FALSE(sb->push("data: after\n\n"));
}

TEST_F(HttpStreams, HeadOfAStreamHasItsHeaderFieldsAloneAndEndsIt)
{
    startStreaming();
    RawConnection c(port);
    c.send("HEAD /events HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(c.readToEnd(PatienceMs));
    const auto reply = parseReply(c.received(), true);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->header("Content-Type"), "text/event-stream");
    EXPECT_EQ(c.received().size(), c.received().find("\r\n\r\n") + 4);
    ASSERT_EQ(streams(), 1u);
    EXPECT_TRUE(stream(0)->ended());
}
