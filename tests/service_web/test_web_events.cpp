// /api/events: a sample or a module going up or down arrives as the module's update, a quiet
// stream gets keep-alive comments, clients beyond the bound are refused, one that does not
// read is let go, and stopping the service ends the streams.

#include "Deadline.h"
#include "EventHub.h"
#include "RawHttp.h"
#include "ServiceFixtures.h"
#include "WebService.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using namespace tkv;
using namespace tkv::test;
using service::web::WebService;

namespace {

// The fixture's samples end 17 s after this, so those the tests record at 60 s and later are the
// newest.
constexpr qint64 StartMs = 1'800'000'000'000;

// The body of a chunked reply as far as its chunks have come whole.
std::string chunkedBody(const std::string &raw)
{
    std::size_t at = raw.find("\r\n\r\n");
    if (at == std::string::npos)
        return {};
    at += 4;
    std::string body;
    for (;;) {
        // A size line that has not fully arrived ends the body here for now; callers pass all the
        // bytes again once more have come.
        const std::size_t lineEnd = raw.find("\r\n", at);
        if (lineEnd == std::string::npos)
            return body;
        // Chunk sizes are hexadecimal: "1a" is 26 bytes.
        const std::size_t size = std::strtoul(raw.substr(at, lineEnd - at).c_str(), nullptr, 16);
        // Size 0 is the last chunk. Any other must be here with its closing line break: 5 bytes of
        // data need 7 after the size line. Half a chunk is left out, so that no caller sees it as
        // text.
        if (size == 0 || raw.size() < lineEnd + 2 + size + 2)
            return body;
        body.append(raw, lineEnd + 2, size);
        at = lineEnd + 2 + size + 2;
    }
}

// The data of the module updates received so far, in order.
std::vector<QJsonObject> moduleUpdates(const std::string &raw)
{
    std::vector<QJsonObject> updates;
    const std::string body = chunkedBody(raw);
    const std::string mark = "event: module\ndata: ";
    // The search goes on from the start of the data just read, so each event is found once.
    for (std::size_t at = body.find(mark); at != std::string::npos; at = body.find(mark, at)) {
        at += mark.size();
        const std::size_t end = body.find("\n\n", at);
        // An event without its blank line is still arriving; parsing it now would give broken
        // JSON.
        if (end == std::string::npos)
            break;
        updates.push_back(
            QJsonDocument::fromJson(QByteArray::fromStdString(body.substr(at, end - at))).object());
    }
    return updates;
}

// A service over the awkward bus. A test calls start() first, with the hub options it needs, and
// then listen() for each client, which asks the running service for its port.
class WebEvents : public ::testing::Test
{
protected:
    void SetUp() override { fillAwkwardBus(store, StartMs); }

    void start(service::web::EventHub::Options events = {})
    {
        service::web::WebOptions options;
        options.events = events;
        web = std::make_unique<WebService>(store, nullptr, http::ServerOptions {}, options);
        std::string error;
        ASSERT_TRUE(web->start(&error)) << error;
    }

    // A client of /api/events once it has the stream's first line.
    std::unique_ptr<RawConnection> listen()
    {
        auto c = std::make_unique<RawConnection>(web->port());
        c->send("GET /api/events HTTP/1.1\r\nHost: x\r\n\r\n");
        // The body has to begin with the retry line. Waiting for it shows that the stream is open
        // before a test records anything, so the update is not sent ahead of its listener.
        EXPECT_TRUE(c->readUntil(
            [](const std::string &b) { return chunkedBody(b).find("retry: 3000\n\n") == 0; },
            PatienceMs));
        return c;
    }

    service::ServiceStore store {"plant", "1.0", StartMs};
    // Declared after the store and so destroyed before it, as the service works on the store by
    // reference.
    std::unique_ptr<WebService> web;
};

} // namespace

