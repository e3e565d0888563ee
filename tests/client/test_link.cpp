// The link of tkv40ctl on the scripted serial library in virtual time: framing by length, the
// adapter's echo, exceptions, time-outs and retries.

#include "Failure.h"
#include "FakeSerialLibrary.h"
#include "Link.h"
#include "NamedRow.h"
#include "VirtualClock.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using tkv::client::EchoMode;
using tkv::client::Exchange;
using tkv::client::Link;
using tkv::client::LinkOptions;
using tkv::rtu::Verdict;

// A test that needs a second port takes Port + 1 and adds it to the library itself.
constexpr int Port = 4;

// On the wire 01 03 00 00 00 01 84 0A: station 1, function 3, from address 0, one register, then
// the CRC.
const ByteArray ReadTemperature = tkv::rtu::readHoldingRequest(1, 0, 1);
// Seven bytes, 01 03 02 00 FD 79 C5: 253 is 0x00FD, after a byte count of 2. Tests that send the
// reply in pieces spell out these bytes.
const ByteArray TemperatureReply = tkv::rtu::readReply(1, {253});
const ByteArray WriteLed = tkv::rtu::writeSingleRequest(1, 6, 1);

class LinkTest : public testing::Test
{
protected:
    void SetUp() override { library.addPort(Port); }

    // Opens a link on the fixture's port, timed by the virtual clock. The link uses the fixture's
    // library and clock, so it must go before the fixture does, as a local of the test body does.
    std::unique_ptr<Link> open(LinkOptions options = {})
    {
        auto link = std::make_unique<Link>(library, Port, options,
                                           [this] { return std::int64_t(clock.elapsed()); });
        // EXPECT, because ASSERT cannot be used in a function that returns a value; after a failed
        // open the link is still returned. Tests of a refused open therefore build their Link
        // directly.
        EXPECT_EQ(link->open(), 0);
        return link;
    }
    // After every write, these pieces arrive, each at its delay after the write.
    void answer(std::vector<std::pair<std::uint64_t, ByteArray>> pieces)
    {
        // The pieces are captured by value, since the responder runs long after this function has
        // returned. It answers each write, so a retry gets the same pieces again, and a later call
        // to answer replaces it.
        library.setResponder([this, pieces](int port, const ByteArray &) {
            for (const auto &[delay, bytes] : pieces)
                library.arrive(port, delay, bytes);
        });
    }
    std::uint64_t elapsedSince(std::uint64_t start) const { return clock.elapsed() - start; }

    // Declared before the library, which is constructed from it: members are initialised in the
    // order of their declaration.
    tkv::VirtualClock clock;
    FakeSerialLibrary library {clock};
};

TEST_F(LinkTest, AReplyIsCompleteAtItsLastExpectedByte)
{
    auto link = open();
    // A reply to a read of one register has seven bytes: station, function, byte count, two of
    // data and two of CRC. The pieces bring 2, 3 and 2, so the last one completes it at 25 ms.
    answer({{10, {0x01, 0x03}}, {15, {0x02, 0x00, 0xFD}}, {25, {0x79, 0xC5}}});
    const std::uint64_t start = clock.elapsed();
    const Exchange e = link->transact(ReadTemperature);
    EXPECT_EQ(e.verdict, Verdict::Ok);
    EXPECT_EQ(e.reply, TemperatureReply);
    EXPECT_EQ(elapsedSince(start), 25u) << "no silence is waited for after the last byte";
    EXPECT_EQ(e.attempts, 1);
}

TEST_F(LinkTest, TheRoundTripRunsFromTheWriteToTheLastByteRead)
{
    auto link = open();
    answer({{12, {0x01, 0x03, 0x02}}, {31, {0x00, 0xFD, 0x79, 0xC5}}});
    // 31 is the arrival of the last byte; measured to the first piece it would be 12.
    EXPECT_EQ(link->transact(ReadTemperature).roundTripMs, std::optional<std::int64_t>(31));
    answer({});
    EXPECT_EQ(link->transact(ReadTemperature).roundTripMs, std::nullopt) << "no byte came";
}

