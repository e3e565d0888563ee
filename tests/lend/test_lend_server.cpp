// The service's side of the line lent, in process against a lender whose line holds a virtual
// module: a permitted peer served, a transaction's bytes in order, the refusals, the bounds that
// keep a malformed, slow or absent client to itself, the socket file made, replaced when stale
// and kept when live, and (as root) peers outside the owner, root and the socket's group refused.

#include "Deadline.h"
#include "FakeLender.h"
#include "LendConnection.h"
#include "LendServer.h"
#include "LendTestClient.h"
#include "NamedRow.h"
#include "RtuFrame.h"
#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <mutex>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace lend = tkv::lend;
using tkv::service::LendServer;
using tkv::service::LendServerSettings;
using tkv::test::FakeLender;
using tkv::test::LendTestClient;
using tkv::test::NamedRow;
using tkv::test::waitUntil;

// Station 1, one register each, 0 and 2, so that two clients at once can ask for different things.
const ByteArray ReadTemperature = tkv::rtu::readHoldingRequest(1, 0, 1);
const ByteArray ReadUpdateTime = tkv::rtu::readHoldingRequest(1, 2, 1);

// The default line is the one the fake ports are held at, as the transactions that run show; a
// test for another line writes its Transact out in full.
lend::Transact transact(std::uint32_t id, const ByteArray &frame, std::uint32_t waitMs = 500,
                        const std::string &port = "bus1")
{
    return lend::Transact {id, port, lend::Line {}, waitMs, frame};
}

// What a transaction brought back: every message of it up to its end, in order.
struct Answer
{
    std::vector<std::size_t> kinds; // the messages' variant indexes
    ByteArray bytes;
    std::optional<lend::Refused> refused;
    bool ended = false;
};

// Takes next as a callable, since LendTestClient and LendConnection share no base here. The two
// overloads below win over this template for their own types, being as good a match and no
// templates.
template<typename NextMessage>
Answer answerOf(std::uint32_t id, NextMessage next)
{
    Answer a;
    // Ends at this id's Done or Refused. When next gives nothing, by time-out or a closed
    // connection, ended stays false, so tests check it before they use the rest.
    while (!a.ended) {
        const std::optional<lend::Message> m = next();
        if (!m)
            break;
        a.kinds.push_back(m->index());
        if (const auto *r = std::get_if<lend::Received>(&*m); r && r->id == id)
            a.bytes.insert(a.bytes.end(), r->bytes.begin(), r->bytes.end());
        if (const auto *d = std::get_if<lend::Done>(&*m); d && d->id == id)
            a.ended = true;
        if (const auto *r = std::get_if<lend::Refused>(&*m); r && r->id == id) {
            a.refused = *r;
            a.ended = true;
        }
    }
    return a;
}

Answer answerOf(std::uint32_t id, LendTestClient &client)
{
    return answerOf(id, [&] { return client.next(); });
}

Answer answerOf(std::uint32_t id, lend::LendConnection &connection)
{
    return answerOf(id, [&] { return connection.next(tkv::test::PatienceMs); });
}

// Asks a new module, not the lender's, so the expected bytes do not pass through the server. The
// reply is dereferenced unchecked: request must be one the module answers.
ByteArray moduleReply(const ByteArray &request)
{
    tkv::sim::ModuleModel module(tkv::sim::ModuleSettings(), 1);
    return *module.handleFrame(request, tkv::sim::ObservedLine {}).reply;
}

class LendServerTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running. Of the two ports bus2 alone allows
    // line changes, which the refusal rows rely on.
    void SetUp() override
    {
        ASSERT_TRUE(dir.valid());
        lender.setPorts({FakeLender::port("bus1", "/dev/ttyUSB0"),
                         FakeLender::port("bus2", "/dev/ttyUSB1", true)});
    }

    // Gives a new set for the test to change before start(). They share one path and one log, so
    // two servers made from them compete for the same socket.
    LendServerSettings settings()
    {
        LendServerSettings s;
        s.socketPath = socketPath();
        s.log = [this](const QString &line) {
            // The server may call this from another thread than the test's, so m_log is touched
            // only under the lock.
            const std::lock_guard<std::mutex> hold(m_logLock);
            m_log.push_back(line.toStdString());
        };
        return s;
    }
    // SetUp does not make the folder run: the server does, or a test that wants to see an existing
    // one kept.
    std::string socketPath() const { return dir.file("run/tkv40d.sock"); }

    void start(LendServerSettings s)
    {
        server = std::make_unique<LendServer>(lender, std::move(s));
        // start() returns an empty string on success and otherwise what went wrong, which the
        // failure then prints.
        ASSERT_EQ(server->start().toStdString(), "");
    }
    void start() { start(settings()); }

    std::vector<std::string> log() const
    {
        const std::lock_guard<std::mutex> hold(m_logLock);
        return m_log;
    }
    std::size_t logLinesWith(const std::string &part) const
    {
        std::size_t n = 0;
        for (const std::string &line : log())
            n += line.find(part) != std::string::npos;
        return n;
    }

    // Null when the service could not be reached or refused the client; the check here is not
    // fatal, so callers test the pointer before they use it.
    std::unique_ptr<lend::LendConnection> connect()
    {
        std::string why;
        auto c = lend::LendConnection::connect(socketPath(), why);
        EXPECT_TRUE(c) << why;
        return c;
    }

    tkv::test::ScratchDir dir {"tkv40-lend-server"};
    FakeLender lender;
    std::unique_ptr<LendServer> server;

private:
    mutable std::mutex m_logLock;
    std::vector<std::string> m_log;
};

