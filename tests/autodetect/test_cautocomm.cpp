// The scan engine on the scripted serial library and a real port object, in virtual time: the
// order and timing of its events, the waits, the refused rate, replies, and listeners that
// release the engine from within its events.

#include "FakeSerialLibrary.h"
#include "Frames.h"
#include "NamedRow.h"
#include "Timer.h"
#include "VirtualClock.h"
#include "cAutoComm.h"
#include "cComm.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using tkv::test::withCrc;

// The broadcast read of registers 0 to 4, as the auto-find command sends it.
ByteArray probe()
{
    return withCrc(GetByteArrForHexString("00 03 00 00 00 05", " "));
}

// A module's answer to the probe: five registers, 15 bytes.
ByteArray moduleReply()
{
    return withCrc({0x00, 0x03, 0x0A, 0x00, 0xFA, 0x00, 0x01, 0x00, 0x0A, 0x00, 0x05, 0x00, 0x00});
}

std::string at(std::uint64_t t, const std::string &what)
{
    return "t=" + std::to_string(t) + " " + what;
}

std::string start(std::uint64_t t, int port, int rate)
{
    return at(t, "StartDetect(" + std::to_string(port) + "," + std::to_string(rate) + ")");
}

std::string end(std::uint64_t t, int port, int rate, bool ok)
{
    return at(t,
              "EndDetect(" + std::to_string(port) + "," + std::to_string(rate) + ","
                  + (ok ? "true" : "false") + ")");
}

std::string recv(std::uint64_t t, const ByteArray &bytes)
{
    return at(t, "RecvData(" + GetHEXString(bytes) + ")");
}

std::string allOk(std::uint64_t t)
{
    return at(t, "AllOK");
}

// The owner's side: the port object on its poll timer and the reply timer it lends, with the
// owner's own tick handler attached first (it only disables the timer while a scan runs), and a
// listener that writes every event of the engine into log with its virtual time.
struct Rig
{
    Rig()
    {
        comm.InitObject(pollTimer);
        ownerTick = timer1.Tick.connect([this] { timer1.setEnabled(false); });
        ownerFrameEnd = comm.OnComm.connect([this] { frameEnds.push_back(clock.elapsed()); });
        engine = std::make_unique<cAutoComm>(clock);
        listen();
    }

    void listen()
    {
        cAutoComm &e = *engine;
        connections.push_back(e.StartDetect.connect([this](std::int32_t port, std::int32_t rate) {
            log.push_back(start(clock.elapsed(), port, rate));
            if (onStartDetect)
                onStartDetect();
        }));
        connections.push_back(
            e.EndDetect.connect([this](std::int32_t port, std::int32_t rate, bool ok) {
                log.push_back(end(clock.elapsed(), port, rate, ok));
                if (onEndDetect)
                    onEndDetect();
            }));
        connections.push_back(e.RecvData.connect([this](ByteArray &data, bool &isContinue) {
            log.push_back(recv(clock.elapsed(), data));
            // The port is closed before the listener hears of the reply.
            portOpenAtRecv.push_back(comm.PortOpen());
            isContinue = continueScan;
            if (onRecvData)
                onRecvData();
        }));
        connections.push_back(e.AllOK.connect([this] {
            log.push_back(allOk(clock.elapsed()));
            if (onAllOK)
                onAllOK();
        }));
    }

    void bindAndStart()
    {
        engine->InitComm(comm, timer1, probe());
        engine->StartAutoDetect();
    }

    tkv::VirtualClock clock;
    FakeSerialLibrary library {clock};
    tkv::Timer pollTimer {clock};
    tkv::Timer timer1 {clock};
    cComm comm {library, clock};
    tkv::Connection ownerTick;
    tkv::Connection ownerFrameEnd;
    std::unique_ptr<cAutoComm> engine;
    std::vector<tkv::Connection> connections;

    std::vector<std::string> log;
    std::vector<std::uint64_t> frameEnds;
    std::vector<bool> portOpenAtRecv;
    bool continueScan = false;
    std::function<void()> onStartDetect;
    std::function<void()> onEndDetect;
    std::function<void()> onRecvData;
    std::function<void()> onAllOK;
};

// The engine's reply waits with the 8-byte probe, by trial rate.
int probeReplyWaitMs(int rate)
{
    switch (rate) {
    case 300:
        return 1400;
    case 600:
        return 800;
    case 1200:
        return 500;
    case 2400:
        return 350;
    default:
        return 300;
    }
}

const int trialRates[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600, 115200};

