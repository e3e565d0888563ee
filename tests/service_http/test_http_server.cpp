// The embedded server over raw sockets: what reaches the handler, what the server answers by
// itself (405, 413, 400, 414, 431, 408, 503, 500), its deadlines and limits, and that slow
// clients do not hold up a fast one.

#include "Deadline.h"
#include "NamedRow.h"
#include "RawHttp.h"
#include "RequestLine.h"
#include "ServerFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/socket.h>
#include <vector>

using namespace tkv;
using namespace tkv::test;

namespace {

// Sends raw bytes on a connection of its own and returns the whole reply once the server has
// closed the connection.
std::optional<HttpReply> rawExchange(std::uint16_t port, const std::string &bytes)
{
    // Reading to the end works because the server closes after its answer. No connection, a failed
    // send or no close within PatienceMs all give nullopt, so callers check the reply before they
    // use it.
    RawConnection c(port);
    if (!c.connected() || !c.send(bytes) || !c.readToEnd(PatienceMs))
        return std::nullopt;
    return parseReply(c.received());
}

// A complete HTTP/1.1 request: the Host field is needed, as the server answers 400 without it. The
// target goes in as it is, with no escaping.
std::string get(const std::string &target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// Asks for target, a new connection each time, until the answer has status or the tests'
// deadline has passed: for a state the server reaches on its own threads (a closed connection
// counted off).
std::optional<HttpReply> untilStatus(std::uint16_t port, const std::string &target, int status)
{
    // Holds the last answer, whatever its status, and is returned even when the deadline passed.
    // Callers therefore check the status again, and a failure then shows what the server really
    // said.
    std::optional<HttpReply> reply;
    waitUntil([&] {
        reply = httpRequest(port, "GET", target);
        return reply && reply->status == status;
    });
    return reply;
}

} // namespace

using HttpServer = ServerFixture;

// The query is split and decoded on the way: "bus%201" arrives as "bus 1", "flag" without an
// equals sign as an empty value, and a name that was not sent gives a null pointer. Header names
// are found whatever their case: "Accept" is sent, "accept" looked up.
TEST_F(HttpServer, GetReachesTheHandlerWithItsPathQueryAndHeaders)
{
    start();
    answerWith([](const http::Request &) {
        http::Response r = http::Response::text(200, "{\"ok\":true}");
        r.contentType = "application/json";
        r.headers.emplace_back("X-Test", "yes");
        return r;
    });
    const auto reply = httpRequest(port, "GET", "/api/history?since=1h&port=bus%201&flag",
                                   "Accept: application/json\r\n");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "{\"ok\":true}");
    EXPECT_EQ(reply->header("Content-Type"), "application/json");
    EXPECT_EQ(reply->header("X-Test"), "yes");
    EXPECT_EQ(reply->header("Connection"), "close");

    const auto requests = seen();
    ASSERT_EQ(requests.size(), 1u);
    const http::Request &r = requests[0];
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, "/api/history");
    // queryValue returns a pointer, so all three are asserted before the lines below dereference
    // them.
    ASSERT_TRUE(r.queryValue("since") && r.queryValue("port") && r.queryValue("flag"));
    EXPECT_EQ(*r.queryValue("since"), "1h");
    EXPECT_EQ(*r.queryValue("port"), "bus 1");
    EXPECT_EQ(*r.queryValue("flag"), "");
    EXPECT_EQ(r.queryValue("station"), nullptr);
    ASSERT_TRUE(r.header("accept"));
    EXPECT_EQ(*r.header("accept"), "application/json");
}