TEST_F(LendServerTest, APortSectionIsLentAtItsLineWithItsDeviceResolved)
{
    tkv::service::PortConfig section;
    section.name = QStringLiteral("bus1");
    section.baud = 19200;
    section.parity = QStringLiteral("even");
    section.stopBits = QStringLiteral("1.5");
    section.allowLineChanges = true;
    const int fd = ::open(dir.file("ttyUSB0").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // The link's target is relative, so it has to be resolved from the link's folder and not from
    // the working directory to give the full path expected below.
    ASSERT_EQ(::symlink("ttyUSB0", dir.file("by-id").c_str()), 0);
    const lend::HeldPort device = tkv::service::heldPortOf(section, dir.file("by-id"), false);
    EXPECT_EQ(device.name, "bus1");
    EXPECT_EQ(device.location, dir.file("ttyUSB0"));
    EXPECT_FALSE(device.network);
    EXPECT_EQ(device.line, (lend::Line {19200, 8, lend::Parity::Even, lend::StopBits::OneAndHalf}));
    EXPECT_TRUE(device.allowLineChanges);
    // With the last argument true the text is an address and not a path, so it must come back
    // unchanged.
    const lend::HeldPort network
        = tkv::service::heldPortOf(section, "rfc2217://10.0.0.5:7001", true);
    EXPECT_EQ(network.location, "rfc2217://10.0.0.5:7001");
    EXPECT_TRUE(network.network);
}

TEST_F(LendServerTest, APermittedPeerLearnsTheHeldPortsOnASocketOnlyItsGroupMayReach)
{
    start();
    struct stat socket
    {
    }, folder {};
    ASSERT_EQ(::stat(socketPath().c_str(), &socket), 0);
    ASSERT_EQ(::stat(dir.file("run").c_str(), &folder), 0);
    EXPECT_TRUE(S_ISSOCK(socket.st_mode));
    // The mask drops the file type and leaves the permissions. On Linux a connect needs write
    // permission on the socket, so 0660 lets in owner and group, and 0750 keeps others out of the
    // folder.
    EXPECT_EQ(socket.st_mode & 07777, 0660u);
    EXPECT_EQ(folder.st_mode & 07777, 0750u);
    // Nothing of the socket's making is left beside it.
    EXPECT_NE(::access(dir.file("run/.tkv40d.sock." + std::to_string(::getpid())).c_str(), F_OK),
              0);

    std::unique_ptr<lend::LendConnection> c = connect();
    ASSERT_TRUE(c);
    const std::optional<std::vector<lend::HeldPort>> ports = c->heldPorts();
    ASSERT_TRUE(ports);
    EXPECT_EQ(*ports, lender.heldPorts());
    EXPECT_TRUE(waitUntil([&] { return server->status().clients == 1; }));
}

TEST_F(LendServerTest, ATransactionGoesOnTheLineAndComesBackAsTheLineGaveIt)
{
    // An echoing line gives back the request before the reply, and the service must pass on both.
    lender.setLine(FakeLender::Line::Echo);
    LendServerSettings s = settings();
    // Lower than the MaxWaitMs asked for below, so the wait has to be cut to 2000 and not refused.
    s.longestWaitMs = 2000;
    start(s);
    LendTestClient client(socketPath());
    ASSERT_TRUE(client.greet());
    ASSERT_TRUE(client.send(transact(5, ReadTemperature, lend::MaxWaitMs)));
    const Answer a = answerOf(5, client);
    ASSERT_TRUE(a.ended);
    EXPECT_FALSE(a.refused);
    // Started first, then the bytes, Done last.
    ASSERT_GE(a.kinds.size(), 3u);
    EXPECT_EQ(a.kinds.front(), lend::Message(lend::Started {}).index());
    EXPECT_EQ(a.kinds.back(), lend::Message(lend::Done {}).index());
    ByteArray expected = ReadTemperature;
    const ByteArray reply = moduleReply(ReadTemperature);
    expected.insert(expected.end(), reply.begin(), reply.end());
    EXPECT_EQ(GetHEXString(a.bytes), GetHEXString(expected));

    // The client's Done does not prove that the lender has made its record, so the test waits for
    // it before seen()[0] is read.
    ASSERT_TRUE(lender.waitForSeen(1));
    const tkv::service::LentTransaction seen = lender.seen()[0].transaction;
    EXPECT_EQ(seen.port, "bus1");
    EXPECT_EQ(seen.frame, ReadTemperature);
    // The wait asked for, within the server's bound.
    EXPECT_EQ(seen.waitMs, 2000);
    EXPECT_EQ(seen.peer.uid, ::getuid());
    EXPECT_EQ(seen.peer.pid, ::getpid());
}

struct Refusal : NamedRow
{
    lend::Transact transaction;
    bool full; // the port's queue is full
    std::optional<lend::Reason> reason; // none: it runs
    bool lineWrites; // it reaches the lender with line writes
    bool restarts;
};

// WithParamInterface is used because the fixture is a ::testing::Test already; TestWithParam would
// bring in a second one.
class LendServerRefusal
    : public LendServerTest
    , public ::testing::WithParamInterface<Refusal>
{
};

TEST_P(LendServerRefusal, IsAnsweredWithItsReasonAndNeverReachesTheLine)
{
    const Refusal &row = GetParam();
    lender.setFull(row.full);
    start();
    std::unique_ptr<lend::LendConnection> c = connect();
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->send(row.transaction));
    const Answer a = answerOf(row.transaction.id, *c);
    ASSERT_TRUE(a.ended);
    ASSERT_EQ(a.refused.has_value(), row.reason.has_value());
    // The test's name fits the rows with a reason; the others must run and show how the service
    // describes them to the lender.
    if (row.reason) {
        EXPECT_EQ(a.refused->reason, *row.reason) << a.refused->text;
        EXPECT_FALSE(a.refused->text.empty());
        EXPECT_TRUE(lender.seen().empty());
        EXPECT_TRUE(waitUntil([&] { return server->status().refusals == 1; }));
        // The connection goes on.
        EXPECT_TRUE(c->heldPorts());
        return;
    }
    ASSERT_TRUE(lender.waitForSeen(1));
    const tkv::service::LentTransaction seen = lender.seen()[0].transaction;
    EXPECT_EQ(!seen.lineWrites.empty(), row.lineWrites);
    EXPECT_EQ(seen.restarts, row.restarts);
}

