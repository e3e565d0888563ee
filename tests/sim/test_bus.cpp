// The virtual bus: replies sent at once mix bit by bit where the modules differ, each module
// answers its own station and every module the broadcast, and the state file of a bus.

#include "Bus.h"
#include "StateFile.h"

#include <gtest/gtest.h>

namespace {

using namespace tkv::sim;
namespace rtu = tkv::rtu;

// Byte 1 is 0x0F against 0xF0, where all eight bits are disputed, so no value is expected of it.
// It is covered only by the comparison of the two runs.
TEST(BusOverlap, KeepsTheBitsTheSendersAgreeOnAndIsReproducible)
{
    const std::vector<ByteArray> sent {{0x00, 0x0F, 0xAA}, {0x00, 0xF0, 0xAA, 0x11}};
    // Drawing advances a generator, so each run needs its own, started from the same seed.
    std::mt19937 a(7);
    std::mt19937 b(7);
    const ByteArray line = Bus::overlap(sent, a);
    EXPECT_EQ(line, Bus::overlap(sent, b)) << "one seed, one result";
    ASSERT_EQ(line.size(), 4u);
    EXPECT_EQ(line[0], 0x00);
    EXPECT_EQ(line[2], 0xAA);
    EXPECT_EQ(line[3], 0x11) << "past the shorter one the longer one alone";
    std::mt19937 dice(1);
    // Two draws may agree by chance, so sixteen pairs are tried and one difference is enough.
    bool differs = false;
    for (int i = 0; i < 16; ++i)
        differs
            |= Bus::overlap({{0x0F}, {0xF0}}, dice)[0] != Bus::overlap({{0x0F}, {0xF0}}, dice)[0];
    EXPECT_TRUE(differs) << "disputed bits come from the dice";
}

class BusTest : public testing::Test
{
protected:
    // The models are held by unique_ptr, so the raw pointers given to the bus stay valid while the
    // vector grows. What the bus sends is collected in line.
    void build(const std::vector<std::uint16_t> &stations)
    {
        for (std::size_t i = 0; i < stations.size(); ++i) {
            ModuleSettings s;
            s.address = stations[i];
            models.push_back(std::make_unique<ModuleModel>(s, 40 + std::uint32_t(i)));
            pointers.push_back(models.back().get());
        }
        EngineOptions options;
        options.wander = false;
        Bus::Hooks hooks;
        hooks.write = [this](const ByteArray &b) { line.insert(line.end(), b.begin(), b.end()); };
        bus = std::make_unique<Bus>(pointers, options, hooks, now, 5);
    }
    // Sends request and runs the line until nothing is due.
    ByteArray exchange(const ByteArray &request)
    {
        // Drops the bytes of the exchange before, so that line holds only the answer to this
        // request.
        line.clear();
        bus->received(now, request.data(), request.size(), ObservedLine {});
        // Time is simulated: the clock jumps from one deadline to the next without waiting. The
        // loop ends when nothing is due or when the next deadline is a second or more away.
        while (bus->nextDeadline() != NoDeadline && bus->nextDeadline() < now + 1'000'000) {
            now = bus->nextDeadline();
            bus->advance(now);
        }
        // Leaves 100 ms of quiet, so that the next request is clearly a frame of its own.
        now += 100'000;
        return line;
    }

    Micros now = 1'000'000;
    // The models and the pointers are declared before the bus and are therefore destroyed after
    // it.
    std::vector<std::unique_ptr<ModuleModel>> models;
    std::vector<ModuleModel *> pointers;
    std::unique_ptr<Bus> bus;
    ByteArray line;
};

TEST_F(BusTest, EachStationAnswersAloneAndTheBroadcastOverlaps)
{
    build({1, 7, 12});
    // Register 0x0001 holds the station address, so each reply shows which module sent it.
    for (const std::uint8_t station : {1, 7, 12}) {
        const ByteArray reply = exchange(rtu::readHoldingRequest(station, 0x0001, 1));
        EXPECT_EQ(reply, rtu::readReply(station, {station}));
    }
    // No module has station 3, so the line stays silent.
    EXPECT_TRUE(exchange(rtu::readHoldingRequest(3, 0x0001, 1)).empty());
    // The three replies differ in the value (1, 7 and 12) and so in the CRC. Station, function and
    // byte count are the same in all of them and survive; the mixed rest no longer matches its
    // CRC.
    const ByteArray mixed = exchange(rtu::readHoldingRequest(0, 0x0001, 1));
    ASSERT_EQ(mixed.size(), 7u);
    EXPECT_EQ(ByteArray(mixed.begin(), mixed.begin() + 3), (ByteArray {0x00, 0x03, 0x02}));
    EXPECT_EQ(rtu::judgeReply(rtu::readHoldingRequest(0, 0x0001, 1), mixed), rtu::Verdict::BadCrc);
    // What they all hold alike comes back whole; a broadcast write reaches every one.
    EXPECT_EQ(exchange(rtu::readHoldingRequest(0, 0x0003, 1)), rtu::readReply(0, {5}));
    // The reply to a single write repeats the request, so the three replies are identical and
    // overlap without damage.
    const ByteArray write = rtu::writeSingleRequest(0, 0x0006, 1);
    EXPECT_EQ(exchange(write), write);
    for (const auto &m : models)
        EXPECT_EQ(m->stored().led, 1);
}

TEST_F(BusTest, OneModuleSendsAsItsEngineDoes)
{
    build({4});
    // With one sender there is nothing to mix, so even a broadcast read comes back whole, with
    // station 0 in the reply.
    EXPECT_EQ(exchange(rtu::readHoldingRequest(0, 0x0001, 1)), rtu::readReply(0, {4}));
}

TEST(BusState, SectionsRoundTripAndOneModuleKeepsTheFormat)
{
    ModuleSettings one;
    one.address = 7;
    one.led = 1;
    ModuleSettings two;
    two.address = 12;
    two.offset = -15;
    const std::string text = formatBusState({{7, one}, {12, two}});
    EXPECT_NE(text.find("[station 7]\naddress=7\n"), std::string::npos) << text;
    const BusStateLoad load = parseBusState(text);
    ASSERT_TRUE(load.error.empty()) << load.error;
    EXPECT_TRUE(load.sectioned);
    ASSERT_EQ(load.stations.size(), 2u);
    EXPECT_EQ(load.stations[0].station, 7);
    EXPECT_EQ(load.stations[0].settings, one);
    EXPECT_EQ(load.stations[1].settings, two);

    // A bus of one module is written without a section heading, exactly as formatState writes it.
    // The parser accepts both forms and tells them apart by sectioned.
    EXPECT_EQ(formatBusState({{7, one}}), formatState(one));
    const BusStateLoad flat = parseBusState(formatState(one));
    ASSERT_EQ(flat.stations.size(), 1u);
    EXPECT_FALSE(flat.sectioned);
    EXPECT_EQ(flat.stations[0].settings, one);
}

TEST(BusState, BadSectionsNameTheirLine)
{
    // The error names the second heading, not the first.
    EXPECT_EQ(parseBusState("[station 3]\nled=1\n[station 3]\n").error,
              "line 3: section [station 3] given twice");
    EXPECT_EQ(parseBusState("# memory\n[station 0]\n").error,
              "line 2: expected [station N] with N 1 to 247");
    EXPECT_EQ(parseBusState("led=1\n[station 3]\n").error,
              "line 1: a setting before the first [station N]");
    EXPECT_EQ(parseBusState("[station 3]\nled=1\n\n[station 4]\nled=9\n").error,
              "line 5: value 9 out of range for led");
}

} // namespace
