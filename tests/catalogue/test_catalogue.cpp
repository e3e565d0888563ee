// The module catalogue: the keys and file names it fixes for scripts and state files, the
// ranges the module accepts, the list entries, and the module's rates.

#include "Catalogue.h"
#include "ModuleLine.h"
#include "NamedRow.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

using namespace tkv::catalogue;

namespace {

// What the command line promises its users and what existing state files hold: these names must
// never change. Ranges are the module's own (raw register values).
struct RowFacts : tkv::test::NamedRow
{
    // The lookup key for both directions of the check: byKey must find it as spelled here, and it
    // must sit at the same index in registers().
    const char *key;
    std::uint16_t address;
    // Compared as text when set. When null, the catalogue's own pointer has to be null as well; an
    // empty string would fail.
    const char *stateKey; // null: not kept
    bool writable;
    std::int32_t min;
    std::int32_t max;
    bool isSigned;
    // Raw steps per shown unit: with scale 10 a raw -128 in the offset register stands for -12.8
    // degrees.
    int scale;
};

// Keep these rows in ascending address order. HasExactlyTheseRowsInAddressOrder compares them with
// registers() index by index and also compares the two sizes, so a register added to the catalogue
// needs its row here at the matching place.
const RowFacts facts[] = {
    {{"Temperature"}, "temperature", 0x0000, nullptr, false, -32768, 32767, true, 10},
    {{"Station"}, "station", 0x0001, "address", true, 1, 247, false, 1},
    {{"UpdateTime"}, "update_time", 0x0002, "update-time", true, 1, 65535, false, 1},
    {{"Baud"}, "baud", 0x0003, "baud-index", true, 0, 11, false, 1},
    {{"Offset"}, "offset", 0x0004, "offset", true, -128, 127, true, 10},
    {{"Led"}, "led", 0x0006, "led", true, 0, 1, false, 1},
    {{"LedMode"}, "led_mode", 0x0007, "led-flash-mode", true, 0, 2, false, 1},
    {{"AutoSend"}, "auto_send", 0x000E, "auto-send", true, 0, 1, false, 1},
    {{"SendInterval"}, "send_interval", 0x000F, "auto-send-interval", true, 1, 65535, false, 1},
    {{"Protocol"}, "protocol", 0x0010, "protocol", true, 0, 1, false, 1},
    {{"Id"}, "id", 0x0021, nullptr, false, 0, 65535, false, 1},
    {{"StopBits"}, "stop_bits", 0x0022, "stop-bits", true, 0, 2, false, 1},
    {{"Parity"}, "parity", 0x0023, "parity", true, 0, 2, false, 1},
    {{"Restart"}, "restart", 0x0025, nullptr, true, 0x5AA5, 0x5AA5, false, 1},
};

class CatalogueRow : public testing::TestWithParam<RowFacts>
{
};

// Finds the register by key first, then requires the lookup by address to return the very same
// object, so the two ways in cannot lead to different rows.
TEST_P(CatalogueRow, KeepsItsNamesAddressAndRange)
{
    const RowFacts &f = GetParam();
    const Register *r = tkv40().byKey(f.key);
    // Must stop the test here, since every check below dereferences r.
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(tkv40().byAddress(f.address), r);
    if (f.stateKey)
        EXPECT_STREQ(r->stateKey, f.stateKey);
    else
        EXPECT_EQ(r->stateKey, nullptr);
    EXPECT_TRUE(r->readable);
    EXPECT_EQ(r->writable, f.writable);
    EXPECT_EQ(r->min, f.min);
    EXPECT_EQ(r->max, f.max);
    EXPECT_EQ(r->isSigned, f.isSigned);
    EXPECT_EQ(r->scale, f.scale);
    // Read-only registers and commands are exempt. A command's range is not a state the module
    // rests in: restart, for one, accepts the single value 0x5AA5. For the others, a factory value
    // outside min to max fails.
    EXPECT_TRUE(r->accepts(r->factoryValue) || !r->writable || r->isCommand)
        << "a new module holds a valid value";
}

// The printed form of each row becomes the suffix of its test name, so it has to be unique and
// made of letters, digits and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Tkv40, CatalogueRow, testing::ValuesIn(facts),
                         testing::PrintToStringParamName());