// The same write of 5 to register 1 is refused on bus1 and runs on bus2, where the lender also
// gets its line writes. 0x5AA5 to register 0x25 runs on bus1 too, marked as a restart but not as a
// line write. {19200} changes the rate alone, which is enough to be another line.
INSTANTIATE_TEST_SUITE_P(
    Lend, LendServerRefusal,
    ::testing::Values(Refusal {"AnotherPort", transact(1, ReadTemperature, 500, "bus9"), false,
                               lend::Reason::NotLent, false, false},
                      Refusal {"AnotherLine",
                               lend::Transact {1, "bus1", {19200}, 500, ReadTemperature}, false,
                               lend::Reason::OtherLine, false, false},
                      Refusal {"StationWhereNotAllowed",
                               transact(1, tkv::rtu::writeSingleRequest(1, 1, 5)), false,
                               lend::Reason::LineChange, false, false},
                      Refusal {"AFullQueue", transact(1, ReadTemperature), true, lend::Reason::Busy,
                               false, false},
                      Refusal {"StationWhereAllowed",
                               transact(1, tkv::rtu::writeSingleRequest(1, 1, 5), 500, "bus2"),
                               false,
                               {},
                               true,
                               false},
                      Refusal {"Restart",
                               transact(1, tkv::rtu::writeSingleRequest(1, 0x25, 0x5AA5)),
                               false,
                               {},
                               false,
                               true}),
    testing::PrintToStringParamName());

TEST_F(LendServerTest, AClientBeyondTheMostIsToldWhy)
{
    LendServerSettings s = settings();
    s.maxClients = 1;
    start(s);
    std::unique_ptr<lend::LendConnection> first = connect();
    ASSERT_TRUE(first);
    // The second client must come when the first is already counted, or it could take the one
    // place.
    ASSERT_TRUE(waitUntil([&] { return server->status().clients == 1; }));
    std::string why;
    EXPECT_FALSE(lend::LendConnection::connect(socketPath(), why));
    EXPECT_NE(why.find("refuses: too many clients are connected"), std::string::npos) << why;
    EXPECT_TRUE(first->heldPorts());
}

TEST_F(LendServerTest, AnotherVersionIsRefusedAndTheConnectionEnds)
{
    start();
    LendTestClient client(socketPath());
    // The range 2 to 3 leaves out the version served, so a refusal comes in place of the Welcome.
    ASSERT_TRUE(client.send(lend::Hello {2, 3}));
    const std::optional<lend::Message> m = client.next();
    ASSERT_TRUE(m && std::holds_alternative<lend::Refused>(*m));
    EXPECT_EQ(std::get<lend::Refused>(*m).reason, lend::Reason::Version);
    EXPECT_TRUE(client.closedByService());
}

TEST_F(LendServerTest, AMalformedMessageEndsThatConnectionAlone)
{
    // However slowly the test runs, the lines held back are summed up at the end alone.
    LendServerSettings s = settings();
    s.logEveryMs = 3'600'000;
    start(s);
    std::unique_ptr<lend::LendConnection> good = connect();
    ASSERT_TRUE(good);
    LendTestClient noMessage(socketPath());
    ASSERT_TRUE(noMessage.greet());
    LendTestClient beforeGreeting(socketPath());
    LendTestClient twoAtOnce(socketPath());
    ASSERT_TRUE(twoAtOnce.greet());
    // Held so that the first transaction is still running when the second arrives on the same
    // connection; otherwise both could be served in turn.
    lender.hold(true);

    ASSERT_TRUE(noMessage.send(ByteArray {0x00, 0x00}));
    ASSERT_TRUE(beforeGreeting.send(lend::ListPorts {}));
    ASSERT_TRUE(twoAtOnce.send(transact(1, ReadTemperature)));
    ASSERT_TRUE(twoAtOnce.send(transact(2, ReadTemperature)));
    EXPECT_TRUE(noMessage.closedByService());
    EXPECT_TRUE(beforeGreeting.closedByService());
    EXPECT_TRUE(twoAtOnce.closedByService());
    // One line for the three within a while.
    EXPECT_TRUE(waitUntil([&] { return logLinesWith("ended the connection of uid") == 1; }));

    lender.hold(false);
    ASSERT_TRUE(good->send(transact(3, ReadTemperature)));
    const Answer a = answerOf(3, *good);
    EXPECT_TRUE(a.ended && !a.refused);
    EXPECT_EQ(a.bytes, moduleReply(ReadTemperature));
    // Three connections were ended and one line is out; destroying the server writes the second,
    // which stands for the other two.
    server.reset();
    // Then the last of the others, with the count of the rest.
    EXPECT_EQ(logLinesWith("ended the connection of uid"), 2u);
    EXPECT_NE(log().back().find("(and 1 more like it)"), std::string::npos) << log().back();
}

