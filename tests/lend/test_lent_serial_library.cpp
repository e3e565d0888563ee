// The command line's side of the line lent, against the service's server in process and a
// lender whose line holds a virtual module: which -p a service holds, and the serial library of
// a lent port under a read loop of the kind the command line's link runs (write, then
// sio_readwait until the reply is whole or the time-out), with the service's line, its
// refusals, a cancelled transaction's late bytes, a busy line and a service that goes away.

#include "Deadline.h"
#include "FakeLender.h"
#include "LendServer.h"
#include "LentSerialLibrary.h"
#include "NamedRow.h"
#include "RtuFrame.h"
#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

namespace lend = tkv::lend;
using tkv::lend::LentSerialLibrary;
using tkv::service::LendServer;
using tkv::service::LendServerSettings;
using tkv::test::FakeLender;
using tkv::test::NamedRow;

constexpr int Port = 3;
constexpr int Mode8N1 = SerialMode::Bits8 | SerialMode::ParityNone | SerialMode::Stop1;
const ByteArray ReadTemperature = tkv::rtu::readHoldingRequest(1, 0, 1);
const ByteArray ReadUpdateTime = tkv::rtu::readHoldingRequest(1, 2, 1);

ByteArray moduleReply(const ByteArray &request)
{
    tkv::sim::ModuleModel module(tkv::sim::ModuleSettings(), 1);
    return *module.handleFrame(request, tkv::sim::ObservedLine {}).reply;
}

ByteArray cat(ByteArray a, const ByteArray &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What a link does for one transaction: discards what waits, writes, then reads until want
// bytes have come or timeoutMs has passed since the write returned.
struct Exchange
{
    int written = 0;
    ByteArray received;
    bool failed = false; // a read failed
};

Exchange exchange(SerialLibrary &library, const ByteArray &request, std::size_t want,
                  int timeoutMs = tkv::test::PatienceMs)
{
    Exchange e;
    unsigned char buf[256];
    while (library.sio_read(Port, buf, sizeof buf) > 0) { }
    e.written = library.sio_write(Port, request.data(), int(request.size()));
    if (e.written != int(request.size()))
        return e;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (e.received.size() < want) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            break;
        const int n = library.sio_readwait(Port, buf, sizeof buf, int(left));
        if (n < 0) {
            e.failed = true;
            break;
        }
        e.received.insert(e.received.end(), buf, buf + n);
    }
    return e;
}

std::string realPath(const std::string &path)
{
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? buffer : path;
}

class LentSerialLibraryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.valid());
        const int fd = ::open(device().c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
        ASSERT_EQ(::symlink(device().c_str(), dir.file("by-id").c_str()), 0);
        lend::HeldPort network = FakeLender::port("net", "rfc2217://127.0.0.1:7001");
        network.network = true;
        lender.setPorts({FakeLender::port("bus1", realPath(device())), network});
        startServer();
    }

    void startServer()
    {
        LendServerSettings s;
        s.socketPath = socketPath();
        server = std::make_unique<LendServer>(lender, s);
        ASSERT_EQ(server->start().toStdString(), "");
    }

    std::string device() const { return dir.file("ttyLENT0"); }
    std::string socketPath() const { return dir.file("run/tkv40d.sock"); }

    std::unique_ptr<LentSerialLibrary> library(LentSerialLibrary::Options options = {})
    {
        lend::LentPort lent = lend::findLentPort(dir.file("by-id"), {socketPath()});
        EXPECT_TRUE(lent) << lent.problem;
        options.portNumber = Port;
        return std::make_unique<LentSerialLibrary>(std::move(lent), std::move(options));
    }
    std::unique_ptr<LentSerialLibrary> opened(LentSerialLibrary::Options options = {})
    {
        auto l = library(std::move(options));
        EXPECT_EQ(l->sio_open(Port), 0) << l->refusal();
        EXPECT_EQ(l->sio_setline(Port, 9600, Mode8N1), 0) << l->refusal();
        return l;
    }

    tkv::test::ScratchDir dir {"tkv40-lent"};
    FakeLender lender;
    std::unique_ptr<LendServer> server;
};