// The events of the trials of one port that opens at every rate of the port object and never
// answers, from the trial at fromRate on, starting at t; t is left at the next trial's start.
void appendSilentPort(std::vector<std::string> &expected, std::uint64_t &t, int port,
                      int fromRate = 300)
{
    for (int rate : trialRates) {
        if (rate < fromRate)
            continue;
        expected.push_back(start(t, port, rate));
        if (rate != 56000)
            t += std::uint64_t(probeReplyWaitMs(rate));
        expected.push_back(end(t, port, rate, false));
        t += cAutoComm::TrialGapMs;
    }
}

// The events of a port that does not open: one trial at 300, then the next port 10 ms later.
void appendAbsentPort(std::vector<std::string> &expected, std::uint64_t &t, int port)
{
    expected.push_back(start(t, port, 300));
    expected.push_back(end(t, port, 300, false));
    t += cAutoComm::TrialGapMs;
}

// ---------------------------------------------------------------------------------------------
// The reply wait.

struct WaitCase : tkv::test::NamedRow
{
    std::size_t probeBytes;
    int rate;
    int expected;
};

// The transmission part rounded half to even, at least 100, plus 100 ms frame gap and two 50 ms
// polls.
const WaitCase waitCases[] = {
    {"Probe8At300", 8, 300, 1400},
    {"Probe8At600", 8, 600, 800},
    {"Probe8At1200", 8, 1200, 500},
    {"Probe8At2400", 8, 2400, 350},
    {"Probe8At4800FloorOf100", 8, 4800, 300},
    {"Probe8At9600FloorOf100", 8, 9600, 300},
    {"Probe8At115200FloorOf100", 8, 115200, 300},
    {"Probe3At300", 3, 300, 650},
    {"Probe15At300", 15, 300, 2450},
    // 112.5 and 187.5: halves go to the even neighbour.
    {"Probe3At1200HalfDown", 3, 1200, 312},
    {"Probe5At1200HalfUp", 5, 1200, 388},
    // 9 x 10 / 1200 x 4.5 x 1000 is 337.49999999999994 in double precision in that order.
    {"Probe9At1200DoubleOrder", 9, 1200, 537},
    {"EmptyProbeFloor", 0, 9600, 300},
    {"HugeProbeCapped", std::size_t(1) << 40, 300, INT_MAX},
    {"NoRateCapped", 8, 0, INT_MAX},
};

class ReplyWait : public testing::TestWithParam<WaitCase>
{
};

