// The console's link without a window: what exists before the load and after the unload, and
// the order of its events for a request, a reply and a scan, on the scripted serial library in
// virtual time.

#include "Catalogue.h"
#include "ConsoleLink.h"
#include "FakeSerialLibrary.h"
#include "Frames.h"
#include "Recorders.h"
#include "RegisterMap.h"
#include "VirtualClock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

ByteArray hex(const char *text)
{
    return GetByteArrForHexString(text, " ");
}

// Records the link's events as one list of lines, in the order they were raised.
struct EventLog
{
    // Puts four separate events into one list, so that a test can check their order against each
    // other. The handlers hold this object's address, so it must stay where it was made while the
    // link can still raise events.
    explicit EventLog(ConsoleLink &link)
        : m_link(link)
    {
        m_connections.push_back(
            link.ReplyAccepted.connect([this](std::int32_t kind, const ByteArray &bytes) {
                events.push_back("reply " + std::to_string(kind) + ": " + GetHEXString(bytes));
            }));
        m_connections.push_back(link.LogLine.connect(
            [this](const QString &line) { events.push_back("log " + line.toStdString()); }));
        m_connections.push_back(link.DeviceFound.connect([this](std::int32_t port,
                                                                std::int32_t rate) {
            events.push_back("found COM" + std::to_string(port) + " at " + std::to_string(rate));
        }));
        m_connections.push_back(link.ScanFinished.connect([this] {
            // Asks for the scan object at the moment of the event, so the line shows whether it
            // was already gone when listeners were told, not just some time later.
            events.push_back(std::string("finished, engine ")
                             + (m_link.oAC() ? "kept" : "released"));
        }));
    }

    std::vector<std::string> events;

private:
    // The link must outlive the log. In the tests the link belongs to the fixture and the log is
    // local to the test body, so the log goes first.
    ConsoleLink &m_link;
    std::vector<tkv::Connection> m_connections;
};

class ConsoleLinkTest : public testing::Test
{
protected:
    // The order of the members matters: the link is built from the three above it and the library
    // from the clock. Destruction runs the other way, so the link goes while they still exist.
    tkv::VirtualClock clock;
    FakeSerialLibrary library {clock};
    RecordingMessageBox messageBox;
    ConsoleLink link {library, clock, messageBox};
};

TEST_F(ConsoleLinkTest, MakesNothingBeforeTheLoadAndReleasesAllAtTheUnload)
{
    library.addPort(1);
    EventLog log(link);
    EXPECT_FALSE(link.oComm());
    EXPECT_FALSE(link.oAC());
    EXPECT_FALSE(link.AllowMonitor());
    EXPECT_EQ(link.Timer1().Interval(), ConsoleLink::ReplyWaitMs);
    EXPECT_FALSE(link.Timer1().Enabled());
    // Before the load both calls must return without a message, an event or a write.
    link.SendCommand(QStringLiteral("01 03 00 00 00 01"));
    link.startScan(hex("00 03 00 00 00 05"));
    EXPECT_TRUE(messageBox.shown.empty()) << "no port object: not even the closed-port message";
    EXPECT_TRUE(log.events.empty());

    link.load();
    ASSERT_TRUE(link.oComm());
    EXPECT_TRUE(link.oAC()) << "the scan object is made at the load, as the window does";
    EXPECT_TRUE(link.AllowMonitor());
    ASSERT_EQ(link.oComm()->OpenComm(1, 9600, 0, 0), 0);
    EXPECT_TRUE(library.isOpen(1));
    EXPECT_TRUE(link.timerPCComm().Enabled()) << "the poll was handed to the port object";

    link.unload();
    EXPECT_FALSE(library.isOpen(1));
    EXPECT_FALSE(link.oComm());
    EXPECT_FALSE(link.oAC());
    EXPECT_FALSE(link.timerPCComm().Enabled());
    // After the unload a send and a second unload must do nothing. The empty list of writes at the
    // end covers the whole test, so neither send put bytes on the port.
    link.SendCommand(QStringLiteral("01 03 00 00 00 01"));
    link.unload();
    EXPECT_TRUE(log.events.empty());
    EXPECT_TRUE(library.writes(1).empty());
}