TEST_F(LinkTest, OpenSetsTheRateByValueAndTheLine)
{
    LinkOptions options;
    // An uncommon rate and one and a half stop bits, so that defaults cannot pass for the values
    // asked for.
    options.line = {43000, tkv::client::Parity::Even, tkv::client::StopBits::OneAndHalf};
    auto link = open(options);
    EXPECT_EQ(library.baudRate(Port), 43000);
    const FakeSerialLibrary::Call setLine {
        "sio_setline",
        Port,
        {43000, SerialMode::Bits8 | SerialMode::ParityEven | SerialMode::Stop1_5}};
    // Looks for the call anywhere in the record; the order of the calls is checked in the RS-485
    // test.
    EXPECT_NE(std::find(library.calls.begin(), library.calls.end(), setLine), library.calls.end());
    // Destroying the link is what closes the port; no close is called.
    link.reset();
    EXPECT_FALSE(library.isOpen(Port)) << "the link closes its port";
}

TEST_F(LinkTest, TheRS485ModeIsTurnedOnBeforeTheLineIsSet)
{
    LinkOptions options;
    options.rs485 = Rs485Mode {};
    auto link = open(options);
    ASSERT_EQ(library.rs485(Port), Rs485Mode {});
    std::vector<std::string> routines;
    for (const FakeSerialLibrary::Call &call : library.calls)
        routines.push_back(call.routine);
    // Only the first three calls are compared. With fewer calls, resize would add empty names and
    // the comparison would fail.
    routines.resize(3);
    EXPECT_EQ(routines, (std::vector<std::string> {"sio_open", "sio_rs485", "sio_setline"}));
    const FakeSerialLibrary::Call direction {"sio_rs485", Port, {1, 1, 0, 0, 0}};
    EXPECT_EQ(library.calls[1], direction) << "RTS high while sending, low after, no delays";

    // A link without the RS-485 option, as the counterpart. Its port has to exist only by the time
    // of open, so it is added after the link is built.
    auto plain = std::make_unique<Link>(library, Port + 1, LinkOptions {},
                                        [this] { return std::int64_t(clock.elapsed()); });
    library.addPort(Port + 1);
    ASSERT_EQ(plain->open(), 0);
    // No value means that the mode was never set, which differs from a default Rs485Mode that was.
    EXPECT_EQ(library.rs485(Port + 1), std::nullopt) << "the port's driver left as it was";
}

TEST_F(LinkTest, APortWithoutTheRS485ModeStopsTheOpenBeforeAnyByte)
{
    // Makes this one routine fail on this port, while sio_open still succeeds.
    library.failWith(Port, "sio_rs485", SerialError::NotSupported);
    LinkOptions options;
    options.rs485 = Rs485Mode {};
    Link link(library, Port, options, [this] { return std::int64_t(clock.elapsed()); });
    EXPECT_EQ(link.open(), SerialError::NotSupported);
    EXPECT_TRUE(link.rs485Refused());
    // Without the mode the adapter might not drive the bus as asked, so neither the line may be
    // set nor a byte written.
    EXPECT_EQ(std::count_if(library.calls.begin(), library.calls.end(),
                            [](const FakeSerialLibrary::Call &c) {
                                return c.routine == "sio_setline" || c.routine == "sio_write";
                            }),
              0);

    // The same error code, but from sio_setline: the code alone cannot tell the two refusals
    // apart, so rs485Refused has to.
    Link refusedLine(library, Port + 1, LinkOptions {},
                     [this] { return std::int64_t(clock.elapsed()); });
    library.addPort(Port + 1);
    library.failWith(Port + 1, "sio_setline", SerialError::NotSupported);
    EXPECT_EQ(refusedLine.open(), SerialError::NotSupported);
    EXPECT_FALSE(refusedLine.rs485Refused()) << "a refused line is no refused RS-485 mode";
}

TEST_F(LinkTest, BytesLeftFromBeforeAreNotTakenForTheReply)
{
    auto link = open();
    // These bytes are there before the write. Left in the input, they would stand in front of the
    // reply and spoil its framing, so the link has to drop them before it sends.
    library.arrive(Port, 0, {0x55, 0xAA});
    answer({{20, TemperatureReply}});
    EXPECT_EQ(link->transact(ReadTemperature).verdict, Verdict::Ok);
}