TEST(Catalogue, HasExactlyTheseRowsInAddressOrder)
{
    const auto &rows = tkv40().registers();
    // Stops on a size mismatch, because the loop uses one index for both rows and facts and would
    // otherwise run past the end of the shorter facts.
    ASSERT_EQ(rows.size(), std::size(facts));
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_STREQ(rows[i].key, facts[i].key);
    EXPECT_EQ(tkv40().lastAddress(), reg::Restart);
    EXPECT_EQ(tkv40().byKey("humidity"), nullptr);
    EXPECT_EQ(tkv40().byKey("Temperature"), nullptr) << "keys are exact";
    // 0x0005 lies in the gap between offset (0x0004) and led (0x0006). The lookup must give null
    // for it and not the nearest register.
    EXPECT_EQ(tkv40().byAddress(0x0005), nullptr);
}

TEST(Catalogue, StateRowsAreTheKeptOnesInAddressOrder)
{
    // Copied into strings so that the comparison below is by text and not by pointer.
    std::vector<std::string> keys;
    for (const Register *r : tkv40().stateRows())
        keys.push_back(r->stateKey);
    // The order existing state files were written in.
    EXPECT_EQ(keys,
              (std::vector<std::string> {"address", "update-time", "baud-index", "offset", "led",
                                         "led-flash-mode", "auto-send", "auto-send-interval",
                                         "protocol", "stop-bits", "parity"}));
}

TEST(Catalogue, RestartIsACommandTakingOnlyTheGuardWord)
{
    const Register &r = *tkv40().byAddress(reg::Restart);
    EXPECT_TRUE(r.isCommand);
    EXPECT_TRUE(r.accepts(RestartGuardWord));
    // One below the guard word and zero are both refused, which pins the lower bound; the upper
    // bound is pinned by the restart row in facts, where min and max are equal.
    EXPECT_FALSE(r.accepts(RestartGuardWord - 1));
    EXPECT_FALSE(r.accepts(0));
    // Compares addresses of the elements, so r must be a reference into the same registers()
    // vector and not a copy; with a copy, the restart row itself would fail.
    for (const Register &other : tkv40().registers())
        EXPECT_TRUE(&other == &r || !other.isCommand) << other.key;
}

TEST(Catalogue, ListRegistersNameEveryValueTheyAccept)
{
    // The position of a name is its register value: "1.5" stands second for stop_bits and so means
    // 1, while "115200" stands last of the twelve baud names and means 11.
    const std::pair<const char *, std::vector<std::string>> lists[] = {
        {"stop_bits", {"1", "1.5", "2"}},
        {"parity", {"none", "odd", "even"}},
        {"led_mode", {"off", "mode1", "mode2"}},
        {"protocol", {"protocol1", "protocol2"}},
        {"led", {"off", "on"}},
        {"auto_send", {"off", "on"}},
        {"baud",
         {"300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "43000", "56000", "57600",
          "115200"}},
    };
    // Counting the lists in the catalogue catches a register that became a list without getting
    // its names in the table above; the loop over the table alone would not notice it.
    std::size_t listRows = 0;
    for (const Register &r : tkv40().registers())
        listRows += r.isList() ? 1 : 0;
    EXPECT_EQ(listRows, std::size(lists)) << "no other register is a list";
    for (const auto &[key, names] : lists) {
        const Register &r = *tkv40().byKey(key);
        // Has to stop on a mismatch, as the loop below indexes entries with the positions of
        // names.
        ASSERT_EQ(r.entries.size(), names.size()) << key;
        // Entry i holds value i, and the range is exactly the entries.
        EXPECT_EQ(r.min, 0) << key;
        EXPECT_EQ(r.max, static_cast<std::int32_t>(names.size()) - 1) << key;
        for (std::size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(r.entries[i].value, i) << key;
            EXPECT_EQ(r.entries[i].name, names[i]) << key;
            EXPECT_NE(r.entries[i].windowText, nullptr) << key;
            // Both lookups must return the address of the entry held in the register, which shows
            // that name and value lead to one and the same element.
            EXPECT_EQ(r.entryForName(names[i]), &r.entries[i]) << key;
            EXPECT_EQ(r.entryForValue(static_cast<std::int32_t>(i)), &r.entries[i]) << key;
        }
        // One step past each end of the range. For baud these are 12 and -1; neither may wrap or
        // be clamped to an entry.
        EXPECT_EQ(r.entryForValue(r.max + 1), nullptr) << key;
        EXPECT_EQ(r.entryForValue(-1), nullptr) << key;
    }
    const Register &led = *tkv40().byKey("led");
    EXPECT_EQ(led.entryForName("On"), nullptr) << "names are exact";
    // A leading part of a name, here of both "off" and "on", must not match.
    EXPECT_EQ(led.entryForName("o"), nullptr);
    EXPECT_STREQ(tkv40().byKey("stop_bits")->entryForName("1.5")->windowText, "1.5");
    EXPECT_STREQ(tkv40().byKey("parity")->entryForValue(2)->windowText, "EVEN");
}