TEST_F(WebEvents, ASampleArrivesAsItsModulesUpdate)
{
    start();
    const auto c = listen();
    const auto reply = parseReply(c->received(), true);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header("Content-Type"), "text/event-stream");
    EXPECT_EQ(reply->header("Cache-Control"), "no-store");

    store.record(reading(QuotedPort, 1, 30.5, StartMs + 60'000));
    ASSERT_TRUE(
        c->readUntil([](const std::string &b) { return !moduleUpdates(b).empty(); }, PatienceMs));
    const QJsonObject m = moduleUpdates(c->received()).front();
    EXPECT_EQ(m["port"].toString(), QuotedPort);
    EXPECT_EQ(m["station"].toInt(), 1);
    // The sample recorded above has no ID; the update still carries the one the fixture's first
    // reading gave.
    EXPECT_EQ(m["id"].toInt(), 0x1234);
    EXPECT_EQ(m["values"]["temperature"]["value"].toDouble(), 30.5);
    // JSON numbers are read as doubles, which hold milliseconds of this size exactly.
    EXPECT_EQ(m["values"]["temperature"]["time"].toDouble(), double(StartMs + 60'000));
    // Four readings from the fixture and the one recorded here.
    EXPECT_EQ(m["requests"].toInt(), 5);

    // Stopping the service ends the stream.
    web->stop();
    EXPECT_TRUE(c->readToEnd(PatienceMs));
}

TEST_F(WebEvents, AModuleGoingDownOrUpIsAnUpdate)
{
    start();
    const auto c = listen();
    store.setModuleUp(BackslashPort, 12, false);
    ASSERT_TRUE(
        c->readUntil([](const std::string &b) { return !moduleUpdates(b).empty(); }, PatienceMs));
    const QJsonObject down = moduleUpdates(c->received()).front();
    EXPECT_EQ(down["port"].toString(), BackslashPort);
    EXPECT_FALSE(down["up"].toBool());

    // No call to setModuleUp is needed: a reading alone brings the module up again.
    store.record(reading(BackslashPort, 12, -4.0, StartMs + 60'000));
    // Updates are parsed from everything received since the start, so the one for going down is
    // still the first and the new one makes two.
    ASSERT_TRUE(c->readUntil([](const std::string &b) { return moduleUpdates(b).size() >= 2; },
                             PatienceMs));
    const QJsonObject up = moduleUpdates(c->received()).back();
    EXPECT_TRUE(up["up"].toBool());
    EXPECT_EQ(up["values"]["temperature"]["value"].toDouble(), -4.0);
}

TEST_F(WebEvents, AQuietStreamGetsKeepAliveComments)
{
    service::web::EventHub::Options options;
    options.keepAliveMs = 100;
    start(options);
    const auto c = listen();
    EXPECT_TRUE(c->readUntil(
        [](const std::string &b) {
            const std::string body = chunkedBody(b);
            // Two comments are looked for, since one would not show that they repeat; starting at
            // first + 1 keeps the search from finding the same one again.
            const std::size_t first = body.find(": keep-alive\n\n");
            return first != std::string::npos
                && body.find(": keep-alive\n\n", first + 1) != std::string::npos;
        },
        PatienceMs));
    EXPECT_TRUE(moduleUpdates(c->received()).empty());
}

TEST_F(WebEvents, ClientsBeyondTheBoundAre503)
{
    service::web::EventHub::Options options;
    options.maxClients = 2;
    start(options);
    const auto a = listen();
    const auto b = listen();
    const auto refused = httpRequest(web->port(), "GET", "/api/events");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    // One that leaves makes room, once the hub has found it gone.
    a->close();
    // Each round records a sample because the hub notices a closed connection only by writing to
    // it, and a first write to a closed peer can still succeed.
    ASSERT_TRUE(waitUntil([&] {
        store.record(reading(QuotedPort, 1, 22.0, StartMs + 60'000)); // a write finds it gone
        return web->site().events().clients() < 2;
    }));
    // listen() expects the retry line, so it passes only if this client was let in instead of
    // getting a 503.
    const auto c = listen();
    EXPECT_TRUE(c->connected());
}

// Uses the hub without a server, so no connection ever drains the stream and its queue can only
// grow.
TEST(EventHub, LetsGoOfAClientThatDoesNotReadAndKeepsTheOthers)
{
    service::ServiceStore store("plant", "1.0", StartMs);
    fillAwkwardBus(store, StartMs);
    service::web::EventHub::Options options;
    options.clientQueueBytes = 4096;
    service::web::EventHub hub(store, options);
    const auto stalled = hub.open(); // nothing takes what is pushed to it
    ASSERT_TRUE(stalled);
    EXPECT_EQ(hub.clients(), 1u);
    qint64 t = StartMs + 60'000;
    // Every sample queues one more update until the 4096 bytes are exceeded; the number needed
    // depends on the size of the JSON, so the loop waits for the end and does not count.
    EXPECT_TRUE(waitUntil(
        [&] {
            store.record(reading(QuotedPort, 1, 20.0, t += 1000));
            return stalled->ended();
        },
        PatienceMs, 1));
    // ended() is also true of a stream whose client left; dropped() tells that the full queue was
    // the cause.
    EXPECT_TRUE(stalled->dropped());
    EXPECT_EQ(hub.clients(), 0u);
    EXPECT_TRUE(hub.open()); // its place is free again
}
