// The scan's plan (order, option values, reply waits) and one port's trials on the scripted
// serial library in virtual time: hits confirmed by the ID, dubious bytes and what they
// suggest, the quiet before a slower trial, ports that do not open or take no rate.

#include "Catalogue.h"
#include "FakeSerialLibrary.h"
#include "NamedRow.h"
#include "Scan.h"
#include "VirtualClock.h"

#include <gtest/gtest.h>

namespace {

namespace scan = tkv::client::scan;
namespace rtu = tkv::rtu;
using tkv::client::LineSettings;
using tkv::client::Parity;
using tkv::client::StopBits;

// SetUp adds this port to the library, and run and the checks on writes name the same number.
constexpr int Port = 3;
// It has to differ from the 1 that the default module gives for its other registers, so that a
// hit's id proves the ID register was read. The top bit is set, so an id taken as a signed 16-bit
// number would come out negative and fail.
constexpr std::uint16_t ModuleId = 0x8001;

// The expected order goes by ratio to 9600, with the faster rate first on a tie: 19200 and 4800
// are a factor of 2 away, 38400 and 2400 a factor of 4, then 56000 (5.8), 57600 (6), 1200 (8),
// 115200 (12), 600 (16) and 300 (32). The whole list is compared, so a rate added to the default
// plan or moved within it fails here.
TEST(ScanPlan, TriesTheFactorySettingsFirstThenTheNearestRates)
{
    const std::vector<scan::Trial> trials = scan::planTrials(scan::defaultPlan());
    std::vector<int> rates;
    for (const scan::Trial &t : trials) {
        EXPECT_EQ(scan::formatName(t.line), "8N1");
        EXPECT_EQ(t.station, 0);
        rates.push_back(t.line.baud);
    }
    EXPECT_EQ(
        rates,
        (std::vector<int> {9600, 19200, 4800, 38400, 2400, 56000, 57600, 1200, 115200, 600, 300}));
}

TEST(ScanPlan, FormatsOutsideRatesOutsideStations)
{
    scan::Plan plan = scan::defaultPlan();
    QString error;
    plan.rates = *scan::parseRates("all", error);
    plan.formats = *scan::parseFormats("all", error);
    plan.stations = {1, 2};
    const std::vector<scan::Trial> trials = scan::planTrials(plan);
    // Stations vary fastest and formats slowest, so a trial's index is format * 24 + rate * 2 +
    // station, where 24 is 12 rates times 2 stations. Index 24 is therefore the second format at
    // the first rate, and 72 the fourth format.
    ASSERT_EQ(trials.size(), 6u * 12u * 2u);
    EXPECT_EQ(scan::trialText(trials[0]), "9600 8N1, station 1");
    EXPECT_EQ(scan::trialText(trials[1]), "9600 8N1, station 2");
    EXPECT_EQ(scan::trialText(trials[2]), "19200 8N1, station 1");
    EXPECT_EQ(scan::trialText(trials[24]), "9600 8E1, station 1");
    EXPECT_EQ(scan::trialText(trials[48]), "9600 8O1, station 1");
    EXPECT_EQ(scan::trialText(trials[72]), "9600 8N2, station 1");
    EXPECT_EQ(scan::trialText(trials.back()), "300 8O2, station 2");
    const auto all = std::find_if(trials.begin(), trials.end(),
                                  [](const scan::Trial &t) { return t.line.baud == 43000; });
    EXPECT_NE(all, trials.end()) << "all takes the rate the window's scan leaves out";
}

struct ListRow : tkv::test::NamedRow
{
    // Selects the parser that gets the text; the test turns the results of all three into strings
    // so that one expected list serves every kind.
    enum Kind { Rates, Formats, Stations } kind;
    // A refusal has to quote this text whole in its error.
    const char *text;
    std::vector<QString> expected; // empty: refused
};

class ScanLists
    : public testing::Test
    , public testing::WithParamInterface<ListRow>
{
};

TEST_P(ScanLists, ParseOrAreRefusedWithAReason)
{
    const ListRow &row = GetParam();
    QString error;
    // Filled only when a parser returns a value, so that a refusal stays distinct from a list that
    // was accepted but came out empty.
    std::optional<std::vector<QString>> got;
    if (row.kind == ListRow::Rates) {
        if (const auto v = scan::parseRates(row.text, error)) {
            got.emplace();
            for (int r : *v)
                got->push_back(QString::number(r));
        }
    } else if (row.kind == ListRow::Formats) {
        if (const auto v = scan::parseFormats(row.text, error)) {
            got.emplace();
            for (const LineSettings &f : *v)
                got->push_back(scan::formatName(f));
        }
    } else if (const auto v = scan::parseStations(row.text, error)) {
        got.emplace();
        for (int s : *v)
            got->push_back(QString::number(s));
    }
    if (row.expected.empty()) {
        EXPECT_FALSE(got.has_value());
        EXPECT_TRUE(error.contains(row.text)) << error.toStdString();
        EXPECT_FALSE(error.contains('\n'));
    } else {
        ASSERT_TRUE(got.has_value()) << error.toStdString();
        EXPECT_EQ(*got, row.expected);
    }
}

// A repeated item is dropped and its first place kept: "300,9600,300" gives 300, 9600, and in
// "0,5-7,6" the 6 is already covered by the range. One bad item refuses the whole list, as the
// empty one in "9600,,300" does. Format letters may be in either case. 8O1.5 is accepted by name
// although "all" does not include it. 248 is one past the last station, 247.
INSTANTIATE_TEST_SUITE_P(
    Lists, ScanLists,
    testing::Values(
        ListRow {{"RatesInTheirOrder"}, ListRow::Rates, "300,9600,300", {"300", "9600"}},
        ListRow {{"RateOfTheModuleOnly"}, ListRow::Rates, "9601", {}},
        ListRow {{"RatesWithAnEmptyItem"}, ListRow::Rates, "9600,,300", {}},
        ListRow {{"FormatsAnyCase"}, ListRow::Formats, "8e1,8N2,8o1.5", {"8E1", "8N2", "8O1.5"}},
        ListRow {
            {"FormatsAll"}, ListRow::Formats, "all", {"8N1", "8E1", "8O1", "8N2", "8E2", "8O2"}},
        ListRow {{"SevenDataBits"}, ListRow::Formats, "7E1", {}},
        ListRow {{"ThreeStopBits"}, ListRow::Formats, "8N3", {}},
        ListRow {{"StationsAndRanges"}, ListRow::Stations, "0,5-7,6", {"0", "5", "6", "7"}},
        ListRow {{"StationPastTheLast"}, ListRow::Stations, "248", {}},
        ListRow {{"BackwardRange"}, ListRow::Stations, "7-5", {}},
        ListRow {{"StationByName"}, ListRow::Stations, "one", {}}),
    [](const testing::TestParamInfo<ListRow> &row) { return std::string(row.param.name); });

// The last argument is the margin in milliseconds, added to the wire time: 20 + 30, 4 + 0 and 740
// + 50. The 12 bits of the last case are a start bit, 8 data bits, parity and 2 stop bits.
TEST(ScanPlan, AReplyWaitIsTheWireTimeAndTheMargin)
{
    const ByteArray probe = scan::probeRequest(0);
    // The figures below count 8 characters for the request, so a probe of another length would
    // make them meaningless.
    ASSERT_EQ(probe.size(), 8u);
    // 8 + 7 characters and 3.5 of silence, 10 bits each at 9600: 19.3 ms, rounded up.
    EXPECT_EQ(scan::replyWaitMs(probe, {9600, Parity::None, StopBits::One}, 30), 50);
    // At 115200 the silence is 1.75 ms: 1.3 ms + 1.75 ms.
    EXPECT_EQ(scan::replyWaitMs(probe, {115200, Parity::None, StopBits::One}, 0), 4);
    // 12 bits a character at 300: 40 ms each, 18.5 of them.
    EXPECT_EQ(scan::replyWaitMs(probe, {300, Parity::Even, StopBits::Two}, 50), 790);
}

// A module on the scripted line: it answers at its rate and format only, after the request's
// and its reply's time on the wire.
class ScanPortTest : public testing::Test
{
protected:
    void SetUp() override
    {
        library.addPort(Port);
        // The responder runs for the writes to the port. It looks up answer, moduleRate and
        // moduleMode at each call, so a test may change them after SetUp and even between two
        // runs.
        library.setResponder([this](int port, const ByteArray &written) {
            // Noted before the rate and format are compared, so probes that the module cannot hear
            // are timed too; the test of the quiet line depends on that.
            sentAt.push_back(clock.elapsed());
            if (library.baudRate(port) != moduleRate || modeOfLastLine() != moduleMode)
                return;
            // An empty answer means silence, and the scan then has to run out its wait.
            const ByteArray reply = answer(written);
            if (!reply.empty())
                library.arrive(port, 20, reply);
        });
    }