TEST_F(ConsoleLinkTest, AcceptedReplyIsRaisedBeforeItsLogLineAndADamagedOneRaisesNothing)
{
    library.addPort(1);
    link.load();
    ASSERT_EQ(link.oComm()->OpenComm(1, 9600, 0, 0), 0);
    EventLog log(link);

    // The kind is set before the send because it is handed on with the accepted reply, where it
    // shows up as "reply 2".
    link.ReqKind() = 2;
    // The request is given without its checksum. The expected log line has it, so the link must
    // add it before logging.
    link.SendCommand(QStringLiteral("00 03 00 00 00 01"));
    const ByteArray reply = tkv::test::withCrc(hex("00 03 02 00 FA"));
    library.arrive(1, 10, reply);
    // Nothing happens until virtual time moves. This one step has to cover the 10 ms until the
    // reply arrives and the wait of the reply timer.
    clock.advance(1000);

    const std::string replyHex = GetHEXString(reply);
    EXPECT_EQ(log.events,
              (std::vector<std::string> {
                  "log 发送: \r\n" + GetHEXString(tkv::test::withCrc(hex("00 03 00 00 00 01"))),
                  "reply 2: " + replyHex, "log 接收: \r\n" + replyHex}));

    log.events.clear();
    ByteArray damaged = reply;
    // One flipped bit in the last byte is enough to make the checksum wrong.
    damaged.back() ^= 0x01;
    library.arrive(1, 10, damaged);
    clock.advance(1000);
    EXPECT_TRUE(log.events.empty());
}

TEST_F(ConsoleLinkTest, ScanReportsTheDeviceAfterItsReplyLineAndFinishesWithTheEngineReleased)
{
    // Port 1 is missing; the module on port 2 answers the probe at the first trial rate.
    library.addPort(2);
    // Answers writes to port 2 only. The probe asks for five registers of two bytes each, hence
    // the byte count 0A, ten, in the reply.
    library.setResponder([this](int port, const ByteArray &) {
        if (port == 2)
            library.arrive(2, 10,
                           tkv::test::withCrc(hex("00 03 0A 00 FA 00 01 00 02 00 03 00 04")));
    });
    link.load();
    EventLog log(link);

    link.startScan(hex("00 03 00 00 00 05"));
    EXPECT_EQ(link.ReqKind(), RegisterMap::Kind::TakesNoReplies);
    EXPECT_TRUE(link.scanRunning());
    ASSERT_TRUE(link.oAC());
    // Stops as soon as the scan object is gone, and after 10 s of virtual time at the latest, so a
    // scan that never ends fails the checks below instead of hanging the test.
    for (int i = 0; i < 100 && link.oAC(); ++i)
        clock.advance(100);

    // Needed before the indexing: with fewer than five events the unsigned n - 5 would wrap
    // around. Counting from the end leaves open what is logged earlier in the scan.
    ASSERT_GE(log.events.size(), 5u);
    const std::size_t n = log.events.size();
    const std::string rate = std::to_string(tkv::catalogue::scanTrialRates().front());
    EXPECT_EQ(log.events[n - 5].rfind("log 收到: ", 0), 0u) << log.events[n - 5];
    EXPECT_EQ(log.events[n - 4], "found COM2 at " + rate);
    EXPECT_EQ(log.events[n - 3], "log 完成检测: COM-2, 波特率 = " + rate + ", 通讯正常");
    EXPECT_EQ(log.events[n - 2], "log 检测完成!");
    EXPECT_EQ(log.events[n - 1], "finished, engine released");
    EXPECT_FALSE(link.oAC());
    EXPECT_FALSE(link.scanRunning());
}

// When a request stops being pending, in 10 ms steps from its write: the step of the reply
// timer's tick (ReplyTaken), or PendingLimitMs after the write when no tick comes.
class PendingRequest : public ConsoleLinkTest
{
protected:
    // Loads the link but opens no port, since one test needs it closed. The connection is kept in
    // a member so that ticks are counted throughout the test.
    void SetUp() override
    {
        library.addPort(1);
        link.load();
        m_taken = link.ReplyTaken.connect([this] { ++taken; });
        link.ReqKind() = RegisterMap::Kind::Temperature;
    }