TEST_F(LendServerTest, TwoClientsAtOnceEachGetTheirOwnReply)
{
    start();
    std::unique_ptr<lend::LendConnection> first = connect();
    std::unique_ptr<lend::LendConnection> second = connect();
    ASSERT_TRUE(first && second);
    // Both wait for the line at once.
    lender.hold(true);
    // Both use id 1: an id belongs to its connection, so the replies must be kept apart by
    // connection and not by id.
    ASSERT_TRUE(first->send(transact(1, ReadTemperature)));
    ASSERT_TRUE(second->send(transact(1, ReadUpdateTime, 500, "bus2")));
    EXPECT_TRUE(waitUntil([&] { return server->status().transactions == 2; }));
    lender.hold(false);
    const Answer a = answerOf(1, *first);
    const Answer b = answerOf(1, *second);
    EXPECT_EQ(a.bytes, moduleReply(ReadTemperature));
    EXPECT_EQ(b.bytes, moduleReply(ReadUpdateTime));
}

TEST_F(LendServerTest, AClientThatNeverReadsHoldsNoOneElseBackAndIsDropped)
{
    std::vector<lend::HeldPort> ports;
    // Forty ports make a question short to ask and long to answer: 256 questions call for 10240
    // Port messages.
    for (int i = 0; i < 40; ++i)
        ports.push_back(
            FakeLender::port("bus" + std::to_string(i), "/dev/ttyUSB" + std::to_string(i)));
    lender.setPorts(ports);
    start();
    std::unique_ptr<lend::LendConnection> reader = connect();
    ASSERT_TRUE(reader);
    LendTestClient deaf(socketPath());
    ASSERT_TRUE(deaf.greet());
    // Questions whose answers (40 ports each) pile up, until the socket takes no more.
    ByteArray questions;
    for (int i = 0; i < 256; ++i) {
        const ByteArray one = lend::encode(lend::ListPorts {});
        questions.insert(questions.end(), one.begin(), one.end());
    }
    // A result of 0 means that the socket is full or has failed; either way the client can send no
    // more. The log line ends the wait when the drop comes first.
    ASSERT_TRUE(waitUntil([&] {
        return deaf.sendWithoutWaiting(questions) == 0
            || logLinesWith("does not take its answers") > 0;
    }));
    // Meanwhile the others are served.
    ASSERT_TRUE(reader->send(transact(1, ReadTemperature, 500, "bus3")));
    const Answer a = answerOf(1, *reader);
    EXPECT_EQ(a.bytes, moduleReply(ReadTemperature));
    EXPECT_TRUE(waitUntil([&] { return logLinesWith("does not take its answers") == 1; }));
    EXPECT_TRUE(waitUntil([&] { return server->status().clients == 1; }));
    EXPECT_TRUE(reader->heldPorts());
}

TEST_F(LendServerTest, AClientGoneOrCancellingAbandonsItsTransaction)
{
    lender.setLine(FakeLender::Line::Noise);
    start();
    {
        LendTestClient gone(socketPath());
        ASSERT_TRUE(gone.greet());
        ASSERT_TRUE(gone.send(transact(1, ReadTemperature)));
        // Started shows that the transaction is under way before the client goes; the end of this
        // block destroys gone and closes its socket.
        const std::optional<lend::Message> m = gone.next();
        ASSERT_TRUE(m && std::holds_alternative<lend::Started>(*m));
    }
    ASSERT_TRUE(lender.waitForSeen(1));
    EXPECT_TRUE(lender.seen()[0].abandoned);

    std::unique_ptr<lend::LendConnection> c = connect();
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->send(transact(2, ReadTemperature)));
    // Sent without waiting for Started, so the cancel may arrive before or during the run; the
    // transaction must end in Done and not in a refusal.
    ASSERT_TRUE(c->send(lend::Cancel {2}));
    const Answer a = answerOf(2, *c);
    EXPECT_TRUE(a.ended && !a.refused);
    ASSERT_TRUE(lender.waitForSeen(2));
    EXPECT_TRUE(lender.seen()[1].abandoned);
}