// What comes back after a write of the temperature read, and how the link judges it.
struct ReplyRow : tkv::test::NamedRow
{
    EchoMode echo;
    std::vector<std::pair<std::uint64_t, ByteArray>> pieces;
    Verdict verdict;
    // True only when the link took a copy of the request off the front of what came; with the echo
    // off it stays false even when a copy came.
    bool echoSkipped;
    // Either the arrival of the last byte needed or, when something is still awaited, the full
    // time-out of 100 ms.
    std::uint64_t doneAfterMs; // when transact returns
};

// Derives from LinkTest to have its clock, library and helpers, and adds the parameter.
class LinkReplies
    : public LinkTest
    , public testing::WithParamInterface<ReplyRow>
{
};

TEST_P(LinkReplies, AreJudgedByLengthAndEcho)
{
    LinkOptions options;
    options.echo = GetParam().echo;
    options.timeoutMs = 100;
    auto link = open(options);
    answer(GetParam().pieces);
    const std::uint64_t start = clock.elapsed();
    const Exchange e = link->transact(ReadTemperature);
    EXPECT_EQ(e.verdict, GetParam().verdict) << tkv::rtu::verdictName(e.verdict);
    EXPECT_EQ(e.echoSkipped, GetParam().echoSkipped);
    EXPECT_EQ(elapsedSince(start), GetParam().doneAfterMs);
}

// Station 1, function 3, exception code 2: a frame of five bytes, two shorter than the normal
// reply, so the link cannot simply wait for seven.
const ByteArray Exception02 = tkv::rtu::exceptionReply(1, 3, 2);
// Works on a copy and flips the last byte, which belongs to the CRC. Length, station and function
// stay right, so only the CRC check can object. The frame must not be empty.
ByteArray badCrc(ByteArray frame)
{
    frame.back() ^= 0xFF;
    return frame;
}

// EchoInPiecesThenReply splits the eight bytes of the request into 3 and 5, so the echo has to be
// gathered before it is matched. TooShort brings 3 of 7 bytes: the rest is awaited until the
// time-out, and only then is the length judged. A bad CRC or another station's reply has its full
// length and is judged at once, at 12 ms.
INSTANTIATE_TEST_SUITE_P(
    Rows, LinkReplies,
    testing::Values(
        ReplyRow {"EchoThenReply",
                  EchoMode::Auto,
                  {{1, ReadTemperature}, {20, TemperatureReply}},
                  Verdict::Ok,
                  true,
                  20},
        ReplyRow {
            "EchoInPiecesThenReply",
            EchoMode::On,
            {{1, {0x01, 0x03, 0x00}}, {2, {0x00, 0x00, 0x01, 0x84, 0x0A}}, {20, TemperatureReply}},
            Verdict::Ok,
            true,
            20},
        ReplyRow {"OnlyTheEcho", EchoMode::Auto, {{1, ReadTemperature}}, Verdict::Echo, true, 100},
        // The reply that follows the copy is waited for, so that it is not left on the line.
        ReplyRow {"EchoJudgedAsTheRequestsOwnBytesWhenOff",
                  EchoMode::Off,
                  {{1, ReadTemperature}, {20, TemperatureReply}},
                  Verdict::Echo,
                  false,
                  20},
        ReplyRow {
            "OnlyTheCopyWhenOff", EchoMode::Off, {{1, ReadTemperature}}, Verdict::Echo, false, 100},
        ReplyRow {"ReplyWhenOff", EchoMode::Off, {{12, TemperatureReply}}, Verdict::Ok, false, 12},
        ReplyRow {"ExceptionIsFiveBytes",
                  EchoMode::Auto,
                  {{12, Exception02}},
                  Verdict::Exception,
                  false,
                  12},
        ReplyRow {
            "BadCrc", EchoMode::Auto, {{12, badCrc(TemperatureReply)}}, Verdict::BadCrc, false, 12},
        ReplyRow {"OtherStation",
                  EchoMode::Auto,
                  {{12, tkv::rtu::readReply(2, {253})}},
                  Verdict::WrongStation,
                  false,
                  12},
        ReplyRow {
            "TooShort", EchoMode::Auto, {{12, {0x01, 0x03, 0x02}}}, Verdict::BadLength, false, 100},
        ReplyRow {"Nothing", EchoMode::Auto, {}, Verdict::Timeout, false, 100}),
    [](const testing::TestParamInfo<ReplyRow> &row) { return std::string(row.param.name); });