    // Sends a read and returns the milliseconds after which it no longer was pending, checking
    // on the way that the end of pending and a tick come together; -1 past 3 s.
    int pendingFor()
    {
        const int before = taken;
        link.SendCommand(QStringLiteral("00 03 00 00 00 01"));
        // Looks before it moves the clock, so the result is the time since the write in multiples
        // of 10, and 0 if the request never was pending.
        for (int ms = 0; ms <= 3000; ms += 10) {
            if (!link.requestPending()) {
                // True only if a tick came since the send. As the check below fails on a tick with
                // the request still pending, that tick must belong to the last step.
                endedByTick = taken > before;
                return ms;
            }
            EXPECT_EQ(taken, before) << "a tick took the reply, and the request is still pending";
            clock.advance(10);
        }
        return -1;
    }

    int taken = 0;
    bool endedByTick = false;

private:
    tkv::Connection m_taken;
};

TEST_F(PendingRequest, NothingIsPendingWhenThePortIsClosed)
{
    // With the port object made but the port closed, the user gets one message, unlike before the
    // load, when there is none.
    link.SendCommand(QStringLiteral("00 03 00 00 00 01"));
    EXPECT_EQ(messageBox.shown.size(), 1u);
    EXPECT_FALSE(link.requestPending());
}

TEST_F(PendingRequest, EndsAtTheTickThatTakesTheReply)
{
    ASSERT_EQ(link.oComm()->OpenComm(1, 9600, 0, 0), 0);
    int accepted = 0;
    const tkv::Connection counting
        = link.ReplyAccepted.connect([&accepted](std::int32_t, const ByteArray &) { ++accepted; });
    library.setResponder([this](int port, const ByteArray &) {
        library.arrive(port, 10, tkv::test::withCrc(hex("00 03 02 00 FA")));
    });
    const int ms = pendingFor();
    // The two bounds show that the timer's tick ended the request: later than the reply wait, but
    // before the limit would have done it.
    EXPECT_GT(ms, ConsoleLink::ReplyWaitMs);
    EXPECT_LT(ms, int(ConsoleLink::PendingLimitMs));
    EXPECT_TRUE(endedByTick);
    EXPECT_EQ(accepted, 1);

    // A damaged reply is taken by the tick all the same, and ends the request there.
    library.setResponder([this](int port, const ByteArray &) {
        library.arrive(port, 10, hex("00 03 02 00 FA 00 00"));
    });
    EXPECT_LT(pendingFor(), int(ConsoleLink::PendingLimitMs));
    EXPECT_TRUE(endedByTick);
    // Still 1 from the first reply: the damaged one ended the request without being accepted.
    EXPECT_EQ(accepted, 1);
}

TEST_F(PendingRequest, EndsAfterTheLimitWithoutAReply)
{
    ASSERT_EQ(link.oComm()->OpenComm(1, 9600, 0, 0), 0);
    // Exact equality works only while the limit is a multiple of 10 and at most 3000, the steps
    // and the range of pendingFor.
    EXPECT_EQ(pendingFor(), int(ConsoleLink::PendingLimitMs));
    EXPECT_FALSE(endedByTick);
}

TEST(PendingRequestAtTheWrap, EndsAfterTheLimitAcrossTheWrapOfTheTickCount)
{
    // The count starts at 0xFFFFFE0B, 501 ms before it returns to 0. Elapsed time taken by
    // unsigned subtraction stays right across that point: 0 - 0xFFFFFE0B is 501. Comparing against
    // a precomputed end time would not.
    tkv::VirtualClock clock(0xFFFFFFFFu - 500);
    FakeSerialLibrary library {clock};
    RecordingMessageBox messageBox;
    ConsoleLink link {library, clock, messageBox};
    library.addPort(1);
    link.load();
    ASSERT_EQ(link.oComm()->OpenComm(1, 9600, 0, 0), 0);
    link.SendCommand(QStringLiteral("00 03 00 00 00 01"));
    // Goes to 10 ms before the limit, where the count stands at the limit minus 511. The request
    // must still be pending here and end with the next 10 ms, so the limit is neither cut short
    // nor stretched by the wrap.
    clock.advance(ConsoleLink::PendingLimitMs - 10);
    ASSERT_LT(clock.tickCount(), 1000u) << "the tick count wrapped";
    EXPECT_TRUE(link.requestPending());
    clock.advance(10);
    EXPECT_FALSE(link.requestPending());
}

} // namespace
