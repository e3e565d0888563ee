// The temperature trend's reads through the main window's request cycle, on a module on the
// scripted serial library in virtual time: the update time read once with both its bytes, the
// temperature at that period as the read button reads it, one request at a time on the line
// (the trend waits for a pending click, a click waits whole for a pending trend read and gets
// its own reply), the pauses, the reads without a reply, and no read after the trend is gone.

#include "Catalogue.h"
#include "ConsoleFixture.h"
#include "FakeModule.h"
#include "MonitorBox.h"
#include "NamedRow.h"
#include "TrendSampler.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

namespace reg = tkv::catalogue::reg;
using State = TrendSampler::State;

constexpr std::uint16_t RandomId = 4660;

class TrendSamplerTest : public testing::Test
{
protected:
    TrendSamplerTest()
    {
        module.registers = {
            {reg::Temperature, 250}, {reg::UpdateTime, 2}, {reg::Id, RandomId}, {reg::Station, 1}};
        console.openPort();
        m_taken = console.window->link().ReplyTaken.connect(
            [this] { taken.push_back(console.clock.elapsed()); });
    }

    void start(std::size_t capacity = TrendSeries::DefaultCapacity)
    {
        sampler = std::make_unique<TrendSampler>(
            console.window->link(), *console.window->console(), console.clock, QStringLiteral("00"),
            QDateTime(QDate(2024, 5, 1), QTime(10, 0)), capacity);
    }