TEST_F(LinkTest, RetriesSendAgainAfterATimeOutOrABadReply)
{
    LinkOptions options;
    options.timeoutMs = 50;
    // Retries come on top of the first attempt, so three attempts at most.
    options.retries = 2;
    auto link = open(options);
    int writes = 0;
    // Captures the counter by reference, so that the test can set it between the exchanges.
    library.setResponder([&](int port, const ByteArray &) {
        // The first reply is spoilt, the second lost, the third good.
        if (++writes == 1)
            library.arrive(port, 10, badCrc(TemperatureReply));
        else if (writes == 3)
            library.arrive(port, 10, TemperatureReply);
    });
    const Exchange e = link->transact(ReadTemperature);
    EXPECT_EQ(e.verdict, Verdict::Ok);
    EXPECT_EQ(e.attempts, 3);
    EXPECT_EQ(library.writes(Port).size(), 3u);

    // The counter goes on to 11, 12 and 13, which match neither branch of the responder, so all
    // three attempts stay unanswered.
    writes = 10; // nothing more comes
    const std::uint64_t start = clock.elapsed();
    EXPECT_EQ(link->transact(ReadTemperature).verdict, Verdict::Timeout);
    EXPECT_EQ(elapsedSince(start), 150u) << "three attempts of 50 ms";
}

TEST_F(LinkTest, AnExceptionIsNotRetried)
{
    LinkOptions options;
    // Retries are allowed here, so the single attempt below comes from the verdict: an exception
    // is the station's answer, and asking again would not change that.
    options.retries = 3;
    auto link = open(options);
    answer({{10, Exception02}});
    EXPECT_EQ(link->transact(ReadTemperature).attempts, 1);
    EXPECT_EQ(library.writes(Port).size(), 1u);
}

TEST_F(LinkTest, AWriteToStationZeroMayGoUnanswered)
{
    LinkOptions options;
    options.timeoutMs = 80;
    auto link = open(options);
    // Station 0 is the Modbus broadcast address, to which no station replies.
    const ByteArray broadcast = tkv::rtu::writeSingleRequest(0, 6, 1);
    // The second argument says that silence is acceptable. It turns a time-out into Ok; the same
    // frame without it, on the next line, is a time-out.
    EXPECT_EQ(link->transact(broadcast, true).verdict, Verdict::Ok);
    EXPECT_EQ(link->transact(broadcast, false).verdict, Verdict::Timeout);
}

// What the port says of itself: the open waits until it carries bytes (a network port's
// connection) and fails when it does not, and its reply margin lengthens the default wait.
TEST_F(LinkTest, OpenWaitsForThePortAndRepliesWaitItsMargin)
{
    library.setReplyMarginMs(Port, 400);
    auto link = open();
    answer({});
    const std::uint64_t start = clock.elapsed();
    EXPECT_EQ(link->transact(ReadTemperature).verdict, Verdict::Timeout);
    // No time-out is set in the options, so the default applies: 120 ms for this request on the
    // default line, plus the margin of 400, makes 520.
    EXPECT_EQ(elapsedSince(start),
              std::uint64_t(tkv::client::defaultTimeoutMs(ReadTemperature, {}) + 400));
    // Closes the port so that the next link can open it.
    link.reset();

    library.setReady(Port, {false, "connection refused"});
    // Built directly, because the helper expects the open to succeed.
    Link refused(library, Port, {}, [this] { return std::int64_t(clock.elapsed()); });
    EXPECT_EQ(refused.open(), SerialError::DeviceFailed);
    EXPECT_TRUE(refused.isOpen()) << "opened, and closed by the link when it goes";
    EXPECT_FALSE(refused.readiness().ready);
    EXPECT_EQ(refused.readiness().why, "connection refused");
}