TEST_F(HttpServer, HeadHasTheHeaderFieldsOfGetAndNoBody)
{
    start();
    // With no answer set, the handler sends "seen /page\n", 11 bytes; HEAD must announce that same
    // length though it sends none of them.
    const auto full = httpRequest(port, "GET", "/page");
    ASSERT_TRUE(full);
    RawConnection c(port);
    c.send("HEAD /page HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(c.readToEnd(PatienceMs));
    const auto head = parseReply(c.received(), true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->header("Content-Length"), std::to_string(full->body.size()));
    EXPECT_EQ(head->header("Content-Type"), full->header("Content-Type"));
    // Nothing follows the header fields.
    EXPECT_EQ(c.received().size(), c.received().find("\r\n\r\n") + 4);
    ASSERT_EQ(seen().size(), 2u);
    EXPECT_TRUE(seen()[1].isHead());
}

// Covers methods HTTP defines as well as "BREW", which it does not: an unknown but well-formed
// method is 405, not 400. The Allow field names what the server does take.
TEST_F(HttpServer, EveryOtherMethodIs405WithAllowAndNeverReachesTheHandler)
{
    start();
    for (const char *method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS", "CONNECT", "BREW"}) {
        SCOPED_TRACE(method);
        const auto reply = httpRequest(port, method, "/metrics");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 405);
        EXPECT_EQ(reply->header("Allow"), "GET, HEAD");
    }
    EXPECT_TRUE(seen().empty());
}

