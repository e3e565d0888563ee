// The port object on a scripted serial library in virtual time: what reaches the library, the
// result codes, the write time-outs, and where frames end.

#include "FakeSerialLibrary.h"
#include "Global.h"
#include "NamedRow.h"
#include "Timer.h"
#include "VirtualClock.h"
#include "cComm.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using Call = FakeSerialLibrary::Call;

struct Rig
{
    explicit Rig(std::uint32_t start = 1000)
        : clock(start)
        , library(clock)
        , timer(clock)
    {
        comm.InitObject(timer);
        onComm = comm.OnComm.connect([this] {
            frameEnds.push_back(clock.elapsed());
            dataLenAtFrameEnd.push_back(comm.DataLen());
        });
    }

    tkv::VirtualClock clock;
    FakeSerialLibrary library;
    tkv::Timer timer;
    cComm comm {library, clock};
    tkv::Connection onComm;
    // Virtual time of each OnComm, and DataLen then.
    std::vector<std::uint64_t> frameEnds;
    std::vector<std::int32_t> dataLenAtFrameEnd;
};

std::vector<Call> callsOf(const FakeSerialLibrary &library, const std::string &routine)
{
    std::vector<Call> out;
    for (const Call &c : library.calls) {
        if (c.routine == routine)
            out.push_back(c);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// OpenComm: result codes and the state afterwards.

struct OpenCase : tkv::test::NamedRow
{
    bool present;
    const char *failingRoutine; // null: none fails
    int rate;
    int expected;
    bool portOpen;
    // Routines that must not have been called (the later steps after a failure).
    std::vector<std::string> notCalled;
};

const OpenCase openCases[] = {
    {"Opens", true, nullptr, 9600, cComm::Opened, true, {}},
    {"Rate43000NotInTable", true, nullptr, 43000, cComm::RateNotInTable, false, {"sio_open"}},
    {"Rate56000NotInTable", true, nullptr, 56000, cComm::RateNotInTable, false, {"sio_open"}},
    {"PortThatDoesNotOpen", false, nullptr, 9600, cComm::OpenFailed, false, {"sio_ioctl"}},
    {"IoctlFails", true, "sio_ioctl", 9600, cComm::OpenFailed, false, {"sio_flowctrl"}},
    {"FlowControlFails", true, "sio_flowctrl", 9600, cComm::OpenFailed, false, {"sio_DTR"}},
    {"DtrFails", true, "sio_DTR", 9600, cComm::OpenFailed, false, {"sio_RTS"}},
    {"RtsFails", true, "sio_RTS", 9600, cComm::OpenFailed, false, {"sio_SetWriteTimeouts"}},
};

class OpenResult : public testing::TestWithParam<OpenCase>
{
};

TEST_P(OpenResult, CodeAndState)
{
    const OpenCase &c = GetParam();
    Rig rig;
    if (c.present)
        rig.library.addPort(4);
    if (c.failingRoutine)
        rig.library.failWith(4, c.failingRoutine, 7);
    // The poll runs beforehand, so that "left as it was" and "stopped" can be told apart.
    rig.timer.setEnabled(true);

    EXPECT_EQ(rig.comm.OpenComm(4, c.rate, 0, 0), c.expected);
    EXPECT_EQ(rig.comm.PortOpen(), c.portOpen);
    EXPECT_EQ(rig.library.isOpen(4), c.portOpen);
    for (const std::string &routine : c.notCalled)
        EXPECT_TRUE(callsOf(rig.library, routine).empty()) << routine;

    const auto closes = callsOf(rig.library, "sio_close");
    if (c.expected == cComm::OpenFailed) {
        // A port that the library opened is closed again; an open that the library refused
        // leaves the object no port of its own, so no close reaches the library.
        ASSERT_EQ(closes.size(), c.present ? 1u : 0u) << "the library's close of the number";
        if (c.present) {
            EXPECT_EQ(closes[0].port, 4);
        }
        EXPECT_FALSE(rig.timer.Enabled()) << "the poll is stopped";
    } else {
        EXPECT_TRUE(closes.empty());
        EXPECT_TRUE(rig.timer.Enabled());
    }
    if (c.expected == cComm::RateNotInTable) {
        EXPECT_EQ(rig.comm.BaudCode(), -1);
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, OpenResult, testing::ValuesIn(openCases),
                         [](const testing::TestParamInfo<OpenCase> &row) {
                             return std::string(row.param.name);
                         });

TEST(OpenState, AlreadyOpenChangesNothing)
{
    Rig rig;
    rig.library.addPort(1);
    rig.library.addPort(2);
    ASSERT_EQ(rig.comm.OpenComm(1, 9600, 0, 0), cComm::Opened);
    const auto callsBefore = rig.library.calls.size();
    EXPECT_EQ(rig.comm.OpenComm(2, 300, 1, 2), cComm::AlreadyOpen);
    EXPECT_EQ(rig.library.calls.size(), callsBefore) << "the library was not called";
    EXPECT_EQ(rig.comm.Port(), 1);
    EXPECT_EQ(rig.comm.BaudCode(), 12);
    EXPECT_EQ(rig.library.baudRate(1), 9600);
    EXPECT_TRUE(rig.timer.Enabled());
}

TEST(OpenState, FailedOpenStopsThePollUntilAnOpenSucceeds)
{
    Rig rig;
    rig.library.addPort(1);
    ASSERT_EQ(rig.comm.OpenComm(1, 9600, 0, 0), cComm::Opened);
    rig.library.arrive(1, 10, {0x11, 0x22});
    rig.clock.advance(50); // the poll reads the bytes: a frame is being gathered
    rig.comm.CloseComm();
    EXPECT_EQ(rig.comm.OpenComm(9, 9600, 0, 0), cComm::OpenFailed);
    rig.clock.advance(1000);
    EXPECT_TRUE(rig.frameEnds.empty()) << "no poll, so no frame end";

    ASSERT_EQ(rig.comm.OpenComm(1, 9600, 0, 0), cComm::Opened);
    rig.clock.advance(50);
    EXPECT_EQ(rig.frameEnds.size(), 1u);
    EXPECT_EQ(rig.comm.GetData(), (ByteArray {0x11, 0x22}));
}

// ---------------------------------------------------------------------------------------------
// The settings that reach the library.

struct SettingsCase : tkv::test::NamedRow
{
    int rate;
    int stopBit;
    int parity;
    int baudCode;
    int mode;
};

const SettingsCase settingsCases[] = {
    {"Rate9600OneStopNoParity", 9600, 0, 0, 12, 3}, {"TwoStopEvenParity", 9600, 1, 2, 12, 31},
    {"OneStopOddParity", 19200, 0, 1, 13, 11},      {"TwoStopNoParity", 300, 1, 0, 5, 7},
    {"Rate921600Even", 921600, 0, 2, 19, 27},       {"Rate50Odd", 50, 0, 1, 0, 11},
};

class Settings : public testing::TestWithParam<SettingsCase>
{
};

TEST_P(Settings, ReachTheLibraryInOrder)
{
    const SettingsCase &c = GetParam();
    Rig rig;
    rig.library.addPort(3);
    ASSERT_EQ(rig.comm.OpenComm(3, c.rate, c.stopBit, c.parity), cComm::Opened);
    const std::vector<Call> expected = {
        {"sio_open", 3, {}},
        {"sio_ioctl", 3, {c.baudCode, c.mode}},
        {"sio_flowctrl", 3, {0}},
        {"sio_DTR", 3, {1}},
        {"sio_RTS", 3, {1}},
        // Three milliseconds a bit at the most, at least 100 ms: 100 ms at every rate here.
        {"sio_SetWriteTimeouts", 3, {100}},
    };
    EXPECT_EQ(rig.library.calls, expected);
    EXPECT_EQ(rig.library.writeTimeout(3), 100);
}

INSTANTIATE_TEST_SUITE_P(Line, Settings, testing::ValuesIn(settingsCases),
                         [](const testing::TestParamInfo<SettingsCase> &row) {
                             return std::string(row.param.name);
                         });

TEST(LineSettings, UnknownStopBitsAndParityKeepThePreviousOnes)
{
    Rig rig;
    rig.library.addPort(3);
    ASSERT_EQ(rig.comm.OpenComm(3, 9600, 1, 2), cComm::Opened);
    rig.comm.CloseComm();
    rig.library.calls.clear();
    ASSERT_EQ(rig.comm.OpenComm(3, 9600, 5, -1), cComm::Opened);
    const auto ioctl = callsOf(rig.library, "sio_ioctl");
    ASSERT_EQ(ioctl.size(), 1u);
    EXPECT_EQ(ioctl[0].args, (std::vector<int> {12, 31}));
}

// The port number, stop bits and parity are taken before the rate is found missing from the
// table: the refused call still moves the port number, and its line settings are those of the
// next open that names no valid ones.
TEST(LineSettings, RateNotInTheTableStillTakesThePortStopBitsAndParity)
{
    Rig rig;
    rig.library.addPort(3);
    EXPECT_EQ(rig.comm.OpenComm(3, 43000, 1, 2), cComm::RateNotInTable);
    EXPECT_EQ(rig.comm.Port(), 3);
    EXPECT_EQ(rig.comm.BaudCode(), -1);
    EXPECT_TRUE(rig.library.calls.empty()) << "the library is not called";
    ASSERT_EQ(rig.comm.OpenComm(3, 9600, 7, 7), cComm::Opened);
    const auto ioctl = callsOf(rig.library, "sio_ioctl");
    ASSERT_EQ(ioctl.size(), 1u);
    EXPECT_EQ(ioctl[0].args, (std::vector<int> {12, 31})) << "two stop bits, even parity";
}

TEST(LineSettings, EveryRateOfTheTableGetsItsCode)
{
    Rig rig;
    rig.library.addPort(1);
    for (int i = 0; i < Global::RateCount; ++i) {
        const int rate = std::stoi(Global::BaudNames[std::size_t(i)]);
        rig.library.calls.clear();
        ASSERT_EQ(rig.comm.OpenComm(1, rate, 0, 0), cComm::Opened) << rate;
        EXPECT_EQ(callsOf(rig.library, "sio_ioctl").at(0).args.at(0), i) << rate;
        EXPECT_EQ(rig.library.writeTimeout(1), 100) << rate;
        rig.comm.CloseComm();
    }
}

// ---------------------------------------------------------------------------------------------
// SendData: the longer write time-out during the write, the port's own afterwards.

struct WriteTimeoutCase : tkv::test::NamedRow
{
    int rate;
    int duringWrite;
};

const WriteTimeoutCase writeTimeoutCases[] = {
    {"Rate9600", 9600, 512}, {"Rate1200", 1200, 512}, {"Rate921600", 921600, 512},
    {"Rate600", 600, 853},   {"Rate300", 300, 1707},  {"Rate150", 150, 3413},
    {"Rate134", 134, 3821},  {"Rate110", 110, 4655},  {"Rate75", 75, 6827},
    {"Rate50", 50, 10240},
};

class SendTimeouts : public testing::TestWithParam<WriteTimeoutCase>
{
};

TEST_P(SendTimeouts, DuringTheWriteAndRestoredAfter)
{
    const WriteTimeoutCase &c = GetParam();
    Rig rig;
    rig.library.addPort(1);
    ASSERT_EQ(rig.comm.OpenComm(1, c.rate, 0, 0), cComm::Opened);
    std::vector<ByteArray> sent;
    auto onSend = rig.comm.OnSend.connect([&](const ByteArray &bytes) { sent.push_back(bytes); });

    const ByteArray frame {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
    rig.comm.SendData(frame);
    EXPECT_EQ(rig.library.writes(1), std::vector<ByteArray> {frame});
    EXPECT_EQ(rig.library.writeTimeoutsDuringWrites(1), std::vector<int> {c.duringWrite});
    EXPECT_EQ(rig.library.writeTimeout(1), 100);
    EXPECT_EQ(sent, std::vector<ByteArray> {frame});
}

INSTANTIATE_TEST_SUITE_P(Rates, SendTimeouts, testing::ValuesIn(writeTimeoutCases),
                         [](const testing::TestParamInfo<WriteTimeoutCase> &row) {
                             return std::string(row.param.name);
                         });

TEST(SendData, OnSendComesAlsoWhenTheWriteFails)
{
    Rig rig;
    rig.library.addPort(1);
    ASSERT_EQ(rig.comm.OpenComm(1, 9600, 0, 0), cComm::Opened);
    rig.library.removePort(1);
    rig.library.sio_close(1); // the device went away under the port object
    int sends = 0;
    auto onSend = rig.comm.OnSend.connect([&](const ByteArray &) { ++sends; });
    rig.comm.SendData({0x01});
    EXPECT_EQ(sends, 1);
}

// ---------------------------------------------------------------------------------------------
// The write time-outs at the rate the library reports, also rates outside the table.

// Reports a fixed rate and records every write time-out it is given, and the one in force at
// each write; every other routine succeeds.
class ReportedRateLibrary final : public SerialLibrary
{
public:
    explicit ReportedRateLibrary(int reportedRate)
        : m_rate(reportedRate)
    { }

    int sio_open(int) override { return 0; }
    int sio_close(int) override
    {
        if (onClose)
            onClose();
        return 0;
    }
    int sio_ioctl(int, int, int) override { return 0; }
    int sio_flowctrl(int, int) override { return 0; }
    int sio_DTR(int, int) override { return 0; }
    int sio_RTS(int, int) override { return 0; }
    int sio_getbaud(int) override { return m_rate; }
    int sio_read(int, unsigned char *, int) override { return 0; }
    int sio_write(int, const unsigned char *, int len) override
    {
        duringWrites.push_back(m_timeout);
        return len;
    }
    int sio_GetWriteTimeouts(int, int &ms) override
    {
        ms = m_timeout;
        return 0;
    }
    int sio_SetWriteTimeouts(int, int ms) override
    {
        m_timeout = ms;
        timeoutsSet.push_back(ms);
        return 0;
    }

    std::vector<int> timeoutsSet;
    std::vector<int> duringWrites;
    // Runs inside every close, so that a test can see the port object's state at that moment.
    std::function<void()> onClose;

private:
    int m_rate;
    int m_timeout = -7; // none set yet
};

struct ReportedRateCase : tkv::test::NamedRow
{
    int reportedRate;
    int afterOpen; // 3 ms for each rounded ms a bit, at least 1 ms a bit, at least 100 ms
    int duringWrite; // 512 bit times with at least 1 ms a bit, rounded
};

const ReportedRateCase reportedRateCases[] = {
    // A rate the library cannot report counts as fast: the floors, and no division by zero.
    {"ReportsZero", 0, 100, 512},
    {"ReportsNegative", -1, 100, 512},
    // 62.5 ms a bit rounds to the even 62, so 186 (rounding halves up would give 189).
    {"Reports16HalfGoesToEven", 16, 186, 32000},
    // 2.5 ms a bit rounds to 2; the floor of 100 ms applies; the write takes 2.5 x 512.
    {"Reports400", 400, 100, 1280},
    // 0.5 ms a bit rounds to 0, which counts as 1 ms.
    {"Reports2000", 2000, 100, 512},
    {"Reports999", 999, 100, 513},
    {"Reports7", 7, 429, 73143},
    {"Reports3", 3, 999, 170667},
    {"Reports1", 1, 3000, 512000},
};

class ReportedRate : public testing::TestWithParam<ReportedRateCase>
{
};

TEST_P(ReportedRate, WriteTimeoutsAfterTheOpenAndDuringTheWrite)
{
    const ReportedRateCase &c = GetParam();
    tkv::VirtualClock clock;
    ReportedRateLibrary library(c.reportedRate);
    tkv::Timer timer(clock);
    cComm comm(library, clock);
    comm.InitObject(timer);
    ASSERT_EQ(comm.OpenComm(1, 9600, 0, 0), cComm::Opened);
    EXPECT_EQ(library.timeoutsSet, std::vector<int> {c.afterOpen});

    comm.SendData({0x01, 0x03});
    EXPECT_EQ(library.duringWrites, std::vector<int> {c.duringWrite});
    EXPECT_EQ(library.timeoutsSet, (std::vector<int> {c.afterOpen, c.duringWrite, c.afterOpen}))
        << "the port's own time-out is back after the write";
}

INSTANTIATE_TEST_SUITE_P(Rates, ReportedRate, testing::ValuesIn(reportedRateCases),
                         [](const testing::TestParamInfo<ReportedRateCase> &row) {
                             return std::string(row.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// Frame ends.

struct Arrival
{
    std::uint64_t at; // ms after the open
    ByteArray bytes;
};

struct FrameCase : tkv::test::NamedRow
{
    std::vector<Arrival> arrivals;
    // Virtual times of the OnComms; polls fall at 50, 100, 150 ... ms after the open.
    std::vector<std::uint64_t> frameEnds;
    ByteArray gathered; // GetData after the last frame end
};

const FrameCase frameCases[] = {
    // Last read at the 50 ms poll; 100 ms later is no silence "greater than" 100 ms yet.
    {"OneChunk", {{10, {1, 2, 3}}}, {200}, {1, 2, 3}},
    {"ThreeChunksFiftyMsApart", {{10, {1}}, {60, {2, 3}}, {110, {4}}}, {300}, {1, 2, 3, 4}},
    {"ChunksNinetyMsApart", {{10, {1}}, {100, {2}}, {190, {3}}}, {350}, {1, 2, 3}},
    {"TwoRepliesWithSilenceBetween",
     {{10, {0xA1, 0xA2}}, {400, {0xB1}}},
     {200, 550},
     {0xA1, 0xA2, 0xB1}},
    {"ArrivalRightAtAPoll", {{50, {9}}}, {200}, {9}},
};

class FrameEnd : public testing::TestWithParam<FrameCase>
{
};

TEST_P(FrameEnd, OnCommAfterMoreThanAHundredMsOfSilence)
{
    const FrameCase &c = GetParam();
    Rig rig;
    rig.library.addPort(1);
    ASSERT_EQ(rig.comm.OpenComm(1, 9600, 0, 0), cComm::Opened);
    for (const Arrival &a : c.arrivals)
        rig.library.arrive(1, a.at, a.bytes);
    rig.clock.advance(2000);
    EXPECT_EQ(rig.frameEnds, c.frameEnds);
    EXPECT_EQ(rig.comm.GetData(), c.gathered);
    EXPECT_EQ(rig.comm.DataLen(), 0);
}

INSTANTIATE_TEST_SUITE_P(Gaps, FrameEnd, testing::ValuesIn(frameCases),
                         [](const testing::TestParamInfo<FrameCase> &row) {
                             return std::string(row.param.name);
                         });

// The tick count wraps at 2^32; a frame whose bytes arrive just before the wrap still ends after
// the silence, neither at once nor never.
struct WrapCase : tkv::test::NamedRow
{
    std::uint32_t start;
};

const WrapCase wrapCases[] = {
    {"ReadThirtyMsBeforeTheWrap", std::numeric_limits<std::uint32_t>::max() - 79},
    {"ReadOneMsBeforeTheWrap", std::numeric_limits<std::uint32_t>::max() - 50},
    {"ReadAtTheWrap", std::numeric_limits<std::uint32_t>::max() - 49},
    {"NoWrap", 1000},
};

class TickWrap : public testing::TestWithParam<WrapCase>
{
};

TEST_P(TickWrap, FrameEndsNormally)
{
    Rig rig(GetParam().start);
    rig.library.addPort(1);
    ASSERT_EQ(rig.comm.OpenComm(1, 9600, 0, 0), cComm::Opened);
    rig.library.arrive(1, 10, {0x42, 0x43});
    rig.clock.advance(1000);
    EXPECT_EQ(rig.frameEnds, std::vector<std::uint64_t> {200});
    EXPECT_EQ(rig.comm.GetData(), (ByteArray {0x42, 0x43}));
}

INSTANTIATE_TEST_SUITE_P(Ticks, TickWrap, testing::ValuesIn(wrapCases),
                         [](const testing::TestParamInfo<WrapCase> &row) {
                             return std::string(row.param.name);
                         });

TEST(FrameListener, ListenerFindsTheObjectIdleAndCanTakeTheBytes)
{
    Rig rig;
    rig.library.addPort(1);
    ASSERT_EQ(rig.comm.OpenComm(1, 9600, 0, 0), cComm::Opened);
    std::vector<ByteArray> taken;
    auto take = rig.comm.OnComm.connect([&] {
        taken.push_back(rig.comm.GetData());
        rig.comm.SendData({0x55});
    });
    rig.library.arrive(1, 10, {1, 2});
    rig.library.arrive(1, 500, {3});
    rig.clock.advance(1000);
    EXPECT_EQ(taken, (std::vector<ByteArray> {{1, 2}, {3}}));
    EXPECT_EQ(rig.library.writes(1).size(), 2u);
}

TEST(GetData, NothingGatheredGivesTheByteAtPositionZero)
{
    Rig rig;
    EXPECT_EQ(rig.comm.GetData(), ByteArray {0}) << "before any byte ever arrived";
    EXPECT_EQ(rig.comm.DataLen(), 0);

    rig.library.addPort(1);
    ASSERT_EQ(rig.comm.OpenComm(1, 9600, 0, 0), cComm::Opened);
    rig.library.arrive(1, 10, {0x7E, 0x01});
    rig.clock.advance(300);
    EXPECT_EQ(rig.comm.GetData(), (ByteArray {0x7E, 0x01}));
    EXPECT_EQ(rig.comm.GetData(), ByteArray {0x7E}) << "the buffer itself is not cleared";
    EXPECT_EQ(rig.comm.DataLen(), 0);
}

TEST(GetData, CloseWhileGatheringStillEndsTheFrame)
{
    Rig rig;
    rig.library.addPort(1);
    ASSERT_EQ(rig.comm.OpenComm(1, 9600, 0, 0), cComm::Opened);
    rig.library.arrive(1, 10, {5, 6, 7});
    rig.clock.advance(60);
    rig.comm.CloseComm();
    EXPECT_FALSE(rig.comm.PortOpen());
    EXPECT_TRUE(rig.timer.Enabled()) << "the poll goes on reading the closed port";
    rig.clock.advance(500);
    EXPECT_EQ(rig.frameEnds, std::vector<std::uint64_t> {200});
    EXPECT_EQ(rig.comm.GetData(), (ByteArray {5, 6, 7}));
}

TEST(GetData, BytesNotTakenComeBeforeTheNextPortsBytes)
{
    Rig rig;
    rig.library.addPort(1);
    rig.library.addPort(2);
    ASSERT_EQ(rig.comm.OpenComm(1, 9600, 0, 0), cComm::Opened);
    rig.library.arrive(1, 10, {1});
    rig.clock.advance(300);
    rig.comm.CloseComm();
    ASSERT_EQ(rig.comm.OpenComm(2, 9600, 0, 0), cComm::Opened);
    rig.library.arrive(2, 10, {2});
    rig.clock.advance(300);
    EXPECT_EQ(rig.frameEnds.size(), 2u);
    EXPECT_EQ(rig.comm.GetData(), (ByteArray {1, 2}));
}

// More than the 20480 bytes of the gathering buffer before a GetData: the first 20480 are kept
// in order, the rest counted as dropped, and nothing is written outside the buffer (the
// sanitizer build checks that).
struct OverflowCase : tkv::test::NamedRow
{
    int total;
    int kept;
    std::int64_t dropped;
};

const OverflowCase overflowCases[] = {
    {"JustFits", 20480, 20480, 0},
    {"OneByteTooMany", 20481, 20480, 1},
    {"PartOfAReadFits", 20480 + 700, 20480, 700},
    {"ManyChunksTooMany", 20480 * 2 + 5, 20480, 20485},
};

class Overflow : public testing::TestWithParam<OverflowCase>
{
};

TEST_P(Overflow, KeepsTheFirstBytesAndCountsTheRest)
{
    const OverflowCase &c = GetParam();
    Rig rig;
    rig.library.addPort(1);
    ASSERT_EQ(rig.comm.OpenComm(1, 9600, 0, 0), cComm::Opened);
    ByteArray bytes;
    for (int i = 0; i < c.total; ++i)
        bytes.push_back(std::uint8_t(i % 251));
    // A first read of 100 bytes, then reads of 1024: the buffer fills in the middle of a read.
    rig.library.arrive(1, 10, ByteArray(bytes.begin(), bytes.begin() + 100));
    rig.library.arrive(1, 60, ByteArray(bytes.begin() + 100, bytes.end()));
    // Enough polls for all of them, then the silence.
    rig.clock.advance(std::uint64_t(c.total / 1024 + 7) * 50);

    EXPECT_EQ(rig.frameEnds.size(), 1u);
    EXPECT_EQ(rig.dataLenAtFrameEnd, std::vector<std::int32_t> {c.kept});
    EXPECT_EQ(rig.comm.DroppedBytes(), c.dropped);
    const ByteArray got = rig.comm.GetData();
    EXPECT_EQ(got, ByteArray(bytes.begin(), bytes.begin() + c.kept));
    EXPECT_EQ(rig.comm.DroppedBytes(), 0);

    rig.library.arrive(1, 10, {0xEE});
    rig.clock.advance(300);
    EXPECT_EQ(rig.comm.GetData(), ByteArray {0xEE}) << "gathering starts again at position 0";
}

INSTANTIATE_TEST_SUITE_P(Sizes, Overflow, testing::ValuesIn(overflowCases),
                         [](const testing::TestParamInfo<OverflowCase> &row) {
                             return std::string(row.param.name);
                         });

// A library that reports more bytes than it was asked for must not make the object copy beyond
// its buffers.
class OverreportingLibrary final : public SerialLibrary
{
public:
    int sio_open(int) override { return 0; }
    int sio_close(int) override { return 0; }
    int sio_ioctl(int, int, int) override { return 0; }
    int sio_flowctrl(int, int) override { return 0; }
    int sio_DTR(int, int) override { return 0; }
    int sio_RTS(int, int) override { return 0; }
    int sio_getbaud(int) override { return 9600; }
    int sio_read(int, unsigned char *buf, int len) override
    {
        std::fill_n(buf, len, 0x5A);
        return len * 4;
    }
    int sio_write(int, const unsigned char *, int len) override { return len; }
    int sio_GetWriteTimeouts(int, int &ms) override
    {
        ms = 100;
        return 0;
    }
    int sio_SetWriteTimeouts(int, int) override { return 0; }
};

TEST(ReadCount, CountAboveTheReadSizeIsCutToIt)
{
    tkv::VirtualClock clock;
    OverreportingLibrary library;
    tkv::Timer timer(clock);
    cComm comm(library, clock);
    comm.InitObject(timer);
    ASSERT_EQ(comm.OpenComm(1, 9600, 0, 0), cComm::Opened);
    clock.advance(50 * 30);
    EXPECT_EQ(comm.DataLen(), cComm::GatherCapacity);
    const ByteArray got = comm.GetData();
    EXPECT_EQ(got, ByteArray(std::size_t(cComm::GatherCapacity), 0x5A));
}

// ---------------------------------------------------------------------------------------------
// The port list, and the release of the object.

TEST(PortList, ListsTheNumbersThatOpenAndClosesThemAgain)
{
    Rig rig;
    rig.library.addPort(3);
    rig.library.addPort(5);
    std::vector<std::int32_t> list {42};
    EXPECT_EQ(rig.comm.GetComPortList(list), 2);
    std::vector<std::int32_t> expected(100, 0);
    expected[0] = 3;
    expected[1] = 5;
    EXPECT_EQ(list, expected);
    EXPECT_EQ(callsOf(rig.library, "sio_open").size(), 100u);
    EXPECT_EQ(callsOf(rig.library, "sio_close"),
              (std::vector<Call> {{"sio_close", 3, {}}, {"sio_close", 5, {}}}))
        << "only the numbers that opened are closed";
    EXPECT_FALSE(rig.library.isOpen(3));
    EXPECT_FALSE(rig.library.isOpen(5));
}

TEST(Release, StopsThePollAndClosesThePort)
{
    tkv::VirtualClock clock;
    FakeSerialLibrary library(clock);
    tkv::Timer timer(clock);
    library.addPort(6);
    {
        cComm comm(library, clock);
        comm.InitObject(timer);
        EXPECT_FALSE(timer.Enabled());
        EXPECT_EQ(timer.Interval(), 50);
        ASSERT_EQ(comm.OpenComm(6, 9600, 0, 0), cComm::Opened);
    }
    EXPECT_FALSE(timer.Enabled());
    EXPECT_FALSE(library.isOpen(6));
    EXPECT_EQ(timer.Tick.listenerCount(), 0u) << "the timer no longer calls the released object";
}

// The poll is stopped before the port closes, so no tick reads a port that is going away.
TEST(Release, StopsThePollBeforeTheClose)
{
    tkv::VirtualClock clock;
    ReportedRateLibrary library(9600);
    tkv::Timer timer(clock);
    std::vector<bool> pollEnabledAtClose;
    {
        cComm comm(library, clock);
        comm.InitObject(timer);
        ASSERT_EQ(comm.OpenComm(2, 9600, 0, 0), cComm::Opened);
        ASSERT_TRUE(timer.Enabled());
        library.onClose = [&] { pollEnabledAtClose.push_back(timer.Enabled()); };
    }
    EXPECT_EQ(pollEnabledAtClose, std::vector<bool> {false});
}

TEST(Release, OfAnObjectThatOpenedNothingCallsNoRoutine)
{
    tkv::VirtualClock clock;
    FakeSerialLibrary library(clock);
    library.addPort(1);
    {
        cComm comm(library, clock);
    }
    EXPECT_TRUE(library.calls.empty());
}

// Two port objects on one library: the second's open of the number that the first holds is
// refused, and its closes and its release then reach the library for no number, so the first's
// port stays open until the first closes it.
TEST(Release, OfAnObjectWhoseOpenWasRefusedLeavesTheOtherOnesPortOpen)
{
    tkv::VirtualClock clock;
    FakeSerialLibrary library(clock);
    library.addPort(1);
    tkv::Timer timer(clock);
    tkv::Timer otherTimer(clock);
    cComm comm(library, clock);
    comm.InitObject(timer);
    ASSERT_EQ(comm.OpenComm(1, 9600, 0, 0), cComm::Opened);
    {
        cComm other(library, clock);
        other.InitObject(otherTimer);
        ASSERT_EQ(other.OpenComm(1, 9600, 0, 0), cComm::OpenFailed);
        other.CloseComm();
    }
    EXPECT_TRUE(callsOf(library, "sio_close").empty());
    EXPECT_TRUE(library.isOpen(1));
    comm.SendData({0x01, 0x02});
    EXPECT_EQ(library.writes(1), (std::vector<ByteArray> {{0x01, 0x02}}));

    comm.CloseComm();
    EXPECT_FALSE(library.isOpen(1));
}

} // namespace