// A port that hangs up mid-reply: the exchange is lost at once, not retried, and not taken for
// the silence a write to station 0 may meet; a lost network port is its connection.
TEST_F(LinkTest, AHangUpEndsTheExchangeAsLostWithoutRetries)
{
    LinkOptions options;
    options.timeoutMs = 100;
    options.retries = 2;
    auto link = open(options);
    answer({{10, {0x01, 0x03, 0x02}}});
    // Falls after the three bytes at 10 ms and before the other four could come, so the exchange
    // is cut off in the middle of a reply.
    library.hangUp(Port, 15);
    const std::uint64_t start = clock.elapsed();
    const Exchange e = link->transact(ReadTemperature);
    // Waiting out the time-out would take 100 ms, and doing so for all three attempts 300.
    EXPECT_EQ(elapsedSince(start), 15u) << "the hang-up ends the wait";
    EXPECT_EQ(e.lost, tkv::client::Loss::HungUp);
    EXPECT_EQ(e.attempts, 1);
    EXPECT_EQ(tkv::ctl::exitCodeOf(e), 3) << "the code of a port that cannot be used";
    EXPECT_TRUE(link->lost());

    // Silence is allowed for this write, so a link that only timed out would report Ok. The loss
    // has to win over that.
    const Exchange broadcast = link->transact(tkv::rtu::writeSingleRequest(0, 6, 1), true);
    EXPECT_NE(broadcast.verdict, Verdict::Ok);
    EXPECT_EQ(broadcast.lost, tkv::client::Loss::HungUp);
    // The one write is that of the first exchange; the broadcast was never sent.
    EXPECT_EQ(library.writes(Port).size(), 1u) << "nothing goes out on a hung-up port";

    link.reset();
    // The kind is changed while no link holds the port, then the port is opened anew. It decides
    // which loss is reported: Connection for a network port, HungUp for a local one.
    library.setKind(Port, PortKind::RawTcp);
    auto network = open(options);
    EXPECT_FALSE(network->lost()) << "a port opened again starts whole";
    library.hangUp(Port, 0);
    EXPECT_EQ(network->transact(ReadTemperature).lost, tkv::client::Loss::Connection);
}

// A write's reply is its own copy. In auto mode the link cannot tell an echo from the reply
// until it has seen the adapter: one copy is the reply once the time-out shows nothing follows,
// and from then on a copy is the reply at once.
TEST_F(LinkTest, AutoModeLearnsThatAWritesCopyIsItsReply)
{
    LinkOptions options;
    options.timeoutMs = 100;
    auto link = open(options);
    // One copy after each write, as from an adapter without echo.
    answer({{15, WriteLed}});
    std::uint64_t start = clock.elapsed();
    Exchange e = link->transact(WriteLed);
    EXPECT_EQ(e.verdict, Verdict::Ok);
    EXPECT_FALSE(e.echoSkipped);
    // The first write costs the whole time-out, because only silence up to its end shows that the
    // copy at 15 ms was the reply.
    EXPECT_EQ(elapsedSince(start), 100u);
    start = clock.elapsed();
    // The same link must be used again: what it learnt about the adapter is kept in it, not in the
    // options.
    e = link->transact(WriteLed);
    EXPECT_EQ(e.verdict, Verdict::Ok);
    EXPECT_EQ(elapsedSince(start), 15u);
}

TEST_F(LinkTest, AutoModeSkipsAWritesEchoWhenTheReplyFollows)
{
    LinkOptions options;
    options.timeoutMs = 100;
    auto link = open(options);
    // Two equal copies: the first is the echo, and the second, at 20 ms, completes the reply
    // without waiting for the time-out.
    answer({{1, WriteLed}, {20, WriteLed}});
    const std::uint64_t start = clock.elapsed();
    const Exchange e = link->transact(WriteLed);
    EXPECT_EQ(e.verdict, Verdict::Ok);
    EXPECT_TRUE(e.echoSkipped);
    EXPECT_EQ(elapsedSince(start), 20u);
}

TEST(LinkTimeout, DefaultIsTheWireTimeOfRequestReplyAndSilencePlusTheMargin)
{
    // The default line has 10 bits a character, 1.0417 ms at 9600 baud.
    const tkv::client::LineSettings at9600;
    // 8 + 7 characters and 3.5 of silence at 1.0417 ms: 19.3 ms, rounded up, plus 100 ms.
    EXPECT_EQ(tkv::client::defaultTimeoutMs(ReadTemperature, at9600), 120);
    // The slowest character format: a start bit, 8 data bits, parity and two stop bits make the 12
    // bits. The margin stays at 100 ms, which gives 740 + 100.
    const tkv::client::LineSettings at300 {300, tkv::client::Parity::Even,
                                           tkv::client::StopBits::Two};
    // 12 bits a character at 300 baud: 40 ms; 18.5 characters: 740 ms.
    EXPECT_EQ(tkv::client::defaultTimeoutMs(ReadTemperature, at300), 840);
}

} // namespace
