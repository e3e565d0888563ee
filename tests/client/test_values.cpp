// Parameter values as tkv40ctl reads and writes them, by catalogue key.

#include "NamedRow.h"
#include "Values.h"

#include <gtest/gtest.h>

namespace {

using namespace tkv::client;

// A reference, so the registers that parameter() finds below are those of the catalogue itself and
// not of a copy.
const tkv::catalogue::Catalogue &cat = tkv::catalogue::tkv40();

struct ParseRow : tkv::test::NamedRow
{
    const char *key;
    const char *text;
    // The number as the register holds it, in the parameter's smallest step: tenths for offset,
    // the index for a list.
    std::optional<std::int32_t> raw; // nothing: refused
};

class ValueParsing
    : public testing::Test
    , public testing::WithParamInterface<ParseRow>
{
};

TEST_P(ValueParsing, TakesTheUnitsNamesAndIndexesWithinRange)
{
    const ParseRow &row = GetParam();
    QString error;
    // The pointer is used unchecked, so each row's key must be one that the catalogue knows.
    const auto raw = parseValue(*parameter(cat, row.key), row.text, error);
    EXPECT_EQ(raw, row.raw) << error.toStdString();
    // The error text and the value exclude each other: a refusal must say why, and a success must
    // leave the text empty.
    EXPECT_EQ(error.isEmpty(), row.raw.has_value()) << error.toStdString();
}

// An offset counts tenths from -128 to 127, so "12.7" is 127 and "12.8" is refused. "-0.5" is
// there because its whole part is 0 and can't carry the sign. A list takes a name or an index:
// baud "43000" gives index 8 and "11" is itself an index, while "14400" is neither. Names must
// match in case.
INSTANTIATE_TEST_SUITE_P(
    Rows, ValueParsing,
    testing::Values(ParseRow {"OffsetTenths", "offset", "-1.5", -15},
                    ParseRow {"OffsetWhole", "offset", "12", 120},
                    ParseRow {"OffsetHighestTenth", "offset", "12.7", 127},
                    ParseRow {"OffsetLowestTenth", "offset", "-12.8", -128},
                    ParseRow {"OffsetMinusZeroPointFive", "offset", "-0.5", -5},
                    ParseRow {"OffsetPastTheTop", "offset", "12.8", std::nullopt},
                    ParseRow {"OffsetTwoDecimals", "offset", "1.25", std::nullopt},
                    ParseRow {"OffsetComma", "offset", "1,5", std::nullopt},
                    ParseRow {"StationWhole", "station", "247", 247},
                    ParseRow {"StationZero", "station", "0", std::nullopt},
                    ParseRow {"StationFraction", "station", "2.0", std::nullopt},
                    ParseRow {"UpdateTimeTop", "update_time", "65535", 65535},
                    ParseRow {"UpdateTimePastTop", "update_time", "65536", std::nullopt},
                    ParseRow {"BaudByRate", "baud", "43000", 8},
                    ParseRow {"BaudByIndex", "baud", "11", 11},
                    ParseRow {"BaudNotARate", "baud", "14400", std::nullopt},
                    ParseRow {"StopBitsByName", "stop_bits", "1.5", 1},
                    ParseRow {"StopBitsNameBeforeIndex", "stop_bits", "2", 2},
                    ParseRow {"ParityByName", "parity", "even", 2},
                    ParseRow {"ParityUpperCase", "parity", "EVEN", std::nullopt},
                    ParseRow {"LedModeByIndex", "led_mode", "2", 2},
                    ParseRow {"LedModeOutOfList", "led_mode", "3", std::nullopt},
                    ParseRow {"ProtocolByName", "protocol", "protocol2", 1},
                    ParseRow {"LedOn", "led", "on", 1},
                    ParseRow {"Empty", "led", "", std::nullopt}),
    [](const testing::TestParamInfo<ParseRow> &row) { return std::string(row.param.name); });

TEST(ValueFormatting, AsPeopleScriptsAndJsonRead)
{
    const auto *temperature = parameter(cat, "temperature");
    EXPECT_EQ(humanValue(*temperature, 253), QStringLiteral("25.3 °C"));
    EXPECT_EQ(humanValue(*temperature, -5), QStringLiteral("-0.5 °C"));
    EXPECT_EQ(jsonValue(*temperature, 253).toDouble(), 25.3);
    // The fault marker is a raw number like any other, so it must be caught before scaling. JSON
    // gets null, which no script can take for a temperature.
    EXPECT_TRUE(jsonValue(*temperature, tkv::catalogue::SensorFault).isNull());
    EXPECT_EQ(humanValue(*temperature, tkv::catalogue::SensorFault),
              QStringLiteral("sensor fault"));
    const auto *baud = parameter(cat, "baud");
    // A list value whose name is a number becomes a JSON number, here the rate and not the index
    // 8. A name such as "mode1" stays a string.
    EXPECT_EQ(jsonValue(*baud, 8).toInt(), 43000);
    EXPECT_EQ(humanValue(*baud, 8), QStringLiteral("43000"));
    const auto *mode = parameter(cat, "led_mode");
    EXPECT_EQ(humanValue(*mode, 1), QStringLiteral("mode1"));
    EXPECT_EQ(jsonValue(*mode, 1).toString(), QStringLiteral("mode1"));
    // A raw value outside the list is still shown, with a note, so an unexpected reading from a
    // module is not lost.
    EXPECT_EQ(humanValue(*mode, 9), QStringLiteral("9 (not a value of the module)"));
    EXPECT_EQ(plainValue(*parameter(cat, "stop_bits"), 1), QStringLiteral("1.5"));
    EXPECT_EQ(jsonValue(*parameter(cat, "id"), 65535).toInt(), 65535);
}

// Text output is English: every entry of every list reads as its English name alone, though
// the catalogue also holds the window's entry, in the window's language.
TEST(ValueFormatting, EveryListEntryIsItsEnglishNameAlone)
{
    int entries = 0;
    for (const tkv::catalogue::Register &r : cat.registers()) {
        for (const tkv::catalogue::ListEntry &e : r.entries) {
            EXPECT_EQ(humanValue(r, e.value), QString::fromUtf8(e.name)) << r.key;
            ++entries;
        }
    }
    // Without this, a catalogue with no list entries would pass the test with nothing compared.
    EXPECT_GT(entries, 0);
}

TEST(KeyLists, AllIsEveryReadableParameterAndTheRestartIsNone)
{
    QString error;
    const auto all = parseKeys(cat, {"all"}, error);
    // The count is fixed here, so adding a readable parameter to the catalogue means changing it
    // too.
    EXPECT_EQ(all.size(), 13u);
    for (const auto *r : all)
        EXPECT_FALSE(r->isCommand) << r->key;
    EXPECT_TRUE(parseKeys(cat, {"restart"}, error).empty());
    EXPECT_TRUE(error.contains("unknown key 'restart'")) << error.toStdString();
    // One bad assignment empties the whole result, the good "led=on" before it included, so a
    // caller never gets half of what was asked for. The error names the key at fault.
    EXPECT_TRUE(parseAssignments(cat, {"led=on", "temperature=20"}, error).empty());
    EXPECT_EQ(error, QStringLiteral("temperature cannot be written"));
    EXPECT_TRUE(parseAssignments(cat, {"led"}, error).empty());
    EXPECT_EQ(error, QStringLiteral("set takes KEY=VALUE, not 'led'"));
    const auto two = parseAssignments(cat, {"led=on", "offset=0.1"}, error);
    ASSERT_EQ(two.size(), 2u);
    // 0.1 is one tenth, so the raw value is 1. The result keeps the order of the arguments, with
    // offset second.
    EXPECT_EQ(two[1].raw, 1);
}

} // namespace