TEST_P(ReplyWait, AllowsForTheFrameEnd)
{
    const WaitCase &c = GetParam();
    EXPECT_EQ(cAutoComm::ReplyWait(c.probeBytes, c.rate), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplyWait, testing::ValuesIn(waitCases),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(Probe, IsTheBroadcastReadOfFiveRegisters)
{
    EXPECT_EQ(GetHEXString(probe()), "00 03 00 00 00 05 84 18");
}

// ---------------------------------------------------------------------------------------------
// Creation and binding.

TEST(Binding, FillsTheTrialRatesAndResets)
{
    Rig rig;
    EXPECT_EQ(rig.engine->baudList(),
              (std::vector<std::int32_t> {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 56000,
                                          57600, 115200}));
    EXPECT_EQ(rig.engine->mode(), cAutoComm::Idle);

    rig.library.addPort(1);
    ASSERT_EQ(rig.comm.OpenComm(1, 9600, 0, 0), cComm::Opened);
    rig.timer1.setInterval(50);
    rig.timer1.setEnabled(true);
    rig.engine->InitComm(rig.comm, rig.timer1, probe());
    EXPECT_FALSE(rig.comm.PortOpen());
    EXPECT_FALSE(rig.timer1.Enabled());
    EXPECT_EQ(rig.timer1.Interval(), 300);
    EXPECT_EQ(rig.engine->mode(), cAutoComm::Idle);
    EXPECT_EQ(rig.engine->ComPort(), 0);
    EXPECT_EQ(rig.engine->Baudrate(), 0);
    rig.clock.advance(5000);
    EXPECT_TRUE(rig.log.empty());
}

TEST(Binding, OffersTheCodecOperations)
{
    Rig rig;
    const ByteArray bytes = rig.engine->GetByteArrForHexString("00 03 00 00 00 05", " ");
    EXPECT_EQ(bytes, (ByteArray {0, 3, 0, 0, 0, 5}));
    std::uint8_t low = 0;
    std::uint8_t high = 0;
    rig.engine->GetCRC(bytes, 6, low, high);
    EXPECT_EQ(low, 0x84);
    EXPECT_EQ(high, 0x18);
    EXPECT_TRUE(rig.engine->CheckCRC(probe(), 8));
    EXPECT_FALSE(rig.engine->CheckCRC(probe(), 7));
    EXPECT_EQ(rig.engine->GetHEXString(probe()), "00 03 00 00 00 05 84 18");
}

// ---------------------------------------------------------------------------------------------
// Scans without an answer.

TEST(Scan, FirstTrialComesAfterTheInitialInterval)
{
    Rig rig;
    rig.bindAndStart();
    EXPECT_EQ(rig.engine->mode(), cAutoComm::NextTrial);
    rig.clock.advance(299);
    EXPECT_TRUE(rig.log.empty());
    rig.clock.advance(1);
    ASSERT_FALSE(rig.log.empty());
    EXPECT_EQ(rig.log.front(), start(300, 1, 300));
}

TEST(Scan, NoPortOpensOneTrialEachThenAllOK)
{
    Rig rig;
    rig.bindAndStart();
    rig.clock.advance(10'000);

    std::vector<std::string> expected;
    std::uint64_t t = 300;
    for (int port = 1; port <= 16; ++port)
        appendAbsentPort(expected, t, port);
    expected.push_back(allOk(t));
    EXPECT_EQ(rig.log, expected);
    EXPECT_EQ(rig.engine->ComPort(), 17);
    EXPECT_EQ(rig.engine->Baudrate(), 0);
    EXPECT_FALSE(rig.timer1.Enabled());
    EXPECT_EQ(rig.timer1.Interval(), cAutoComm::TrialGapMs);
    EXPECT_EQ(rig.engine->mode(), cAutoComm::NextTrial);
    // Each port number was tried once, at 300 baud, and nothing was written.
    int opens = 0;
    for (const auto &call : rig.library.calls)
        opens += call.routine == "sio_open" ? 1 : 0;
    EXPECT_EQ(opens, 16);
}

TEST(Scan, OneEmptyPortGetsEveryRateWithItsWait)
{
    Rig rig;
    rig.library.addPort(2);
    rig.bindAndStart();
    rig.clock.advance(20'000);

    std::vector<std::string> expected;
    std::uint64_t t = 300;
    appendAbsentPort(expected, t, 1);
    appendSilentPort(expected, t, 2);
    for (int port = 3; port <= 16; ++port)
        appendAbsentPort(expected, t, port);
    expected.push_back(allOk(t));
    EXPECT_EQ(rig.log, expected);

    // The probe went out whole at each of the ten rates the port object accepts, on one stop bit
    // and no parity (line mode word 3), with the port closed again after each trial.
    const std::vector<ByteArray> writes = rig.library.writes(2);
    ASSERT_EQ(writes.size(), 10u);
    for (const ByteArray &w : writes)
        EXPECT_EQ(w, probe());
    std::vector<int> codes;
    for (const auto &call : rig.library.calls) {
        if (call.routine == "sio_ioctl" && call.port == 2) {
            codes.push_back(call.args[0]);
            EXPECT_EQ(call.args[1], 3);
        }
    }
    EXPECT_EQ(codes, (std::vector<int> {5, 6, 7, 9, 10, 12, 13, 14, 15, 16}));
    EXPECT_FALSE(rig.library.isOpen(2));
}

TEST(Scan, PortThatOpensButCannotBeSetUpCostsOneTrial)
{
    Rig rig;
    rig.library.addPort(1);
    rig.library.failWith(1, "sio_ioctl", -1);
    rig.bindAndStart();
    rig.clock.advance(320);
    EXPECT_EQ(rig.log,
              (std::vector<std::string> {start(300, 1, 300), end(300, 1, 300, false),
                                         start(310, 2, 300), end(310, 2, 300, false),
                                         start(320, 3, 300), end(320, 3, 300, false)}));
}

TEST(Scan, StartsAgainAfterTheIntervalTheTimerHas)
{
    Rig rig;
    rig.bindAndStart();
    rig.clock.advance(10'000);
    ASSERT_EQ(rig.log.back(), allOk(460));
    rig.log.clear();
    rig.engine->StartAutoDetect();
    EXPECT_EQ(rig.engine->ComPort(), 0);
    rig.clock.advance(10);
    EXPECT_EQ(rig.log,
              (std::vector<std::string> {start(10'010, 1, 300), end(10'010, 1, 300, false)}));
}

// ---------------------------------------------------------------------------------------------
// Replies.

struct ReplyCase : tkv::test::NamedRow
{
    bool continueScan;
};

class Reply : public testing::TestWithParam<ReplyCase>
{
};

// Ports 1 and 3 present; the device on port 3 answers only at 600 baud, 200 ms after the probe,
// inside the 800 ms wait.
TEST_P(Reply, DuringTheWaitOfPort3At600)
{
    Rig rig;
    rig.library.addPort(1);
    rig.library.addPort(3);
    rig.library.setResponder([&](int port, const ByteArray &written) {
        if (port == 3 && rig.library.baudRate(3) == 600 && written == probe())
            rig.library.arrive(3, 200, moduleReply());
    });
    rig.continueScan = GetParam().continueScan;
    rig.bindAndStart();
    rig.clock.advance(20'000);

    std::vector<std::string> expected;
    std::uint64_t t = 300;
    appendSilentPort(expected, t, 1);
    appendAbsentPort(expected, t, 2);
    expected.push_back(start(t, 3, 300));
    t += 1400;
    expected.push_back(end(t, 3, 300, false));
    t += 10;
    expected.push_back(start(t, 3, 600));
    // The bytes are read at the poll 200 ms after the probe; the frame end is the first poll
    // more than 100 ms after that, and the reply tick 300 ms later.
    ASSERT_EQ(rig.frameEnds.size(), 1u);
    EXPECT_EQ(rig.frameEnds[0], t + 350);
    t = rig.frameEnds[0] + 300;
    expected.push_back(recv(t, moduleReply()));
    expected.push_back(end(t, 3, 600, true));
    if (!GetParam().continueScan) {
        expected.push_back(allOk(t));
        EXPECT_EQ(rig.log, expected);
        EXPECT_FALSE(rig.timer1.Enabled());
        EXPECT_EQ(rig.timer1.Interval(), 300);
        EXPECT_EQ(rig.engine->ComPort(), 3);
        EXPECT_EQ(rig.engine->Baudrate(), 600);
    } else {
        // The next rate of the same port 10 ms later, and the scan runs to its end.
        t += 10;
        appendSilentPort(expected, t, 3, 1200);
        for (int port = 4; port <= 16; ++port)
            appendAbsentPort(expected, t, port);
        expected.push_back(allOk(t));
        EXPECT_EQ(rig.log, expected);
        EXPECT_EQ(rig.engine->ComPort(), 17);
        EXPECT_EQ(rig.engine->Baudrate(), 0);
    }
    EXPECT_EQ(rig.portOpenAtRecv, std::vector<bool> {false});
    EXPECT_FALSE(rig.comm.PortOpen());
}

INSTANTIATE_TEST_SUITE_P(Cases, Reply,
                         testing::Values(ReplyCase {"ListenerStops", false},
                                         ReplyCase {"ListenerContinues", true}),
                         [](const auto &row) { return std::string(row.param.name); });

// Two pieces of a reply more than 100 ms apart: each ends a frame, and the reply tick comes
// 300 ms after the second, with the bytes of both.
TEST(ReplyTiming, ALaterFrameEndRestartsTheSettleTime)
{
    Rig rig;
    rig.library.addPort(1);
    const ByteArray first {0x00, 0x03, 0x0A};
    const ByteArray second {0x01, 0x02};
    rig.library.setResponder([&](int port, const ByteArray &) {
        if (rig.library.baudRate(port) == 300) {
            rig.library.arrive(port, 100, first);
            rig.library.arrive(port, 350, second);
        }
    });
    rig.bindAndStart();
    rig.clock.advance(2000);

    // Probe at 300; bytes read at the polls at 400 and 650; frame ends at 550 and 800.
    EXPECT_EQ(rig.frameEnds, (std::vector<std::uint64_t> {550, 800}));
    ByteArray both = first;
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(rig.log,
              (std::vector<std::string> {start(300, 1, 300), recv(1100, both),
                                         end(1100, 1, 300, true), allOk(1100)}));
}

// Whatever ends in a frame is the answer: an echo of the probe as well.
TEST(ReplyTiming, AnEchoCountsAsAnswer)
{
    Rig rig;
    rig.library.addPort(1);
    rig.library.setResponder([&](int port, const ByteArray &written) {
        if (rig.library.baudRate(port) == 1200)
            rig.library.arrive(port, 1, written);
    });
    rig.bindAndStart();
    rig.clock.advance(5000);
    ASSERT_GE(rig.log.size(), 3u);
    EXPECT_EQ(rig.log[rig.log.size() - 3].substr(rig.log[rig.log.size() - 3].find(' ') + 1),
              "RecvData(" + GetHEXString(probe()) + ")");
    EXPECT_EQ(rig.engine->ComPort(), 1);
    EXPECT_EQ(rig.engine->Baudrate(), 1200);
}

// A frame that was being gathered when the scan began ends while the first trial tick lets
// events run (right after it closed the port). The trial goes on: it opens the port, sends the
// probe and waits its full 1400 ms; the frame end's reply tick never comes.
TEST(ReplyTiming, FrameEndWhileTheTrialLetsEventsRunIsOverwritten)
{
    Rig rig;
    rig.library.addPort(1);
    rig.engine->InitComm(rig.comm, rig.timer1, probe());
    // The owner opens the port after binding; the poll starts now, at 0.
    ASSERT_EQ(rig.comm.OpenComm(1, 9600, 0, 0), cComm::Opened);
    rig.library.arrive(1, 140, {0xAA, 0xBB});
    rig.engine->StartAutoDetect();
    // The bytes are read at the poll at 150; the poll at 300 finds 150 ms of silence. The
    // engine's tick is due at 300 too and, armed before that poll was re-armed at 250, runs
    // first: the poll runs inside it.
    rig.clock.advance(300);
    EXPECT_EQ(rig.frameEnds, std::vector<std::uint64_t> {300});
    EXPECT_EQ(rig.log, std::vector<std::string> {start(300, 1, 300)});
    EXPECT_EQ(rig.engine->mode(), cAutoComm::AwaitReply);
    EXPECT_TRUE(rig.timer1.Enabled());
    EXPECT_EQ(rig.timer1.Interval(), 1400);
    EXPECT_EQ(rig.library.writes(1).size(), 1u);

    rig.clock.advance(1400);
    EXPECT_EQ(rig.log, (std::vector<std::string> {start(300, 1, 300), end(1700, 1, 300, false)}));
}

// ---------------------------------------------------------------------------------------------
// A reply tick without a current trial.

struct StrayCase : tkv::test::NamedRow
{
    bool afterScan; // false: before the first trial
    bool continueScan;
};

class StrayFrame : public testing::TestWithParam<StrayCase>
{
};

TEST_P(StrayFrame, IsReportedWithoutARate)
{
    const StrayCase &c = GetParam();
    Rig rig;
    // Port 20 is outside the scan; the owner opens it to receive the stray frame.
    rig.library.addPort(20);
    rig.continueScan = c.continueScan;
    rig.engine->InitComm(rig.comm, rig.timer1, probe());
    std::uint64_t t0 = 0;
    if (c.afterScan) {
        rig.engine->StartAutoDetect();
        rig.clock.advance(460);
        ASSERT_EQ(rig.log.back(), allOk(460));
        ASSERT_EQ(rig.engine->ComPort(), 17);
        rig.log.clear();
        t0 = 460;
    }
    ASSERT_EQ(rig.comm.OpenComm(20, 9600, 0, 0), cComm::Opened);
    const ByteArray stray {0x12, 0x34};
    rig.library.arrive(20, 1, stray);
    // Read at the poll at +50, frame end at +200, reply tick at +500.
    rig.clock.advance(700);
    const int port = c.afterScan ? 17 : 0;
    std::vector<std::string> expected {recv(t0 + 500, stray), end(t0 + 500, port, 0, true)};
    if (!c.continueScan) {
        expected.push_back(allOk(t0 + 500));
    } else if (c.afterScan) {
        // Nothing is left to try: the scan ends at the next tick, without a trial at port 17.
        expected.push_back(allOk(t0 + 510));
    } else {
        expected.push_back(start(t0 + 510, 1, 300));
        expected.push_back(end(t0 + 510, 1, 300, false));
        expected.push_back(start(t0 + 520, 2, 300));
    }
    ASSERT_GE(rig.log.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(rig.log.begin(), rig.log.begin() + long(expected.size())),
              expected);
    // The reply tick closed the owner's port, as it closes the port of every trial.
    EXPECT_FALSE(rig.comm.PortOpen());
    if (c.afterScan) {
        EXPECT_EQ(rig.log.size(), expected.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StrayFrame,
                         testing::Values(StrayCase {"BeforeTheFirstTrial", false, false},
                                         StrayCase {"BeforeTheFirstTrialGoingOn", false, true},
                                         StrayCase {"AfterTheScan", true, false},
                                         StrayCase {"AfterTheScanGoingOn", true, true}),
                         [](const auto &row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------------------------
// A listener that releases the engine from within one of its events (AddressSanitizer reports
// any use of the released engine).

enum class Scene { NoPorts, SilentPort1, DeviceOnPort1 };

struct ReleaseCase : tkv::test::NamedRow
{
    Scene scene;
    // Which event releases the engine, and at which occurrence (1 = first).
    const char *event;
    int occurrence;
    // The log as it stands once the engine is gone.
    std::vector<std::string> expected;
};

const ByteArray deviceAnswer {0x00, 0x03, 0x02, 0x00, 0xFA};

const ReleaseCase releaseCases[] = {
    {"InStartDetect", Scene::NoPorts, "StartDetect", 1, {start(300, 1, 300)}},
    {"InEndDetectOfAPortThatDoesNotOpen",
     Scene::NoPorts,
     "EndDetect",
     1,
     {start(300, 1, 300), end(300, 1, 300, false)}},
    {"InEndDetectOfATimeOut",
     Scene::SilentPort1,
     "EndDetect",
     1,
     {start(300, 1, 300), end(1700, 1, 300, false)}},
    {"InEndDetectOfTheRefusedRate", Scene::SilentPort1, "EndDetect", 9, {}},
    {"InRecvData",
     Scene::DeviceOnPort1,
     "RecvData",
     1,
     {start(300, 1, 300), recv(800, deviceAnswer)}},
    {"InEndDetectOfAReply",
     Scene::DeviceOnPort1,
     "EndDetect",
     1,
     {start(300, 1, 300), recv(800, deviceAnswer), end(800, 1, 300, true)}},
    {"InAllOKAfterAReply",
     Scene::DeviceOnPort1,
     "AllOK",
     1,
     {start(300, 1, 300), recv(800, deviceAnswer), end(800, 1, 300, true), allOk(800)}},
    {"InAllOKPastPort16", Scene::NoPorts, "AllOK", 1, {}},
    {"InAFrameEndWhileTheTrialLetsEventsRun",
     Scene::SilentPort1,
     "OnComm",
     1,
     {start(300, 1, 300)}},
};

class Release : public testing::TestWithParam<ReleaseCase>
{
};

TEST_P(Release, FromWithinAnEvent)
{
    const ReleaseCase &c = GetParam();
    Rig rig;
    if (c.scene != Scene::NoPorts)
        rig.library.addPort(1);
    if (c.scene == Scene::DeviceOnPort1) {
        // Read at the poll 50 ms after the probe, frame end 150 ms later, reply tick at +500.
        rig.library.setResponder(
            [&](int port, const ByteArray &) { rig.library.arrive(port, 20, deviceAnswer); });
    }
    int seen = 0;
    auto releaseAt = [&](const char *event) {
        if (std::string(event) == c.event && ++seen == c.occurrence)
            rig.engine.reset();
    };
    rig.onStartDetect = [&] { releaseAt("StartDetect"); };
    rig.onEndDetect = [&] { releaseAt("EndDetect"); };
    rig.onRecvData = [&] { releaseAt("RecvData"); };
    rig.onAllOK = [&] { releaseAt("AllOK"); };
    // The owner's frame-end listener comes before the engine's.
    tkv::Connection ownerRelease = rig.comm.OnComm.connect([&] { releaseAt("OnComm"); });

    rig.engine->InitComm(rig.comm, rig.timer1, probe());
    if (c.scene == Scene::SilentPort1 && std::string(c.event) == "OnComm") {
        // As in FrameEndWhileTheTrialLetsEventsRunIsOverwritten.
        ASSERT_EQ(rig.comm.OpenComm(1, 9600, 0, 0), cComm::Opened);
        rig.library.arrive(1, 140, {0xAA});
    }
    rig.engine->StartAutoDetect();
    rig.clock.advance(30'000);

    ASSERT_EQ(rig.engine, nullptr);
    std::vector<std::string> expected = c.expected;
    if (std::string(c.name) == "InAllOKPastPort16") {
        std::uint64_t t = 300;
        for (int port = 1; port <= 16; ++port)
            appendAbsentPort(expected, t, port);
        expected.push_back(allOk(t));
    } else if (std::string(c.name) == "InEndDetectOfTheRefusedRate") {
        std::uint64_t t = 300;
        appendSilentPort(expected, t, 1);
        expected.resize(18);
    }
    EXPECT_EQ(rig.log, expected);
    // The lent objects stay usable.
    ASSERT_EQ(rig.comm.OpenComm(1, 9600, 0, 0),
              c.scene == Scene::NoPorts ? cComm::OpenFailed : cComm::Opened);
    rig.timer1.setEnabled(true);
    rig.clock.advance(1000);
    EXPECT_EQ(rig.log, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Release, testing::ValuesIn(releaseCases),
                         [](const auto &row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------------------------
// A module at its own rate on one port among others, with the pacing of a real line: the probe
// takes its wire time, the module waits for the Modbus silence (3.5 characters, 1.75 ms above
// 19200 baud) and its turnaround, and the reply's bytes arrive one by one at the rate.

constexpr int ModulePort = 4;

struct FoundCase : tkv::test::NamedRow
{
    int rate;
};

class Found : public testing::TestWithParam<FoundCase>
{
};

TEST_P(Found, AtExactlyItsPortAndRate)
{
    const int moduleRate = GetParam().rate;
    Rig rig;
    for (int port : {1, 2, ModulePort, 5})
        rig.library.addPort(port);
    rig.library.setResponder([&](int port, const ByteArray &written) {
        if (port != ModulePort || rig.library.baudRate(port) != moduleRate || written != probe())
            return;
        const double msPerChar = 10.0 * 1000.0 / moduleRate;
        const double silence = moduleRate > 19200 ? 1.75 : 3.5 * msPerChar;
        const double firstByteStart = written.size() * msPerChar + silence + 5.0;
        const ByteArray reply = moduleReply();
        for (std::size_t k = 0; k < reply.size(); ++k) {
            const double arrival = firstByteStart + double(k + 1) * msPerChar;
            rig.library.arrive(port, std::uint64_t(std::ceil(arrival)), {reply[k]});
        }
    });
    rig.bindAndStart();
    rig.clock.advance(60'000);

    ASSERT_FALSE(rig.log.empty());
    EXPECT_EQ(rig.log.back().substr(rig.log.back().find(' ') + 1), "AllOK");
    int replies = 0;
    std::string okTrial;
    for (const std::string &line : rig.log) {
        replies += line.find("RecvData(" + GetHEXString(moduleReply()) + ")") != std::string::npos;
        if (line.find(",true)") != std::string::npos)
            okTrial = line.substr(line.find(' ') + 1);
    }
    EXPECT_EQ(replies, 1);
    EXPECT_EQ(okTrial,
              "EndDetect(" + std::to_string(ModulePort) + "," + std::to_string(moduleRate)
                  + ",true)");
    EXPECT_EQ(rig.engine->ComPort(), ModulePort);
    EXPECT_EQ(rig.engine->Baudrate(), moduleRate);
    EXPECT_FALSE(rig.comm.PortOpen());
    EXPECT_FALSE(rig.timer1.Enabled());
}

INSTANTIATE_TEST_SUITE_P(Rates, Found,
                         testing::Values(FoundCase {"At300", 300}, FoundCase {"At2400", 2400},
                                         FoundCase {"At9600", 9600}, FoundCase {"At38400", 38400},
                                         FoundCase {"At57600", 57600},
                                         FoundCase {"At115200", 115200}),
                         [](const auto &row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------------------------
// Within a tick: what a listener sees of the timer, the state and the port when each event comes.
// A time-out re-arms the timer and sets NextTrial before EndDetect; a failed open raises EndDetect
// before the re-arming; a reply raises RecvData and EndDetect with the timer still disabled, the
// port closed and the decision on isContinue not yet taken.

struct TickOrderCase : tkv::test::NamedRow
{
    bool moduleOnPort1; // otherwise no port is present
    std::vector<std::string> expected;
};

const TickOrderCase tickOrderCases[] = {
    {"TimeOutThenReply",
     true,
     {"StartDetect(1,300) timer=off/300 mode=1 port=closed",
      "EndDetect(1,300,false) timer=on/10 mode=1 port=closed",
      "StartDetect(1,600) timer=off/10 mode=1 port=closed",
      "RecvData timer=off/300 mode=3 port=closed",
      "EndDetect(1,600,true) timer=off/300 mode=3 port=closed",
      "AllOK timer=off/300 mode=3 port=closed"}},
    {"FailedOpen",
     false,
     {"StartDetect(1,300) timer=off/300 mode=1 port=closed",
      "EndDetect(1,300,false) timer=off/300 mode=1 port=closed",
      "StartDetect(2,300) timer=off/10 mode=1 port=closed",
      "EndDetect(2,300,false) timer=off/10 mode=1 port=closed"}},
};

class TickOrder : public testing::TestWithParam<TickOrderCase>
{
};

TEST_P(TickOrder, ListenersSeeTheTimerAsTheTickLeftIt)
{
    const TickOrderCase &c = GetParam();
    Rig rig;
    if (c.moduleOnPort1) {
        rig.library.addPort(1);
        rig.library.setResponder([&](int port, const ByteArray &written) {
            if (port == 1 && rig.library.baudRate(1) == 600 && written == probe())
                rig.library.arrive(1, 100, moduleReply());
        });
    }
    std::vector<std::string> seen;
    auto note = [&] {
        // The event's name and arguments as the log wrote them, without the time.
        const std::string &line = rig.log.back();
        std::string what = line.substr(line.find(' ') + 1);
        if (what.rfind("RecvData", 0) == 0)
            what = "RecvData";
        seen.push_back(what + " timer=" + (rig.timer1.Enabled() ? "on/" : "off/")
                       + std::to_string(rig.timer1.Interval())
                       + " mode=" + std::to_string(int(rig.engine->mode()))
                       + " port=" + (rig.comm.PortOpen() ? "open" : "closed"));
    };
    rig.onStartDetect = note;
    rig.onEndDetect = note;
    rig.onRecvData = note;
    rig.onAllOK = note;
    rig.bindAndStart();
    // Up to the reply at 600 baud, or the first two absent ports.
    rig.clock.advance(c.moduleOnPort1 ? 5'000 : 310);
    EXPECT_EQ(seen, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, TickOrder, testing::ValuesIn(tickOrderCases),
                         [](const auto &row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------------------------
// Ports whose line settings are their device server's (raw network ports).

TEST(FixedLineSettings, OneTrialPerPortAtThePortObjectsCurrentRate)
{
    Rig rig;
    // The window last opened its port at 19200: that is the rate a raw port is tried at.
    rig.library.addPort(20);
    ASSERT_EQ(rig.comm.OpenComm(20, 19200, 0, 0), cComm::Opened);
    rig.comm.CloseComm();
    // Port 2 answers nothing, port 3 answers the probe at any rate, as a raw port would.
    for (int port : {2, 3}) {
        rig.library.addPort(port);
        rig.library.setLineSettingsFixed(port);
    }
    rig.library.setResponder([&](int port, const ByteArray &written) {
        if (port == 3 && written == probe())
            rig.library.arrive(3, 50, moduleReply());
    });
    rig.bindAndStart();
    rig.clock.advance(10'000);

    std::vector<std::string> expected;
    std::uint64_t t = cAutoComm::FirstTrialDelayMs;
    appendAbsentPort(expected, t, 1);
    expected.push_back(start(t, 2, 19200));
    t += std::uint64_t(probeReplyWaitMs(19200));
    expected.push_back(end(t, 2, 19200, false));
    t += cAutoComm::TrialGapMs;
    expected.push_back(start(t, 3, 19200));
    // The reply lands 50 ms after the probe, its frame end is seen at the poll 150 ms after
    // that, and the reply tick comes 300 ms later.
    const std::uint64_t frameEnd = rig.frameEnds.empty() ? 0 : rig.frameEnds.front();
    expected.push_back(recv(frameEnd + cAutoComm::ReplySettleMs, moduleReply()));
    expected.push_back(end(frameEnd + cAutoComm::ReplySettleMs, 3, 19200, true));
    expected.push_back(allOk(frameEnd + cAutoComm::ReplySettleMs));
    EXPECT_EQ(rig.log, expected);
    EXPECT_EQ(rig.engine->ComPort(), 3);
    EXPECT_EQ(rig.engine->Baudrate(), 19200);
    // Each port was opened once, at that rate.
    EXPECT_EQ(rig.library.writes(2).size(), 1u);
    EXPECT_EQ(rig.library.writes(3).size(), 1u);
}

TEST(FixedLineSettings, PortObjectNeverOpenedTriesItsInitialRate)
{
    Rig rig;
    rig.library.addPort(1);
    rig.library.setLineSettingsFixed(1);
    rig.bindAndStart();
    rig.clock.advance(cAutoComm::FirstTrialDelayMs + 1);
    ASSERT_FALSE(rig.log.empty());
    EXPECT_EQ(rig.log.front(), start(cAutoComm::FirstTrialDelayMs, 1, 9600));
    EXPECT_EQ(rig.library.baudRate(1), 9600);
}

} // namespace