    // Finds the mode in the library's call log, searching from the newest call back, since earlier
    // trials leave their own sio_setline entries there. Without such a call the result is -1,
    // which equals no mode that the tests give the module.
    int modeOfLastLine() const
    {
        for (auto it = library.calls.rbegin(); it != library.calls.rend(); ++it) {
            if (it->routine == "sio_setline")
                return it->args[1];
        }
        return -1;
    }

    // By default the TKV40 at station 1, which answers station 0 too.
    std::function<ByteArray(const ByteArray &)> answer = [](const ByteArray &req) {
        // A request that does not parse, or is for a station other than 0 or 1, gets no reply. The
        // reply repeats the station that was asked, so a broadcast is answered as station 0.
        const rtu::Parsed p = rtu::parseRequest(req);
        if (!p.request || (p.station != 0 && p.station != 1))
            return ByteArray {};
        // The 1 stands for every register but the ID, and so also serves as the module's own
        // address when the probe reads the station register.
        const std::uint16_t value
            = p.request->address == tkv::catalogue::reg::Id ? ModuleId : std::uint16_t(1);
        return rtu::readReply(p.station, {value});
    };

    // Plans and scans in one step. The scan takes its time from the same virtual clock as the
    // library, multiplied by 1000 to turn milliseconds into microseconds, so measured times are
    // exact and can be compared for equality.
    scan::PortScan run(const scan::Plan &plan, const scan::PortControl &control = {})
    {
        return scan::scanPort(
            library, Port, scan::planTrials(plan), plan,
            [this] { return std::int64_t(clock.elapsed()) * 1000; }, control);
    }