TEST(Catalogue, SignedRegistersReadTheirWordAsTwosComplement)
{
    const Register &offset = *tkv40().byKey("offset");
    // 0xFF80 is 65408 unsigned, and 65408 - 65536 = -128, the lowest offset accepted.
    EXPECT_EQ(offset.fromWord(0xFF80), -128);
    EXPECT_TRUE(offset.accepts(offset.fromWord(0xFF80)));
    // The two words just outside the range: 0xFF7F reads as -129, one below min, and 0x0080 as
    // 128, one above max.
    EXPECT_FALSE(offset.accepts(offset.fromWord(0xFF7F))) << "-12.9 degrees";
    EXPECT_FALSE(offset.accepts(offset.fromWord(0x0080))) << "12.8 degrees";
    // The way back: -128 must give the word it was read from above.
    EXPECT_EQ(Register::toWord(-128), 0xFF80);
    // The fault value is signed like a temperature, so it has to survive being turned into a word
    // and read again; otherwise a comparison with SensorFault after a read would fail.
    EXPECT_EQ(tkv40().byKey("temperature")->fromWord(Register::toWord(SensorFault)), SensorFault);

    const Register &interval = *tkv40().byKey("send_interval");
    // Read as signed, 0xFFFF would be -1 and fall below the minimum of 1, so the longest interval
    // would be refused.
    EXPECT_EQ(interval.fromWord(0xFFFF), 65535) << "unsigned words stay positive";
    EXPECT_TRUE(interval.accepts(interval.fromWord(0xFFFF)));
    EXPECT_FALSE(interval.accepts(interval.fromWord(0)));
}

TEST(Catalogue, TakesRowsInAnyOrderAndKeepsThemByAddress)
{
    // A copy, so the rows can be altered here without touching the shared catalogue.
    std::vector<Register> rows = tkv40().registers();
    Register extra = rows[1];
    // Beyond restart at 0x0025, so the row must end up last although it is inserted first. Address
    // and key both have to differ from those of rows[1], because duplicates of either are refused.
    extra.address = 0x0030;
    extra.key = "alarm";
    extra.stateKey = "alarm-level";
    rows.insert(rows.begin(), extra);
    const Catalogue catalogue(rows);
    EXPECT_EQ(catalogue.registers().front().address, reg::Temperature);
    EXPECT_EQ(catalogue.registers().back().address, 0x0030);
    EXPECT_EQ(catalogue.lastAddress(), 0x0030);
    // The lookup must point into the new catalogue's own rows, not into the vector it was built
    // from.
    EXPECT_EQ(catalogue.byKey("alarm"), &catalogue.registers().back());
    EXPECT_STREQ(catalogue.stateRows().back()->stateKey, "alarm-level");
    // With no rows there is no last element to ask, and the answer is 0.
    EXPECT_EQ(Catalogue(std::vector<Register> {}).lastAddress(), 0);
}