TEST_F(LendServerTest, ARequestTheServiceDropsUnfinishedIsTheLineLost)
{
    lender.setLine(FakeLender::Line::Drop);
    start();
    std::unique_ptr<lend::LendConnection> c = connect();
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->send(transact(1, ReadTemperature)));
    const Answer a = answerOf(1, *c);
    // The transaction still gets an end of its own, so the client is not left waiting for a Done.
    ASSERT_TRUE(a.refused);
    EXPECT_EQ(a.refused->reason, lend::Reason::LineLost);
}

// A socket whose listener is gone: what a killed service leaves.
void leaveStaleSocket(const std::string &path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // bind makes the file and close does not remove it, so a path stays behind that refuses
    // connections.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    ::close(fd);
}

TEST_F(LendServerTest, AStaleSocketIsReplaced)
{
    // bind makes no folders, so run is made first. 0700 differs from the 0750 the server gives a
    // folder of its own, which lets the check below show that this one was left alone.
    ASSERT_EQ(::mkdir(dir.file("run").c_str(), 0700), 0);
    leaveStaleSocket(socketPath());
    start();
    std::unique_ptr<lend::LendConnection> c = connect();
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->heldPorts());
    // A folder that was there is kept as it was.
    struct stat folder
    {
    };
    ASSERT_EQ(::stat(dir.file("run").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    // The socket goes with the service.
    server.reset();
    EXPECT_NE(::access(socketPath().c_str(), F_OK), 0);
}

TEST_F(LendServerTest, ALiveSocketOrAnotherFileIsNeverReplaced)
{
    start();
    FakeLender other;
    LendServer second(other, settings());
    EXPECT_NE(second.start().toStdString().find("another tkv40d serves"), std::string::npos);
    std::unique_ptr<lend::LendConnection> c = connect();
    ASSERT_TRUE(c);
    EXPECT_EQ(*c->heldPorts(), lender.heldPorts());
    // Takes the socket file away, which frees the path: the bind below would fail on a name that
    // exists.
    server.reset();

    // A program that listens there without the service's lock.
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath().c_str(), sizeof address.sun_path - 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
        // Listening is what sets this apart from a stale socket: a connect succeeds though nobody
        // accepts.
        ASSERT_EQ(::listen(fd, 4), 0);
        LendServer third(lender, settings());
        EXPECT_NE(third.start().toStdString().find("another program serves"), std::string::npos);
        ::close(fd);
        // Succeeds only if the file is still there, so it also shows that the third server did not
        // remove it; close alone leaves it in place.
        EXPECT_EQ(::unlink(socketPath().c_str()), 0);
    }
    // Something that is no socket.
    const int file = ::open(socketPath().c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(file, 0);
    ::close(file);
    LendServer fourth(lender, settings());
    EXPECT_NE(fourth.start().toStdString().find("is no socket"), std::string::npos);
    struct stat st
    {
    };
    ASSERT_EQ(::stat(socketPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

// The outcome of a connection by a child that has become nobody.
enum class AsNobody { Welcomed, RefusedByMode, RefusedByService, Other };

// Forks a child that drops to nobody with primary group gid and the supplementary groups, then
// connects to path and greets; stopped by its process id if it has not ended in time.
AsNobody connectAsNobody(const std::string &path, gid_t gid, std::vector<gid_t> groups)
{
    // Looked up before the fork, as the greeting is encoded before it: in a process with threads
    // the child may call only async-signal-safe functions, and neither a look-up nor an allocation
    // is one.
    const passwd *nobody = ::getpwnam("nobody");
    if (!nobody)
        return AsNobody::Other;
    const uid_t uid = nobody->pw_uid;
    const ByteArray hello = lend::encode(lend::Hello {});
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const pid_t pid = ::fork();
    // The groups go first and the user last, because setuid gives up the right to change the
    // others. The child leaves through _exit, so no exit handler or destructor of the test program
    // runs in it. Its code tells the outcome, and codes from 10 up mean that something else went
    // wrong.
    if (pid == 0) {
        // Only what may run in the child of a process with threads.
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0
            || ::setuid(uid) != 0)
            ::_exit(10);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // EACCES means that the mode of the socket or of a folder kept the child out before the
        // service saw it.
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
            ::_exit(errno == EACCES ? 1 : 11);
        // A refused peer may find the connection closed before it greets.
        (void)::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
        // In a refusal two length bytes, the type and four id bytes come first, so the reason is
        // answer[7] and eight bytes are needed to read it.
        std::uint8_t answer[512];
        std::size_t got = 0;
        for (;;) {
            pollfd p {fd, POLLIN, 0};
            if (::poll(&p, 1, tkv::test::PatienceMs) <= 0)
                ::_exit(13);
            // A stream may bring a message in pieces, so the bytes are gathered. A reset counts as
            // the end just like a close, and what came before it is kept.
            const ssize_t n = ::read(fd, answer + got, sizeof answer - got);
            if (n <= 0)
                break;
            got += std::size_t(n);
            // Type Welcome after the length: welcomed at once.
            if (got >= 3 && answer[2] == 2)
                ::_exit(0);
        }
        // A refusal (type 11) of reason NotPermitted (2), then the end of the connection.
        ::_exit(got >= 8 && answer[2] == 11 && answer[7] == 2 ? 2 : 14);
    }
    if (pid < 0)
        return AsNobody::Other;
    int status = 0;
    // WNOHANG lets the wait have an end: waitpid gives 0 while the child runs. After the kill the
    // blocking waitpid collects the child, so no zombie is left.
    if (!waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return AsNobody::Other;
    }
    // A child ended by a signal has no exit code; -1 sends it to default, like the codes from 10
    // up.
    switch (WIFEXITED(status) ? WEXITSTATUS(status) : -1) {
    case 0:
        return AsNobody::Welcomed;
    case 1:
        return AsNobody::RefusedByMode;
    case 2:
        return AsNobody::RefusedByService;
    default:
        return AsNobody::Other;
    }
}

TEST_F(LendServerTest, PeersBeyondTheOwnerRootAndTheSocketsGroupAreRefusedAndLogged)
{
    // Root is needed to change the child's user and groups and to give the socket a group the test
    // may not be in.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to connect as another user";
    const passwd *nobody = ::getpwnam("nobody");
    if (!nobody)
        GTEST_SKIP() << "no user nobody";
    // Folders that nobody may pass through, and a group of the socket's that nobody is not in.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    // Made here with 0755, because the server keeps a folder it finds; its own 0750 would stop
    // nobody at the folder, and the socket's mode would not be tested.
    ASSERT_EQ(::mkdir(dir.file("run").c_str(), 0755), 0);
    const gid_t devices = 4242;
    // Must differ from devices, or nobody would be in the socket's group from the start.
    const gid_t others = nobody->pw_gid == devices ? 4243 : nobody->pw_gid;
    LendServerSettings s = settings();
    s.group = devices;
    s.logEveryMs = 3'600'000;
    start(s);
    struct stat st
    {
    };
    ASSERT_EQ(::stat(socketPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, devices);

    // The socket's mode keeps nobody out already.
    EXPECT_EQ(connectAsNobody(socketPath(), others, {}), AsNobody::RefusedByMode);
    // A member of the group, by its primary group or a supplementary one, is served.
    EXPECT_EQ(connectAsNobody(socketPath(), devices, {}), AsNobody::Welcomed);
    // The primary group is not the socket's here, so the service has to look at the peer's
    // supplementary groups as well.
    EXPECT_EQ(connectAsNobody(socketPath(), others, {others, devices}), AsNobody::Welcomed);
    // With the socket open to all, the service still refuses nobody, and says so once in a while.
    ASSERT_EQ(::chmod(socketPath().c_str(), 0666), 0);
    // Three refusals within the hour set by logEveryMs: the first is logged at once, and the other
    // two share the line written when the server goes, the third named and the second counted as 1
    // more.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(connectAsNobody(socketPath(), others, {}), AsNobody::RefusedByService);
    EXPECT_TRUE(waitUntil([&] { return server->status().peersRefused == 3; }));
    EXPECT_EQ(logLinesWith("refused a peer"), 1u);
    server.reset();
    const std::vector<std::string> lines = log();
    ASSERT_EQ(logLinesWith("refused a peer"), 2u);
    EXPECT_NE(lines.back().find("uid " + std::to_string(nobody->pw_uid)), std::string::npos)
        << lines.back();
    EXPECT_NE(lines.back().find("(and 1 more like it)"), std::string::npos) << lines.back();
}

} // namespace
