// Calibration against reference temperatures, in virtual time: a module at the bench whose
// sensor reads what each test gives it, with the offset register the calibration writes.

#include "Calibration.h"
#include "Catalogue.h"
#include "Codec.h"
#include "NamedRow.h"
#include "RtuFrame.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace tkv::calibration;

namespace {

namespace reg = tkv::catalogue::reg;

constexpr Millis ReadTakes = 40; // a read's request and reply on the wire, at 9600 baud

// The module at the bench: its register reads the sensor plus the offset; writes change the
// offset and are kept as the frames the link would send.
class BenchModule : public CalibrationIo
{
public:
    // The sensor's value in tenths at a time; the offset comes on top.
    std::function<int(Millis)> sensor = [](Millis) { return 250; };
    // Whether the module answers a read at a time.
    std::function<bool(Millis)> answers = [](Millis) { return true; };
    // Whether a write succeeds, and why not.
    std::string writeRefusal;
    // The operator stops at this placement.
    std::optional<std::size_t> stopAtPlace;

    int offset = 0;
    Millis clock = 100'000;
    std::vector<Millis> readTimes;
    std::vector<Millis> placeTimes;
    std::vector<Millis> writeTimes;
    std::vector<ByteArray> writes;

    Millis now() override { return clock; }
    bool waitUntil(Millis t) override
    {
        clock = std::max(clock, t);
        return true;
    }
    bool place(std::size_t point, int) override
    {
        if (stopAtPlace == point)
            return false;
        clock += 1000; // the operator's Enter
        placeTimes.push_back(clock);
        return true;
    }
    std::optional<std::int16_t> readTemperature() override
    {
        readTimes.push_back(clock);
        const Millis at = clock;
        clock += ReadTakes;
        if (!answers(at))
            return std::nullopt;
        const int value = sensor(at);
        return static_cast<std::int16_t>(value == tkv::catalogue::SensorFault ? value
                                                                              : value + offset);
    }
    bool writeOffset(std::uint16_t word, std::string &why) override
    {
        writeTimes.push_back(clock);
        clock += ReadTakes;
        if (!writeRefusal.empty()) {
            why = writeRefusal;
            return false;
        }
        writes.push_back(tkv::rtu::writeSingleRequest(1, reg::Offset, word));
        offset = static_cast<std::int16_t>(word);
        return true;
    }
};

Plan planAt(std::vector<int> references, int offsetBefore = 0, Millis updateTime = 1000)
{
    Plan plan;
    plan.references = std::move(references);
    plan.offsetBefore = offsetBefore;
    plan.updateTime = updateTime;
    return plan;
}

TEST(Calibration, AReadingThreeTenthsHighGetsAnOffsetOfMinusThreeTenths)
{
    BenchModule module;
    module.sensor = [](Millis) { return 253; };
    Calibration calibration(planAt({2500}, 0, 2000));
    const RunOutcome run = tkv::calibration::run(calibration, module);

    ASSERT_EQ(run.outcome.result, Result::Calibrated) << run.outcome.says;
    EXPECT_FALSE(run.stopped);
    EXPECT_TRUE(run.outcome.offsetWritten);
    ASSERT_EQ(module.writes.size(), 1u);
    // -0.3 °C is -3 tenths, 0xFFFD in the register's two's complement.
    EXPECT_EQ(GetHEXString(module.writes[0]),
              GetHEXString(tkv::rtu::framed({0x01, 0x06, 0x00, 0x04, 0xFF, 0xFD})));
    const CalibrationRecord &r = calibration.record();
    EXPECT_EQ(r.offsetBefore, 0);
    EXPECT_EQ(r.offsetAfter, -3);
    ASSERT_EQ(r.points.size(), 1u);
    EXPECT_EQ(r.points[0].asFound, 253);
    EXPECT_EQ(r.points[0].asFoundError(), 30);
    EXPECT_TRUE(r.points[0].asFoundMeasured);
    EXPECT_EQ(r.points[0].asLeft, 250);
    EXPECT_EQ(r.points[0].asLeftError(), 0);
    EXPECT_EQ(run.outcome.says, "offset 0.0 °C -> -0.3 °C; as-left error 0.0 °C at 25.0 °C");

    // Five readings one update time apart before the write, and the as-left reading one
    // update time after it.
    ASSERT_EQ(module.readTimes.size(), 6u);
    for (std::size_t i = 1; i < 5; ++i)
        EXPECT_EQ(module.readTimes[i] - module.readTimes[i - 1], 2000);
    ASSERT_EQ(module.writeTimes.size(), 1u);
    EXPECT_GT(module.writeTimes[0], module.readTimes[4]);
    EXPECT_GE(module.readTimes[5] - module.writeTimes[0], 2000);
}

struct OffsetRow : tkv::test::NamedRow
{
    int offsetBefore; // tenths
    int reads; // tenths, the offset before included
    int reference; // hundredths
    Result result;
    int offsetAfter; // tenths
};

class CalibrationOffset : public testing::TestWithParam<OffsetRow>
{
};

TEST_P(CalibrationOffset, IsTheOldLessTheErrorWithinTheRegistersRange)
{
    const OffsetRow &row = GetParam();
    BenchModule module;
    module.offset = row.offsetBefore;
    module.sensor = [&](Millis) { return row.reads - row.offsetBefore; };
    Calibration calibration(planAt({row.reference}, row.offsetBefore));
    const Outcome outcome = run(calibration, module).outcome;

    EXPECT_EQ(outcome.result, row.result) << outcome.says;
    EXPECT_EQ(calibration.record().offsetAfter, row.offsetAfter);
    EXPECT_EQ(module.offset, row.offsetAfter);
    const bool changes = row.offsetAfter != row.offsetBefore;
    EXPECT_EQ(module.writes.size(), changes ? 1u : 0u);
    EXPECT_EQ(outcome.offsetWritten, changes);
    if (row.result == Result::Refused) {
        EXPECT_NE(outcome.says.find("beyond the offset's range -12.8 °C to 12.7 °C; nothing "
                                    "written"),
                  std::string::npos)
            << outcome.says;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Errors, CalibrationOffset,
    testing::Values(
        OffsetRow {{"HighByTheWholeRange"}, 0, 378, 2500, Result::Calibrated, -128},
        OffsetRow {{"HighBeyondTheRange"}, 0, 379, 2500, Result::Refused, 0},
        OffsetRow {{"LowByTheWholeRange"}, 0, 123, 2500, Result::Calibrated, 127},
        OffsetRow {{"LowBeyondTheRange"}, 0, 122, 2500, Result::Refused, 0},
        OffsetRow {{"OldOffsetTakenIntoAccount"}, -100, 183, 2500, Result::Calibrated, -33},
        OffsetRow {{"OldOffsetPushedBeyondTheRange"}, -100, 280, 2500, Result::Refused, -100},
        // Errors of hundredths to the module's tenths: half a tenth away from zero.
        OffsetRow {{"QuarterRoundsUp"}, 0, 253, 2505, Result::Calibrated, -3},
        OffsetRow {{"BelowAQuarterRoundsDown"}, 0, 253, 2506, Result::Calibrated, -2},
        OffsetRow {{"NegativeQuarterRoundsAwayFromZero"}, 0, 247, 2495, Result::Calibrated, 3},
        OffsetRow {{"RightAlreadyWritesNothing"}, 5, 250, 2500, Result::Calibrated, 5},
        OffsetRow {{"NegativeReference"}, 0, -198, -2000, Result::Calibrated, -2}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(Calibration, ReadingsThatNeverSettleTimeOutWithNothingWritten)
{
    BenchModule module;
    // Noise of up to 2 degrees, drawn afresh at each update as the virtual module's --wander.
    std::mt19937 dice(11);
    std::map<Millis, int> drawn;
    module.sensor = [&](Millis at) {
        const Millis slot = at / 1000;
        if (!drawn.count(slot))
            drawn[slot] = 250 + std::uniform_int_distribution<int>(-20, 20)(dice);
        return drawn[slot];
    };
    Calibration calibration(planAt({2500}));
    const Outcome outcome = run(calibration, module).outcome;

    EXPECT_EQ(outcome.result, Result::NotSteady);
    EXPECT_NE(outcome.says.find("the readings at 25.0 °C did not settle within 10 min"),
              std::string::npos)
        << outcome.says;
    EXPECT_TRUE(module.writes.empty());
    EXPECT_FALSE(outcome.offsetWritten);
    EXPECT_TRUE(calibration.record().points.empty());
    // Read for the whole time-out, no longer.
    ASSERT_FALSE(module.readTimes.empty());
    const Millis span = module.readTimes.back() - module.placeTimes.front();
    EXPECT_GE(span, DefaultTimeout - 1000);
    EXPECT_LE(span, DefaultTimeout);
}

TEST(Calibration, AReadWithoutReplyBreaksTheRun)
{
    BenchModule module;
    module.answers = [](Millis at) { return (at / 1000) % 4 != 3; }; // every fourth is lost
    Plan plan = planAt({2500});
    plan.timeout = 60'000;
    Calibration shortWait(plan);
    const Outcome outcome = run(shortWait, module).outcome;
    EXPECT_EQ(outcome.result, Result::NotSteady);
    EXPECT_NE(outcome.says.find("within 1 min"), std::string::npos) << outcome.says;
    EXPECT_NE(outcome.says.find("no reply"), std::string::npos) << outcome.says;
    EXPECT_TRUE(module.writes.empty());
}

TEST(Calibration, TwoPointsTheSecondOnTheNewOffsetOnceTheBlockHasSettled)
{
    BenchModule module;
    // 0.3 high at 25 °C and 0.5 high at 50 °C; the block takes a minute to get from one to
    // the other once the module is in it.
    module.sensor = [&](Millis at) {
        if (module.placeTimes.size() < 2)
            return 253;
        const Millis since = at - module.placeTimes[1];
        return since >= 60'000 ? 505 : 253 + int((505 - 253) * since / 60'000);
    };
    Calibration calibration(planAt({2500, 5000}));
    const Outcome outcome = run(calibration, module).outcome;

    ASSERT_EQ(outcome.result, Result::Calibrated) << outcome.says;
    ASSERT_EQ(module.placeTimes.size(), 2u);
    ASSERT_EQ(module.writes.size(), 1u);
    EXPECT_LT(module.writeTimes[0], module.placeTimes[1]) << "written at the first point";
    const CalibrationRecord &r = calibration.record();
    ASSERT_EQ(r.points.size(), 2u);
    EXPECT_EQ(r.offsetAfter, -3);
    EXPECT_EQ(r.points[1].reference, 5000);
    EXPECT_EQ(r.points[1].asLeft, 502);
    EXPECT_EQ(r.points[1].asLeftError(), 20);
    EXPECT_EQ(r.points[1].asFound, 505);
    EXPECT_EQ(r.points[1].asFoundError(), 50);
    EXPECT_FALSE(r.points[1].asFoundMeasured);
    // The five steady readings at 50 °C all came after the block had got there.
    ASSERT_GE(module.readTimes.size(), 5u);
    EXPECT_GE(module.readTimes[module.readTimes.size() - 5], module.placeTimes[1] + 60'000);
    EXPECT_EQ(outcome.says,
              "offset 0.0 °C -> -0.3 °C; as-left error 0.0 °C at 25.0 °C, +0.2 °C "
              "at 50.0 °C");
}

TEST(Calibration, ASensorFaultEndsIt)
{
    BenchModule module;
    module.sensor = [](Millis) { return int(tkv::catalogue::SensorFault); };
    Calibration calibration(planAt({2500}));
    const Outcome outcome = run(calibration, module).outcome;
    EXPECT_EQ(outcome.result, Result::SensorFault);
    EXPECT_NE(outcome.says.find("sensor fault"), std::string::npos) << outcome.says;
    EXPECT_TRUE(module.writes.empty());
}

TEST(Calibration, AFailedWriteKeepsTheOldOffsetInTheRecord)
{
    BenchModule module;
    module.sensor = [](Millis) { return 253; };
    module.writeRefusal = "exception 02 illegal data address";
    Calibration calibration(planAt({2500}));
    const Outcome outcome = run(calibration, module).outcome;
    EXPECT_EQ(outcome.result, Result::WriteFailed);
    EXPECT_EQ(outcome.says, "writing the offset -0.3 °C failed: exception 02 illegal data address");
    EXPECT_FALSE(outcome.offsetWritten);
    EXPECT_EQ(calibration.record().offsetAfter, 0);
}

TEST(Calibration, TheOperatorsStopEndsTheRun)
{
    BenchModule module;
    module.sensor = [](Millis) { return 253; };
    module.stopAtPlace = 1;
    Calibration calibration(planAt({2500, 5000}));
    const RunOutcome run = tkv::calibration::run(calibration, module);
    EXPECT_TRUE(run.stopped);
    EXPECT_EQ(run.outcome.result, Result::Running);
    EXPECT_TRUE(run.outcome.offsetWritten) << "the first point was done";
    EXPECT_EQ(calibration.record().points.size(), 1u);
}

TEST(Calibration, TakesOneToTenPoints)
{
    EXPECT_EQ(Calibration(planAt({})).outcome().result, Result::Refused);
    EXPECT_EQ(Calibration(planAt(std::vector<int>(11, 2500))).outcome().result, Result::Refused);
    EXPECT_EQ(Calibration(planAt(std::vector<int>(10, 2500))).next().kind, Step::Place);
}

} // namespace