TEST(Catalogue, RefusesTwoRowsAtOneAddressOrUnderOneKey)
{
    std::vector<Register> rows = tkv40().registers();
    // A copy of the offset row. Its key is changed first, so the shared address 0x0004 alone must
    // cause the refusal; then the address is moved and the rows pass; finally the key "led"
    // clashes while the address stays unique.
    rows.push_back(rows[4]);
    rows.back().key = "offset2";
    EXPECT_THROW(Catalogue {rows}, std::invalid_argument);
    rows.back().address = 0x0030;
    EXPECT_NO_THROW(Catalogue {rows});
    rows.back().key = "led";
    EXPECT_THROW(Catalogue {rows}, std::invalid_argument);
}

TEST(ModuleRates, TwelveRatesByTheIndexTheBaudRegisterHolds)
{
    const std::vector<int> expected
        = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 43000, 56000, 57600, 115200};
    EXPECT_EQ(moduleRates(), expected);
    // rateIndex returns an optional, so index 0 counts as found; testing the number itself for
    // truth would take 300 for an unknown rate.
    EXPECT_EQ(rateIndex(300), 0u);
    EXPECT_EQ(rateIndex(GuardedRate), 8u);
    EXPECT_EQ(rateIndex(115200), 11u);
    // 14400 lies between 9600 and 19200; it must give no index rather than that of a neighbour.
    EXPECT_FALSE(rateIndex(14400));
    EXPECT_FALSE(rateIndex(0));
    // A new module runs at the fallback rate.
    EXPECT_EQ(rateIndex(FallbackRate), std::size_t(tkv40().byKey("baud")->factoryValue));
    EXPECT_EQ(ratesText(), "300 600 1200 2400 4800 9600 19200 38400 43000 56000 57600 115200");
    EXPECT_EQ(ratesText(", "),
              "300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 43000, 56000, "
              "57600, 115200");
}

TEST(ModuleRates, TheScanTriesEveryRateButTheGuardedOneInOrder)
{
    // Eleven rates, the module's twelve without the one at index 8.
    EXPECT_EQ(
        scanTrialRates(),
        (std::vector<int> {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600, 115200}));
}

struct LineRow : tkv::test::NamedRow
{
    // Three register values in the order rate, parity, stop bits, not the figures themselves: {6,
    // 2, 2} picks 19200, even and 2.
    ModuleLine line;
    // Empty when one of the values has no entry in its list, so that no name can be shown.
    std::optional<std::string> shown;
};

class LineNames : public testing::TestWithParam<LineRow>
{
};

TEST_P(LineNames, ShowRateDataBitsParityAndStopBits)
{
    // Compares two optionals: equal when both are empty or when both hold the same text.
    EXPECT_EQ(lineName(GetParam().line), GetParam().shown);
}

// Each refused row has one value just past its list and the others valid: rate 12 after the last
// index 11, then parity 3 and stop bits 3 after their last value 2.
INSTANTIATE_TEST_SUITE_P(Lines, LineNames,
                         testing::Values(LineRow {{"Factory"}, factoryLine(), "9600 8N1"},
                                         LineRow {{"EvenTwoStop"}, {6, 2, 2}, "19200 8E2"},
                                         LineRow {{"OddOneAndAHalf"}, {0, 1, 1}, "300 8O1.5"},
                                         LineRow {{"RateBeyondTheList"}, {12, 0, 0}, std::nullopt},
                                         LineRow {{"ParityBeyondTheList"}, {5, 3, 0}, std::nullopt},
                                         LineRow {
                                             {"StopBitsBeyondTheList"}, {5, 0, 3}, std::nullopt}),
                         [](const auto &row) { return std::string(row.param.name); });

} // namespace