struct Entry : NamedRow
{
    // The -p as the port table gives it: a name in the scratch folder (for "@NAME"), or itself.
    std::string entry;
    const char *port; // the held port it names, or null
};

class LentPortLookup
    : public LentSerialLibraryTest
    , public ::testing::WithParamInterface<Entry>
{
};

TEST_P(LentPortLookup, FindsTheServicesPortByItsDeviceOrAddress)
{
    const Entry &row = GetParam();
    const std::string entry = row.entry[0] == '@' ? dir.file(row.entry.substr(1)) : row.entry;
    // The user's service's socket first, absent here, then the one that serves.
    lend::LentPort lent = lend::findLentPort(entry, {dir.file("none/tkv40d.sock"), socketPath()});
    EXPECT_EQ(lent.problem, "");
    ASSERT_EQ(bool(lent), row.port != nullptr);
    if (row.port) {
        EXPECT_EQ(lent.port.name, row.port);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lend, LentPortLookup,
    ::testing::Values(Entry {"TheDevice", "@ttyLENT0", "bus1"},
                      Entry {"ALinkToTheDevice", "@by-id", "bus1"},
                      Entry {"ThePathWithDots", "@run/../ttyLENT0", "bus1"},
                      Entry {"AnotherDevice", "@ttyLENT1", nullptr},
                      Entry {"TheAddress", "rfc2217://127.0.0.1:7001", "net"},
                      Entry {"TheAddressInCapitals", "RFC2217://127.0.0.1:7001", "net"},
                      Entry {"AnotherKindAtTheAddress", "tcp://127.0.0.1:7001", nullptr},
                      Entry {"AnotherPortAtTheHost", "rfc2217://127.0.0.1:7002", nullptr}),
    testing::PrintToStringParamName());

TEST_F(LentSerialLibraryTest, AServiceThatCannotBeAskedIsNamedNoServiceIsNot)
{
    EXPECT_EQ(lend::findLentPort(device(), {dir.file("none/tkv40d.sock")}).problem, "");
    // A socket whose listener closes each connection at once.
    const std::string mute = dir.file("mute.sock");
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, mute.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    std::thread closer([fd] {
        for (int i = 0; i < 2; ++i)
            ::close(::accept(fd, nullptr, nullptr));
    });
    const lend::LentPort alone = lend::findLentPort(device(), {mute});
    EXPECT_FALSE(alone);
    EXPECT_NE(alone.problem.find("closed the connection"), std::string::npos) << alone.problem;
    // The next service answers; what the first did is no matter then.
    lend::LentPort lent = lend::findLentPort(device(), {mute, socketPath()});
    closer.join();
    ::close(fd);
    ASSERT_TRUE(lent);
    EXPECT_EQ(lent.port.name, "bus1");
    EXPECT_EQ(lend::findLentPort(dir.file("ttyLENT1"), {socketPath()}).problem, "");
}

TEST_F(LentSerialLibraryTest, AReadLoopGetsTheModulesRepliesAsTheLineGaveThem)
{
    lender.setLine(FakeLender::Line::Echo);
    std::unique_ptr<LentSerialLibrary> l = opened();
    EXPECT_EQ(l->heldPort().name, "bus1");
    EXPECT_EQ(l->sio_getbaud(Port), 9600);
    for (const ByteArray &request : {ReadTemperature, tkv::rtu::writeSingleRequest(1, 4, 3)}) {
        const ByteArray expected = cat(request, moduleReply(request));
        const Exchange e = exchange(*l, request, expected.size());
        EXPECT_EQ(e.written, int(request.size()));
        EXPECT_EQ(GetHEXString(e.received), GetHEXString(expected));
        EXPECT_EQ(
            tkv::rtu::judgeReply(
                request,
                ByteArray(e.received.begin() + std::ptrdiff_t(request.size()), e.received.end())),
            tkv::rtu::Verdict::Ok);
    }
    EXPECT_FALSE(l->hungUp(Port));
    // The reply wait the caller gives is the service's.
    ASSERT_TRUE(lender.waitForSeen(2));
    EXPECT_EQ(lender.seen()[0].transaction.waitMs, LentSerialLibrary::DefaultReplyWaitMs);
}

TEST_F(LentSerialLibraryTest, TheLineIsTheServicesAndNoOther)
{
    LentSerialLibrary::Options options;
    options.replyWaitMs = [](const ByteArray &request) { return int(100 + request.size()); };
    std::unique_ptr<LentSerialLibrary> l = opened(options);
    EXPECT_EQ(l->sio_setline(Port, 19200, Mode8N1), LentSerialLibrary::NotSupported);
    EXPECT_NE(l->refusal().find("9600 8N1 only, not 19200 8N1"), std::string::npos) << l->refusal();
    EXPECT_EQ(l->sio_setline(Port, 9600, SerialMode::Bits8 | SerialMode::Stop1_5),
              LentSerialLibrary::NotSupported);
    EXPECT_EQ(l->sio_flowctrl(Port, SerialFlow::Hardware), LentSerialLibrary::NotSupported);
    EXPECT_EQ(l->sio_open(Port + 1), LentSerialLibrary::NoDevice);
    EXPECT_EQ(l->sio_open(Port), LentSerialLibrary::InUse);
    // The line asked for last was refused; the port's own line still serves.
    const Exchange e = exchange(*l, ReadTemperature, moduleReply(ReadTemperature).size());
    EXPECT_EQ(e.received, moduleReply(ReadTemperature));
    ASSERT_TRUE(lender.waitForSeen(1));
    EXPECT_EQ(lender.seen()[0].transaction.waitMs, int(100 + ReadTemperature.size()));
}

TEST_F(LentSerialLibraryTest, ALineChangeTheSectionDoesNotAllowIsARefusedWrite)
{
    std::unique_ptr<LentSerialLibrary> l = opened();
    const ByteArray station = tkv::rtu::writeSingleRequest(1, 1, 7);
    EXPECT_EQ(l->sio_write(Port, station.data(), int(station.size())),
              LentSerialLibrary::ServiceRefused);
    EXPECT_NE(l->refusal().find("station"), std::string::npos) << l->refusal();
    EXPECT_NE(l->refusal().find("allow_line_changes"), std::string::npos) << l->refusal();
    EXPECT_FALSE(l->hungUp(Port));
    const Exchange e = exchange(*l, ReadTemperature, moduleReply(ReadTemperature).size());
    EXPECT_EQ(e.received, moduleReply(ReadTemperature));
    ASSERT_TRUE(lender.waitForSeen(1));
    EXPECT_EQ(lender.seen().size(), 1u);
}

TEST_F(LentSerialLibraryTest, BytesOfAnEarlierTransactionNeverReachTheNext)
{
    // The first reply is followed by noise on the line until its transaction is let go.
    lender.setLine(FakeLender::Line::Noise);
    std::unique_ptr<LentSerialLibrary> l = opened();
    const Exchange first = exchange(*l, ReadTemperature, moduleReply(ReadTemperature).size());
    EXPECT_EQ(first.received, moduleReply(ReadTemperature));
    lender.setLine(FakeLender::Line::Module);
    // Some noise comes after the reply, as a line's would.
    unsigned char byte = 0;
    ASSERT_EQ(l->sio_readwait(Port, &byte, 1, tkv::test::PatienceMs), 1);
    EXPECT_EQ(byte, 0xFF);
    const Exchange second = exchange(*l, ReadUpdateTime, moduleReply(ReadUpdateTime).size());
    EXPECT_EQ(GetHEXString(second.received), GetHEXString(moduleReply(ReadUpdateTime)));
    ASSERT_TRUE(lender.waitForSeen(2));
    EXPECT_TRUE(lender.seen()[0].abandoned);
    // Nothing of either follows.
    EXPECT_EQ(l->sio_read(Port, &byte, 1), 0);
}

TEST_F(LentSerialLibraryTest, AWriteWaitsForItsTurnOnTheLineUpToTheQueueWait)
{
    LentSerialLibrary::Options options;
    options.queueWaitMs = 300;
    std::unique_ptr<LentSerialLibrary> l = opened(options);
    lender.hold(true);
    EXPECT_EQ(l->sio_write(Port, ReadTemperature.data(), int(ReadTemperature.size())), 0);
    EXPECT_NE(l->refusal().find("was not free within 300 ms"), std::string::npos) << l->refusal();
    lender.hold(false);
    // The request given up runs when the line is free; its reply is not the next one's.
    const Exchange e = exchange(*l, ReadUpdateTime, moduleReply(ReadUpdateTime).size());
    EXPECT_EQ(GetHEXString(e.received), GetHEXString(moduleReply(ReadUpdateTime)));
    ASSERT_TRUE(lender.waitForSeen(2));
    EXPECT_EQ(lender.seen()[0].transaction.frame, ReadTemperature);
}

TEST_F(LentSerialLibraryTest, AServiceThatGoesAwayIsAPortThatHungUp)
{
    lender.setLine(FakeLender::Line::Silent);
    std::unique_ptr<LentSerialLibrary> l = opened();
    ASSERT_EQ(l->sio_write(Port, ReadTemperature.data(), int(ReadTemperature.size())),
              int(ReadTemperature.size()));
    // The service stops, before or while the read waits for a reply that does not come.
    std::thread stopper([&] { server.reset(); });
    unsigned char buf[16];
    int n = 0;
    EXPECT_TRUE(tkv::test::waitUntil([&] {
        n = l->sio_readwait(Port, buf, sizeof buf, 100);
        return n != 0;
    }));
    stopper.join();
    EXPECT_LT(n, 0);
    EXPECT_TRUE(l->hungUp(Port));
    EXPECT_LT(l->sio_write(Port, ReadTemperature.data(), int(ReadTemperature.size())), 0);
    EXPECT_LT(l->sio_read(Port, buf, sizeof buf), 0);
    // Closed, it opens again only where a service holds it.
    EXPECT_EQ(l->sio_close(Port), 0);
    EXPECT_FALSE(l->hungUp(Port));
    EXPECT_EQ(l->sio_open(Port), LentSerialLibrary::NoDevice);
    EXPECT_NE(l->refusal().find("no service listens"), std::string::npos) << l->refusal();
    lender.setLine(FakeLender::Line::Module);
    startServer();
    ASSERT_EQ(l->sio_open(Port), 0) << l->refusal();
    EXPECT_EQ(exchange(*l, ReadTemperature, moduleReply(ReadTemperature).size()).received,
              moduleReply(ReadTemperature));
}

TEST_F(LentSerialLibraryTest, EachOpenAsksWhetherThePortIsStillTheServices)
{
    std::unique_ptr<LentSerialLibrary> l = opened();
    ASSERT_EQ(l->sio_close(Port), 0);
    // Configured anew: the port at another line.
    lend::HeldPort moved = FakeLender::port("bus1", realPath(device()));
    moved.line.baud = 19200;
    lender.setPorts({moved});
    ASSERT_EQ(l->sio_open(Port), 0) << l->refusal();
    EXPECT_EQ(l->heldPort().line.baud, 19200u);
    EXPECT_EQ(l->sio_setline(Port, 19200, Mode8N1), 0);
    ASSERT_EQ(l->sio_close(Port), 0);
    // Then no longer the service's.
    lender.setPorts({});
    EXPECT_EQ(l->sio_open(Port), LentSerialLibrary::NoDevice);
    EXPECT_NE(l->refusal().find("holds no port bus1"), std::string::npos) << l->refusal();
}

} // namespace