    // Advances in 10 ms steps until done() holds, at most deadlineMs; returns done().
    bool advanceUntil(const std::function<bool()> &done, std::uint64_t deadlineMs = 60'000)
    {
        for (std::uint64_t ms = 0; ms < deadlineMs && !done(); ms += 10)
            console.clock.advance(10);
        return done();
    }

    bool periodKnown()
    {
        return advanceUntil([this] { return sampler->periodKnown(); });
    }

    std::size_t temperatureReads() const { return module.readsOf(reg::Temperature).size(); }

    ConsoleFixture console;
    FakeModule module {console.library, console.clock, 1};
    std::vector<std::uint64_t> taken; // the reply timer's ticks that took what came
    std::unique_ptr<TrendSampler> sampler;

private:
    tkv::Connection m_taken;
};

TEST_F(TrendSamplerTest, ReadsTheUpdateTimeOnceThenTheTemperatureEveryUpdateTime)
{
    std::uint16_t next = 250;
    module.answer = [&](std::uint16_t r) -> std::optional<std::uint16_t> {
        if (r == reg::Temperature)
            return next++;
        return module.registers.at(r);
    };
    start();
    // The update time first, as its frame's read button reads it: the kind set, zhsj blanked.
    ASSERT_EQ(module.written.size(), 1u);
    EXPECT_EQ(module.readsOf(reg::UpdateTime).size(), 1u);
    EXPECT_EQ(console.window->ReqKind(), 32);
    EXPECT_EQ(console.edit("zhsj")->text(), QStringLiteral(" "));
    ASSERT_TRUE(periodKnown());
    EXPECT_EQ(sampler->periodS(), 2);
    EXPECT_EQ(console.edit("zhsj")->text(), QStringLiteral("2"));

    console.clock.advance(20'000);
    const std::vector<FakeModule::Written> reads = module.readsOf(reg::Temperature);
    ASSERT_GE(reads.size(), 10u);
    for (std::size_t i = 1; i < reads.size(); ++i)
        EXPECT_EQ(reads[i].atMs - reads[i - 1].atMs, 2000u) << i;
    EXPECT_EQ(module.readsOf(reg::UpdateTime).size(), 1u);

    // Every reply taken is a reading, at the time of its read, in order.
    const std::deque<TrendReading> &readings = sampler->series().readings();
    ASSERT_GE(readings.size(), reads.size() - 1);
    for (std::size_t i = 0; i < readings.size(); ++i) {
        EXPECT_TRUE(readings[i].hasValue()) << i;
        EXPECT_EQ(readings[i].tenths, 250 + int(i));
        if (i > 0) {
            EXPECT_EQ(readings[i].atMs - readings[i - 1].atMs, 2000);
        }
    }
    // Each read shows in the temperature field and the monitor box as a click of its button.
    ASSERT_TRUE(advanceUntil([&] { return !console.window->link().requestPending(); }));
    EXPECT_EQ(console.edit("CH1")->text(), RegisterMap::tenthsText(float(readings.back().tenths)));
    EXPECT_EQ(console.window->ReqKind(), 2);
    EXPECT_EQ(console.monitor().count(QStringLiteral("发送: ")), int(module.written.size()));
    EXPECT_EQ(sampler->series().withoutReply(), 0u);
}

struct UpdateTimeRow : tkv::test::NamedRow
{
    std::optional<std::uint16_t> register2; // none: the module does not answer
    int periodS;
    const char *zhsj; // the window's field, which shows the low byte
};

class TrendUpdateTime : public testing::TestWithParam<UpdateTimeRow>
{
};

TEST_P(TrendUpdateTime, TakesBothBytesAndAtLeastOneSecond)
{
    ConsoleFixture console;
    FakeModule module {console.library, console.clock, 1};
    if (GetParam().register2)
        module.registers[reg::UpdateTime] = *GetParam().register2;
    console.openPort();
    TrendSampler sampler(console.window->link(), *console.window->console(), console.clock,
                         QStringLiteral("00"), QDateTime::currentDateTime());
    for (int i = 0; i < 300 && !sampler.periodKnown(); ++i)
        console.clock.advance(10);
    ASSERT_TRUE(sampler.periodKnown());
    EXPECT_EQ(sampler.periodS(), GetParam().periodS);
    EXPECT_EQ(sampler.moduleUpdateTime(), GetParam().register2);
    EXPECT_EQ(console.edit("zhsj")->text(), QString::fromUtf8(GetParam().zhsj));
}

INSTANTIATE_TEST_SUITE_P(Replies, TrendUpdateTime,
                         testing::Values(UpdateTimeRow {{"Zero"}, 0, 1, "0"},
                                         UpdateTimeRow {{"One"}, 1, 1, "1"},
                                         UpdateTimeRow {{"Five"}, 5, 5, "5"},
                                         UpdateTimeRow {{"HighByteOnly"}, 0x0100, 256, "0"},
                                         UpdateTimeRow {{"BothBytes"}, 0x0102, 258, "2"},
                                         UpdateTimeRow {{"NoReply"}, std::nullopt, 1, " "}),
                         [](const auto &row) { return std::string(row.param.name); });

// Each write came while nothing was pending: the reply timer took what came between it and the
// write before, or the pending time had passed.
void expectOneRequestAtATime(const std::vector<FakeModule::Written> &written,
                             const std::vector<std::uint64_t> &taken)
{
    for (std::size_t i = 1; i < written.size(); ++i) {
        const std::uint64_t before = written[i - 1].atMs;
        const std::uint64_t at = written[i].atMs;
        const bool tickBetween = std::any_of(
            taken.begin(), taken.end(), [&](std::uint64_t t) { return t >= before && t <= at; });
        EXPECT_TRUE(tickBetween || at - before >= ConsoleLink::PendingLimitMs)
            << "write " << i << " at " << at << " ms, the one before at " << before << " ms";
    }
}

TEST_F(TrendSamplerTest, AClickAtAnyMomentGetsItsOwnReplyAndTheTrendAllItsReadings)
{
    start();
    ASSERT_TRUE(periodKnown());
    // Clicks at moments that fall all over the trend's period: while its read is pending, while
    // the line is free, just before its next read is due.
    for (int k = 0; k < 24; ++k) {
        console.clock.advance(173);
        const char *button = k % 2 ? "Command29" : "Command20";
        const char *field = k % 2 ? "random_ID" : "fhGPRSaddr";
        const QString expected = k % 2 ? QString::number(RandomId) : QStringLiteral("1");
        console.edit(field)->setText(QStringLiteral("x"));
        console.click(button);
        ASSERT_TRUE(advanceUntil([&] { return console.edit(field)->text() == expected; }, 5000))
            << button << " at " << console.clock.elapsed() << " ms shows "
            << console.edit(field)->text().toStdString();
    }
    console.clock.advance(5000);
    expectOneRequestAtATime(module.written, taken);
    // No trend read was answered by a click's reply nor lost to one.
    EXPECT_EQ(sampler->series().withoutReply(), 0u);
    for (const TrendReading &reading : sampler->series().readings())
        EXPECT_EQ(reading.tenths, 250);
    EXPECT_GE(sampler->series().reads(), temperatureReads() - 1);
}

TEST_F(TrendSamplerTest, AClickDuringATrendReadWaitsWholeUntilItsReplyIsTaken)
{
    start();
    ASSERT_TRUE(periodKnown());
    const std::size_t before = temperatureReads();
    ASSERT_TRUE(advanceUntil([&] { return temperatureReads() > before; }));
    const std::size_t writes = module.written.size();

    console.edit("random_ID")->setText(QStringLiteral("7"));
    console.click("Command29");
    // Held whole: not sent, its field not blanked, the trend's kind still pending.
    EXPECT_EQ(module.written.size(), writes);
    EXPECT_EQ(console.edit("random_ID")->text(), QStringLiteral("7"));
    EXPECT_EQ(console.window->ReqKind(), 2);

    ASSERT_TRUE(advanceUntil([&] { return module.written.size() > writes; }, 2000));
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(module.written.back().atMs, taken.back()) << "sent at the tick that took the trend's";
    EXPECT_EQ(console.window->ReqKind(), 8);
    ASSERT_TRUE(advanceUntil(
        [&] { return console.edit("random_ID")->text() == QString::number(RandomId); }, 2000));
    EXPECT_EQ(sampler->series().readings().back().tenths, 250);
}

TEST_F(TrendSamplerTest, WaitsForAPendingClickBeforeItsNextRead)
{
    start();
    ASSERT_TRUE(periodKnown());
    const std::size_t before = temperatureReads();
    ASSERT_TRUE(advanceUntil([&] { return temperatureReads() > before; }));
    // Just before the next read is due, a click whose module answers late.
    console.clock.advance(1990);
    module.replyDelayMs = 300;
    console.click("Command20");
    const std::uint64_t clicked = console.clock.elapsed();
    ASSERT_TRUE(advanceUntil([&] { return temperatureReads() > before + 1; }, 5000));
    const std::uint64_t trendRead = module.readsOf(reg::Temperature).back().atMs;
    EXPECT_GT(trendRead, clicked + 300) << "the trend read went out while the click was pending";
    EXPECT_TRUE(std::any_of(taken.begin(), taken.end(),
                            [&](std::uint64_t t) { return t > clicked && t <= trendRead; }));
    EXPECT_EQ(console.edit("fhGPRSaddr")->text(), QStringLiteral("1"));
}

TEST_F(TrendSamplerTest, PausesWhileThePortIsClosedAScanRunsOrTheUserPausesAndGoesOnAfter)
{
    start();
    ASSERT_TRUE(periodKnown());
    console.clock.advance(5000);
    ASSERT_EQ(sampler->state(), State::Reading);

    auto readsWhile = [&](const std::function<void()> &pause, State expected) {
        pause();
        console.clock.advance(1000); // a read under way ends
        EXPECT_EQ(sampler->state(), expected);
        const std::size_t reads = temperatureReads();
        console.clock.advance(10'000);
        return temperatureReads() - reads;
    };
    EXPECT_EQ(readsWhile([&] { console.click("cmdClosePort"); }, State::PortClosed), 0u);
    console.openPort();
    ASSERT_TRUE(advanceUntil([&] { return sampler->state() == State::Reading; }));
    const std::size_t kept = sampler->series().readings().size();
    console.clock.advance(5000);
    ASSERT_GT(sampler->series().readings().size(), kept);
    EXPECT_TRUE(sampler->series().readings()[kept].resumed);
    EXPECT_FALSE(sampler->series().readings().back().resumed);

    EXPECT_EQ(readsWhile([&] { sampler->setPaused(true); }, State::PausedByUser), 0u);
    sampler->setPaused(false);
    console.clock.advance(5000);
    EXPECT_EQ(sampler->state(), State::Reading);
    EXPECT_GT(temperatureReads(), 0u);

    // A scan: its probes go out, the trend's reads do not.
    console.click("cmdClosePort");
    const std::size_t reads = temperatureReads();
    console.window->Command1_Click();
    ASSERT_TRUE(advanceUntil([&] { return sampler->state() == State::Scanning; }, 1000));
    ASSERT_TRUE(advanceUntil([&] { return !console.window->link().scanRunning(); }));
    EXPECT_EQ(temperatureReads(), reads);
    console.openPort();
    ASSERT_TRUE(advanceUntil([&] { return temperatureReads() > reads; }, 5000));
    EXPECT_EQ(sampler->state(), State::Reading);
}

TEST_F(TrendSamplerTest, CountsReadsWithoutAReplyAndTheSensorFault)
{
    int n = 0;
    module.answer = [&](std::uint16_t r) -> std::optional<std::uint16_t> {
        if (r != reg::Temperature)
            return module.registers.at(r);
        switch (n++) {
        case 1:
            return std::nullopt;
        case 2:
            return std::uint16_t(0xF800);
        default:
            return std::uint16_t(251);
        }
    };
    start();
    ASSERT_TRUE(periodKnown());
    ASSERT_TRUE(advanceUntil([&] { return sampler->series().reads() == 4; }));
    const std::deque<TrendReading> &r = sampler->series().readings();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].status, TrendReading::Status::Value);
    EXPECT_EQ(r[1].status, TrendReading::Status::NoReply);
    EXPECT_EQ(r[2].status, TrendReading::Status::SensorFault);
    EXPECT_EQ(r[3].status, TrendReading::Status::Value);
    EXPECT_EQ(sampler->series().withoutReply(), 1u);
    // The read without a reply ended after the pending time; the next one went out on time.
    EXPECT_EQ(r[2].atMs - r[1].atMs, 2000);
}

TEST_F(TrendSamplerTest, KeepsItsCapacityOfReadingsAndCountsThemAll)
{
    module.registers[reg::UpdateTime] = 1;
    start(5);
    ASSERT_TRUE(periodKnown());
    ASSERT_TRUE(advanceUntil([&] { return sampler->series().reads() == 20; }));
    EXPECT_EQ(sampler->series().readings().size(), 5u);
    EXPECT_TRUE(sampler->series().dropped());
    EXPECT_EQ(sampler->series().readings().back().atMs - sampler->series().readings().front().atMs,
              4000);
}

TEST_F(TrendSamplerTest, AfterItIsGoneNoReadGoesOutAndTheWindowWorksAsBefore)
{
    start();
    ASSERT_TRUE(periodKnown());
    const std::size_t before = temperatureReads();
    ASSERT_TRUE(advanceUntil([&] { return temperatureReads() > before; }));
    console.click("Command29"); // held for the trend's read under way
    const std::size_t writes = module.written.size();
    sampler.reset();
    EXPECT_EQ(module.written.size(), writes + 1) << "the held click goes when the trend goes";

    const std::size_t reads = temperatureReads();
    console.clock.advance(10 * 60'000);
    EXPECT_EQ(temperatureReads(), reads);

    console.click("Command8");
    ASSERT_TRUE(advanceUntil([&] { return console.edit("CH1")->text() == QStringLiteral("25"); }));
    EXPECT_EQ(temperatureReads(), reads + 1);
}

} // namespace