// Both ways of announcing a body are refused, by length and chunked, even on a GET. The order of
// the checks shows as well: the method is judged before the body, so a POST with a body gets 405.
TEST_F(HttpServer, ARequestWithABodyIs413AndNeverReachesTheHandler)
{
    start();
    const auto sized
        = rawExchange(port, "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
    const auto chunked = rawExchange(
        port,
        "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
    ASSERT_TRUE(sized && chunked);
    EXPECT_EQ(sized->status, 413);
    EXPECT_EQ(chunked->status, 413);
    // A POST with a body is first of all a method the server does not take.
    const auto posted
        = rawExchange(port, "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nhi");
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, 405);
    EXPECT_TRUE(seen().empty());
}

// The bytes are held as a pointer, so they end at the first zero byte, and whatever a row points
// to must outlive the tests.
struct BadRequest : NamedRow
{
    const char *bytes;
    int status;
};

// Takes the parameter through WithParamInterface, because ServerFixture already derives from Test
// and TestWithParam would bring in a second Test base.
class HttpServerRefuses
    : public ServerFixture
    , public ::testing::WithParamInterface<BadRequest>
{
};

// One bad request must not harm the server: after the refusal a proper request on a new connection
// gets its 200. The handler's record is checked before that, as "/after" does reach it.
TEST_P(HttpServerRefuses, TheRequestWithItsStatusAndServesTheNextOne)
{
    start();
    const auto reply = rawExchange(port, GetParam().bytes);
    ASSERT_TRUE(reply) << "no whole reply; got: " << GetParam().bytes;
    EXPECT_EQ(reply->status, GetParam().status);
    EXPECT_TRUE(seen().empty());
    const auto next = httpRequest(port, "GET", "/after");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
}

// The rows below keep only c_str() pointers into these strings, so they live at namespace scope
// rather than in a function.
const std::string longTarget = "GET /" + std::string(20'000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n";
const std::string longHeader
    = "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20'000, 'a') + "\r\n\r\n";
// Many small fields instead of one large one: 1000 fields of 8 to 10 bytes, about 9,900 bytes
// together, where longHeader has a single value of 20,000 characters.
const std::string manyHeaders = [] {
    std::string r = "GET / HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < 1000; ++i)
        r += "X-" + std::to_string(i) + ": b\r\n";
    return r + "\r\n";
}();

// The statuses tell the kinds of fault apart: 400 for a request that is not well formed, 505 for a
// well-formed version the server does not speak, 414 for too long a target and 431 for too large a
// header. The row's name becomes part of the test's name, for which googletest takes only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Requests, HttpServerRefuses,
    ::testing::Values(
        BadRequest {"OneWord", "GARBAGE\r\n\r\n", 400},
        BadRequest {"MethodAlone", "GET\r\n\r\n", 400},
        BadRequest {"NoVersion", "GET /\r\n\r\n", 400},
        BadRequest {"BinaryBytes", "\x01\x02\x03\xff\r\n\r\n", 400},
        BadRequest {"SpaceInTarget", "GET /a b HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        BadRequest {"SpaceBeforeMethod", " GET / HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        BadRequest {"ControlByteInTarget", "GET /\x01 HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        BadRequest {"AnotherProtocol", "GET / FOO/1.1\r\nHost: x\r\n\r\n", 400},
        BadRequest {"HeaderWithoutColon", "GET / HTTP/1.1\r\nHost: x\r\nFoo\r\n\r\n", 400},
        BadRequest {"Http11WithoutHost", "GET / HTTP/1.1\r\n\r\n", 400},
        BadRequest {"UnknownVersion", "GET / HTTP/9.9\r\nHost: x\r\n\r\n", 505},
        BadRequest {"TargetBeyondLimit", longTarget.c_str(), 414},
        BadRequest {"HeaderBeyondLimit", longHeader.c_str(), 431},
        BadRequest {"HeadersBeyondLimit", manyHeaders.c_str(), 431}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(HttpServer, AHandlerThatThrowsIs500)
{
    std::vector<std::string> logged;
    std::mutex logLock;
    http::ServerOptions options;
    options.log = [&](const std::string &line) {
        // The server may log from a thread of its own, so the list is locked here and again where
        // the test reads it.
        std::lock_guard<std::mutex> lock(logLock);
        logged.push_back(line);
    };
    start(options);
    answerWith([](const http::Request &) -> http::Response { throw std::runtime_error("broken"); });
    const auto reply = httpRequest(port, "GET", "/boom");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 500);
    std::lock_guard<std::mutex> lock(logLock);
    // The logged line is the request's path and the exception's text. It is looked for as soon as
    // the reply is in, so the server has to log it before it answers.
    EXPECT_NE(std::find(logged.begin(), logged.end(), "/boom: broken"), logged.end());
}

// Forty connections are held open in two different ways, twenty in the middle of their request
// line and twenty with an unread answer, before the fast request comes. The options are the
// defaults, whose connection limit and deadlines must leave room for all of them.
TEST_F(HttpServer, ManySlowClientsDoNotHoldUpAFastOne)
{
    start();
    answerWith([](const http::Request &r) {
        // The slow readers ask for a body far beyond what the socket buffers hold.
        return http::Response::text(200, r.path == "/big" ? std::string(8 << 20, 'x') : "fast\n");
    });
    // Clients that send their request line a byte at a time and have sent only part of it.
    std::vector<std::unique_ptr<RawConnection>> trickling;
    const std::string line = "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n";
    for (int i = 0; i < 20; ++i) {
        trickling.push_back(std::make_unique<RawConnection>(port));
        // The first six characters are "GET /s", which breaks off inside the target: a valid
        // beginning that the server has to keep waiting on.
        ASSERT_TRUE(trickling.back()->send(line.substr(0, 6)));
    }
    // Clients that asked for the large body and do not read it.
    std::vector<std::unique_ptr<RawConnection>> stalled;
    for (int i = 0; i < 20; ++i) {
        stalled.push_back(std::make_unique<RawConnection>(port));
        ASSERT_TRUE(stalled.back()->send(get("/big")));
    }

    const auto fast = httpRequest(port, "GET", "/fast");
    ASSERT_TRUE(fast);
    EXPECT_EQ(fast->body, "fast\n");

    // The slow ones were kept waiting, not dropped to make room: each gets its answer still.
    for (auto &c : trickling) {
        // The rest follows from the seventh character, one send for each byte, so the server has
        // to put the line together from many small reads.
        for (char byte : line.substr(6))
            ASSERT_TRUE(c->send(std::string(1, byte)));
        ASSERT_TRUE(c->readToEnd(PatienceMs));
        const auto reply = parseReply(c->received());
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->body, "fast\n");
    }
    // Reading 8 MiB gets a longer limit than the other replies. Only the first stalled client is
    // read to its end; the others go with the vector, their answers unread.
    ASSERT_TRUE(stalled.front()->readToEnd(60'000));
    const auto big = parseReply(stalled.front()->received());
    ASSERT_TRUE(big);
    EXPECT_EQ(big->body.size(), std::size_t(8 << 20));
}

// Two deadlines, each cut to a second. The first client stops inside its request line and gets
// 408. The second has sent a whole line, so the idle deadline applies; for it only the close is
// checked, not an answer. Neither request is complete, so the handler sees none.
TEST_F(HttpServer, AConnectionWithoutItsRequestLineInTimeIs408AndAnIdleOneIsClosed)
{
    http::ServerOptions options;
    options.requestLineTimeoutSeconds = 1;
    options.idleTimeoutSeconds = 1;
    start(options);
    RawConnection late(port);
    late.send("GET /sl");
    RawConnection idle(port);
    idle.send("GET / HTTP/1.1\r\nHost: x\r\n"); // the line, then header fields that never end

    ASSERT_TRUE(late.readToEnd(PatienceMs));
    const auto reply = parseReply(late.received());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 408);
    ASSERT_TRUE(idle.readToEnd(PatienceMs));
    EXPECT_TRUE(seen().empty());
}

// The client shuts down only its sending side, so the server sees the end of the input while the
// client can still receive the reply. A line that can no longer be completed is answered at once
// as malformed rather than timed out.
TEST_F(HttpServer, AClientThatClosesItsSideBeforeTheEndOfItsLineIs400)
{
    http::ServerOptions options;
    options.requestLineTimeoutSeconds = 600; // the answer does not wait for the line's deadline
    start(options);
    RawConnection c(port);
    c.send("GET /unfinish");
    ::shutdown(c.fd(), SHUT_WR);
    ASSERT_TRUE(c.readToEnd(PatienceMs));
    const auto reply = parseReply(c.received());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400);
}

// The three clients send nothing at all, yet each takes up a place: the limit counts open
// connections, not requests.
TEST_F(HttpServer, ConnectionsBeyondTheLimitAre503)
{
    http::ServerOptions options;
    options.connectionLimit = 3;
    start(options);
    // Three wait for their request line: a fourth has no room.
    std::vector<std::unique_ptr<RawConnection>> waiting;
    for (int i = 0; i < 3; ++i)
        waiting.push_back(std::make_unique<RawConnection>(port));
    const auto refused = httpRequest(port, "GET", "/one-too-many");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    // Dropping the clients closes their sockets, but the server notices that on its own threads,
    // so the next request may still meet a 503 and is repeated until it gets 200.
    waiting.clear();
    // Once they have gone, a request is served again.
    const auto served = untilStatus(port, "/again", 200);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
}

// The same limit for connections past their request line. A "/third" that slips in early is
// answered with 200 and closed, so it takes no lasting place and the next try can meet the full
// server.
TEST_F(HttpServer, ConnectionsBeyondTheLimitBeingServedAre503)
{
    http::ServerOptions options;
    options.connectionLimit = 2;
    start(options);
    // Two have sent their request line and are being served: their header fields never end.
    std::vector<std::unique_ptr<RawConnection>> served;
    for (int i = 0; i < 2; ++i) {
        served.push_back(std::make_unique<RawConnection>(port));
        // The blank line that ends the header is left out, so the request stays open and keeps its
        // place.
        served.back()->send("GET /held HTTP/1.1\r\nHost: x\r\n");
    }
    // The server counts a connection once it has taken it over; until then one may pass.
    const auto refused = untilStatus(port, "/third", 503);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    served.clear();
    const auto again = untilStatus(port, "/again", 200);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
}

TEST_F(HttpServer, ListensOnlyOnItsAddress)
{
    http::ServerOptions options;
    options.address = "127.0.0.2";
    start(options);
    RawConnection there(port, "127.0.0.2");
    ASSERT_TRUE(there.connected());
    // 127.0.0.1 is the same machine but not the address configured.
    RawConnection elsewhere(port, "127.0.0.1");
    EXPECT_FALSE(elsewhere.connected());
}

// Both failures are reported by start, through its return value and a text of the form
// address:port: reason. The second server asks for the port the fixture's server already holds.
// The third keeps the default port 0 and fails because a host name is not looked up: only numeric
// addresses are taken.
TEST_F(HttpServer, APortInUseOrAnAddressThatIsNoNumberIsRefusedWithItsReason)
{
    start();
    http::ServerOptions same;
    same.port = port;
    http::Server second(same, [](const http::Request &) { return http::Response {}; });
    std::string error;
    EXPECT_FALSE(second.start(&error));
    EXPECT_EQ(error, "127.0.0.1:" + std::to_string(port) + ": Address already in use");
    EXPECT_FALSE(second.running());

    http::ServerOptions named;
    named.address = "localhost";
    http::Server third(named, [](const http::Request &) { return http::Response {}; });
    EXPECT_FALSE(third.start(&error));
    EXPECT_EQ(error, "localhost:0: not a numeric IPv4 or IPv6 address");
}

struct LineRow : NamedRow
{
    const char *bytes;
    http::LineCheck expected;
};

class RequestLineCheck : public ::testing::TestWithParam<LineRow>
{
};

// The limit here is 32 bytes, small enough for short rows to exceed it. The results are compared
// as int so that a failure prints plain numbers.
TEST_P(RequestLineCheck, Classifies)
{
    EXPECT_EQ(int(http::checkRequestLine(GetParam().bytes, 32)), int(GetParam().expected));
}

using http::LineCheck;
// Incomplete means that the bytes so far could still become a good line; Malformed is given as
// soon as they cannot, as with "GET / FOO", which has no line end yet. TooLong likewise does not
// wait for the end. In "Whole" the line is 21 characters, under the limit of 32, and the start of
// the next field after it does not matter. A bare LF ends a line, and an empty line before the
// request is skipped.
INSTANTIATE_TEST_SUITE_P(
    Lines, RequestLineCheck,
    ::testing::Values(LineRow {"Whole", "GET /metrics HTTP/1.1\r\nHost", LineCheck::Good},
                      LineRow {"BareLf", "GET / HTTP/1.0\n", LineCheck::Good},
                      LineRow {"AfterEmptyLine", "\r\nGET / HTTP/1.1\r\n", LineCheck::Good},
                      LineRow {"NothingYet", "", LineCheck::Incomplete},
                      LineRow {"InMethod", "GE", LineCheck::Incomplete},
                      LineRow {"InTarget", "GET /me", LineCheck::Incomplete},
                      LineRow {"InVersion", "GET / HTTP/1.", LineCheck::Incomplete},
                      LineRow {"BeforeLf", "GET / HTTP/1.1\r", LineCheck::Incomplete},
                      LineRow {"WrongBeforeItsEnd", "GET / FOO", LineCheck::Malformed},
                      LineRow {"CrInside", "GET / HTTP/1.1\rX\n", LineCheck::Malformed},
                      LineRow {"TwoSpaces", "GET  / HTTP/1.1\r\n", LineCheck::Malformed},
                      LineRow {"VersionTooLong", "GET / HTTP/1.10\r\n", LineCheck::Malformed},
                      LineRow {"Tab", "GET\t/ HTTP/1.1\r\n", LineCheck::Malformed},
                      LineRow {"LongUnfinished", "GET /aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                               LineCheck::TooLong},
                      LineRow {"LongWhole", "GET /aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa HTTP/1.1\r\n",
                               LineCheck::TooLong}),
    [](const auto &row) { return std::string(row.param.name); });