    // Must stay declared before library, whose initializer takes it: members are constructed in
    // the order of their declaration.
    tkv::VirtualClock clock;
    FakeSerialLibrary library {clock};
    // With the mode below this is 19200 8N1, the second trial of the default plan, so a default
    // run has one miss before its hit.
    int moduleRate = 19200;
    int moduleMode = SerialMode::Bits8;
    // Virtual time of each write, in order, including those that the module ignores.
    std::vector<std::uint64_t> sentAt;
};

TEST_F(ScanPortTest, AHitIsConfirmedByTheIdAndEndsThePort)
{
    std::vector<std::string> found;
    // The found callback has to report the same hit as the returned result; both are checked.
    scan::PortControl control;
    control.found
        = [&](const scan::Hit &h) { found.push_back(scan::trialText(h.trial).toStdString()); };
    const scan::PortScan r = run(scan::defaultPlan(), control);
    EXPECT_EQ(r.openResult, 0);
    ASSERT_EQ(r.hits.size(), 1u);
    EXPECT_EQ(r.hits[0].trial.line.baud, 19200);
    EXPECT_EQ(r.hits[0].id, ModuleId);
    // Exactly the delay of 20 that SetUp passes to arrive.
    EXPECT_EQ(r.hits[0].roundTripMs, 20.0);
    EXPECT_EQ(found, (std::vector<std::string> {"19200 8N1, station 0"}));
    // The ID read is a write but not a trial: two trials make three writes.
    EXPECT_EQ(r.trialsRun, 2);
    // The 9600 probe, the 19200 probe and the ID read; nothing after the hit.
    ASSERT_EQ(library.writes(Port).size(), 3u);
    EXPECT_EQ(library.writes(Port)[2], scan::idRequest(0));
    EXPECT_FALSE(r.dubious);
    EXPECT_FALSE(library.isOpen(Port)) << "the port is closed again";
    // The 9600 trial waited its whole wait; the 19200 one until the reply counted in full.
    const LineSettings at9600 {9600, Parity::None, StopBits::One};
    const LineSettings at19200 {19200, Parity::None, StopBits::One};
    // The sum is 50 + 40 ms. At 19200 the wire time of about 9.6 ms rounds up to 10, and the
    // margin of 30 is added.
    EXPECT_GE(r.waitedMs,
              scan::replyWaitMs(scan::probeRequest(0), at9600, 30)
                  + scan::replyWaitMs(scan::probeRequest(0), at19200, 30));
}

// The broadcast finds a module whatever its address; the hit carries the module's own station,
// from its reply to the probe (the station register), which is the one to address it by.
TEST_F(ScanPortTest, AHitIsTheModulesOwnStation)
{
    answer = [](const ByteArray &req) {
        const rtu::Parsed p = rtu::parseRequest(req);
        if (!p.request || (p.station != 0 && p.station != 5))
            return ByteArray {};
        const bool id = p.request->address == tkv::catalogue::reg::Id;
        // The frame goes out under the station that was asked, 0 for the broadcast, so only the
        // register's value can tell the scan that the module is at 5.
        return rtu::readReply(p.station, {id ? ModuleId : std::uint16_t(5)});
    };
    const scan::PortScan broadcast = run(scan::defaultPlan());
    ASSERT_EQ(broadcast.hits.size(), 1u);
    EXPECT_EQ(broadcast.hits[0].trial.station, 0);
    EXPECT_EQ(broadcast.hits[0].station, 5);
    scan::Plan plan = scan::defaultPlan();
    // Station 4 stays silent, so the scan has to go on to 5; there the trial's station and the
    // module's own agree.
    plan.stations = {4, 5};
    const scan::PortScan range = run(plan);
    ASSERT_EQ(range.hits.size(), 1u);
    EXPECT_EQ(range.hits[0].trial.station, 5);
    EXPECT_EQ(range.hits[0].station, 5);
    // Another kind of device, whose register there holds no station: the broadcast's.
    answer = [](const ByteArray &req) {
        const rtu::Parsed p = rtu::parseRequest(req);
        // 500 lies above 247, the highest station, so it cannot be an address and the hit keeps
        // the trial's station 0.
        return p.request ? rtu::readReply(p.station, {500}) : ByteArray {};
    };
    const scan::PortScan other = run(scan::defaultPlan());
    ASSERT_EQ(other.hits.size(), 1u);
    EXPECT_EQ(other.hits[0].station, 0);
}

TEST_F(ScanPortTest, WithAllEveryTrialRuns)
{
    scan::Plan plan = scan::defaultPlan();
    // Without this the first hit would end the port, and station 1 would not be tried at 19200.
    plan.all = true;
    plan.stations = {0, 1, 2};
    const scan::PortScan r = run(plan);
    ASSERT_EQ(r.hits.size(), 2u) << "station 0 and the module's own";
    EXPECT_EQ(r.hits[0].trial.station, 0);
    EXPECT_EQ(r.hits[1].trial.station, 1);
    // 11 rates times 3 stations in one format; the ID reads for the two hits are not counted.
    EXPECT_EQ(r.trialsRun, 33);
}

TEST_F(ScanPortTest, AFormatIsFoundOnlyWhenTried)
{
    moduleRate = 9600;
    // The responder compares the whole mode, so the module is deaf to 9600 8N1 although the rate
    // fits. That is why the default plan, which tries 8N1 alone, finds nothing.
    moduleMode = SerialMode::Bits8 | SerialMode::ParityEven;
    EXPECT_TRUE(run(scan::defaultPlan()).hits.empty());
    scan::Plan plan = scan::defaultPlan();
    QString error;
    plan.formats = *scan::parseFormats("all", error);
    const scan::PortScan r = run(plan);
    ASSERT_EQ(r.hits.size(), 1u);
    EXPECT_EQ(scan::trialText(r.hits[0].trial), "9600 8E1, station 0");
}

TEST_F(ScanPortTest, ASlowerTrialWaitsForTheLineToBeQuiet)
{
    // No trial uses rate 0, so both probes go unanswered and the gap between them depends on the
    // scan alone.
    moduleRate = 0;
    scan::Plan plan = scan::defaultPlan();
    plan.rates = {9600, 300};
    run(plan);
    ASSERT_EQ(sentAt.size(), 2u);
    // A device at 300 baud ends the 9600 probe it took for its own characters 8 + 3.5 of its
    // character times (33.3 ms) after the probe began.
    EXPECT_GE(sentAt[1] - sentAt[0], 384u);
}

struct DubiousRow : tkv::test::NamedRow
{
    // The station probed, 0 for the broadcast; where it is 3, replies from other stations count as
    // foreign.
    int station;
    // The bytes a device sends back to a probe (and to the rate register's read at station 0);
    // empty for none.
    std::function<ByteArray(const ByteArray &)> reply;
    const char *suggests; // part of the suggestion
    // Whether the bytes kept for the user begin with the probe itself.
    bool echoInBytes;
};

// Builds on ScanPortTest, so each row's reply goes through the same responder, rate check and
// delay as a real answer.
class ScanDubious
    : public ScanPortTest
    , public testing::WithParamInterface<DubiousRow>
{
};

TEST_P(ScanDubious, TellsWhatTheBytesSuggest)
{
    moduleRate = 9600;
    answer = GetParam().reply;
    scan::Plan plan = scan::defaultPlan();
    // One rate and one station leave a single trial, so the dubious bytes can come from no other
    // probe.
    plan.rates = {9600};
    plan.stations = {GetParam().station};
    const scan::PortScan r = run(plan);
    EXPECT_TRUE(r.hits.empty());
    ASSERT_TRUE(r.dubious);
    EXPECT_TRUE(r.dubious->suggests.contains(GetParam().suggests))
        << r.dubious->suggests.toStdString();
    const ByteArray probe = scan::probeRequest(GetParam().station);
    // The size is compared first because std::equal reads as many bytes as the probe has, while
    // TooFew delivers only two.
    EXPECT_EQ(r.dubious->bytes.size() >= probe.size()
                  && std::equal(probe.begin(), probe.end(), r.dubious->bytes.begin()),
              GetParam().echoInBytes);
}

// Inverts the last byte, which belongs to the CRC, and leaves station, function, length and data
// intact, so the CRC is the frame's only fault. The frame must not be empty.
ByteArray withBadCrc(ByteArray frame)
{
    frame.back() ^= 0xFF;
    return frame;
}

// The rows differ in where the bytes stop making sense: an exact copy of the request, a
// well-formed exception, a good frame from station 5 when 3 was asked, a broken CRC, 2 bytes where
// a reply has 7, and two frames making 14 bytes. In the broadcast row the answer depends on the
// register, since the suggestion needs a second read that succeeds after the first came back
// damaged.
INSTANTIATE_TEST_SUITE_P(
    Replies, ScanDubious,
    testing::Values(
        DubiousRow {{"EchoAlone"}, 3, [](const ByteArray &req) { return req; }, "echo", true},
        DubiousRow {{"Exception"},
                    3,
                    [](const ByteArray &req) {
                        return rtu::exceptionReply(req[0], req[1],
                                                   rtu::exception::IllegalDataAddress);
                    },
                    "exception 02 (illegal data address)",
                    false},
        DubiousRow {{"AnotherStation"},
                    3,
                    [](const ByteArray &) { return rtu::readReply(5, {5}); },
                    "a second device: station 5",
                    false},
        DubiousRow {{"BadCrc"},
                    3,
                    [](const ByteArray &) { return withBadCrc(rtu::readReply(3, {3})); },
                    "bad CRC: noise, or the wrong parity",
                    false},
        DubiousRow {{"TooFew"},
                    3,
                    [](const ByteArray &) {
                        return ByteArray {0x03, 0x03};
                    },
                    "too few bytes",
                    false},
        DubiousRow {{"TwoReplies"},
                    3,
                    [](const ByteArray &) {
                        ByteArray two = withBadCrc(rtu::readReply(3, {3}));
                        const ByteArray other = rtu::readReply(4, {4});
                        two.insert(two.end(), other.begin(), other.end());
                        return two;
                    },
                    "more bytes than one reply",
                    false},
        // Several modules: the replies to the station register differ and mix; the rate
        // register, which all of them hold alike, comes back intact.
        DubiousRow {{"SeveralAtTheBroadcast"},
                    0,
                    [](const ByteArray &req) {
                        const rtu::Parsed p = rtu::parseRequest(req);
                        return p.request->address == tkv::catalogue::reg::Baud
                            ? rtu::readReply(0, {5})
                            : withBadCrc(rtu::readReply(0, {7}));
                    },
                    "several devices answered the broadcast",
                    false}),
    [](const testing::TestParamInfo<DubiousRow> &row) { return std::string(row.param.name); });

TEST_F(ScanPortTest, APortThatDoesNotOpenRunsNoTrial)
{
    // Takes back what SetUp added, so the open itself fails and no write may follow.
    library.removePort(Port);
    const scan::PortScan r = run(scan::defaultPlan());
    EXPECT_NE(r.openResult, 0);
    EXPECT_EQ(r.trialsRun, 0);
    EXPECT_TRUE(library.writes(Port).empty());
}

TEST_F(ScanPortTest, ARateThePortRefusesIsSkippedAndAStopEndsThePort)
{
    // Every sio_setline now fails, so each of the 11 default trials is skipped before its probe:
    // trialDone still runs for it, but trialsRun does not count it.
    library.failWith(Port, "sio_setline", -5);
    int done = 0;
    scan::PortControl control;
    control.trialDone = [&] { ++done; };
    const scan::PortScan refused = run(scan::defaultPlan(), control);
    EXPECT_EQ(refused.trialsRun, 0);
    EXPECT_EQ(done, 11) << "every trial counts as done for the progress";
    EXPECT_TRUE(library.writes(Port).empty());

    // A result of 0 lifts the scripted failure, so that the zero trials below are due to the stop
    // request alone.
    library.failWith(Port, "sio_setline", 0);
    control.stopRequested = [] { return true; };
    EXPECT_EQ(run(scan::defaultPlan(), control).trialsRun, 0);
}

} // namespace
