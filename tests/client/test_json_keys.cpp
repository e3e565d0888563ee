// The strict scan for a key given twice: keys compare as QJsonDocument compares them, only the
// members of one object count against each other, and what strict JSON does not allow is refused
// with the byte where it stands.

#include "JsonKeys.h"
#include "NamedRow.h"

#include <gtest/gtest.h>

namespace {

using tkv::client::JsonKeyScan;
using tkv::client::scanJsonKeys;

std::string utf8(const std::u16string &s)
{
    std::string out;
    for (char16_t c : s)
        out += c < 0x80 ? char(c) : '?';
    return out;
}

// A well-formed text, its first key given twice (or none) and the place of its object.
struct KeysRow : tkv::test::NamedRow
{
    std::string text;
    // Counted over the objects of the whole text at every depth, repeats included: TwiceInValues
    // has format, values, led and led, which makes 4.
    std::size_t members;
    const char16_t *duplicate; // null: none
    // The path to the object that holds the repeated key: member names joined by dots, array
    // positions from zero in brackets, empty for the top object. It is compared only when a
    // duplicate is expected.
    const char16_t *place;
};

class WellFormed
    : public testing::Test
    , public testing::WithParamInterface<KeysRow>
{
};

TEST_P(WellFormed, FindsTheFirstKeyGivenTwiceInOneObject)
{
    const KeysRow &row = GetParam();
    const JsonKeyScan scan = scanJsonKeys(row.text);
    ASSERT_TRUE(scan.wellFormed) << scan.fault << " at " << scan.faultAt;
    EXPECT_EQ(scan.members, row.members);
    if (!row.duplicate) {
        // The message after << is evaluated only when the check fails, and then the optional holds
        // a key, so the dereference never meets an empty one.
        EXPECT_FALSE(scan.duplicate) << utf8(*scan.duplicate);
        return;
    }
    // ASSERT rather than EXPECT, because the lines below dereference the optional.
    ASSERT_TRUE(scan.duplicate);
    EXPECT_EQ(*scan.duplicate, row.duplicate) << utf8(*scan.duplicate);
    EXPECT_EQ(scan.duplicateIn, row.place) << utf8(scan.duplicateIn);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WellFormed,
    testing::Values(
        KeysRow {"EmptyObject", "{}", 0, nullptr, u""},
        KeysRow {"TwiceAtTheTop", R"({"offset": 0, "offset": -3.5})", 2, u"offset", u""},
        KeysRow {"TwiceInValues", R"({"format": 1, "values": {"led": "on", "led": "off"}})", 4,
                 u"led", u"values"},
        KeysRow {"InsideAnArray", R"({"x": {"y": [0, {"k": 1, "k": 2}]}})", 4, u"k", u"x.y[1]"},
        KeysRow {"TheSameKeyInTwoObjects", R"({"station": 1, "values": {"station": 7}})", 3,
                 nullptr, u""},
        KeysRow {"ObjectsSideBySideInAnArray", R"([{"a": 1}, {"a": 2}])", 2, nullptr, u""},
        KeysRow {"AKeyInsideAStringValue", R"({"a": "\"a\": 1", "b": "{\"b\""})", 2, nullptr, u""},
        KeysRow {"AnEscapeSpellsTheSameKey", R"({"offset": 0, "off\u0073et": 1})", 2, u"offset",
                 u""},
        KeysRow {"EscapedAndRawUtf8", "{\"\\u00e9\": 1, \"\xC3\xA9\": 2}", 2, u"\u00e9", u""},
        KeysRow {"AnEscapedPairAndItsRawCharacter",
                 "{\"\\ud83d\\ude00\": 1, \"\xF0\x9F\x98\x80\": 2}", 2, u"\U0001F600", u""},
        KeysRow {"UnpairedSurrogatesAreKeysOfTheirOwn", R"({"\ud800": 1, "\udc00": 2})", 2, nullptr,
                 u""},
        KeysRow {"OnlyTheFirstIsNamedButAllAreCounted", R"({"a":1,"a":2,"b":{"c":1,"c":2}})", 5,
                 u"a", u""},
        KeysRow {"AByteOrderMarkFirst", "\xEF\xBB\xBF{\"a\": 1}", 1, nullptr, u""},
        KeysRow {"EveryKindOfValue",
                 R"( {"n": -0.5e+3, "z": 0, "t": true, "f": false, "u": null, "a": [[], {}]} )", 6,
                 nullptr, u""}),
    [](const testing::TestParamInfo<KeysRow> &row) { return std::string(row.param.name); });

// A text strict JSON does not allow (QJsonDocument takes some of them), and the byte named.
struct FaultRow : tkv::test::NamedRow
{
    std::string text;
    // Offset in bytes from zero, not in characters.
    std::size_t at;
};

class NotStrictJson
    : public testing::Test
    , public testing::WithParamInterface<FaultRow>
{
};

TEST_P(NotStrictJson, IsRefusedAtTheByteOfItsFault)
{
    const JsonKeyScan scan = scanJsonKeys(GetParam().text);
    EXPECT_FALSE(scan.wellFormed);
    // The wording of the fault is left free; only its presence and its place are checked.
    EXPECT_FALSE(scan.fault.empty());
    EXPECT_EQ(scan.faultAt, GetParam().at) << scan.fault;
}

// The offset is that of the first byte that cannot stand: in {"a": 01} the 0 at 6 is a number and
// the 1 at 7 is the fault. A bad escape is named at its backslash, a misspelt word at its first
// letter, and a text that breaks off at its length, 10 for Truncated.
INSTANTIATE_TEST_SUITE_P(
    Rows, NotStrictJson,
    testing::Values(FaultRow {"Empty", "", 0}, FaultRow {"UnknownEscape", R"({"a": "\x"})", 7},
                    FaultRow {"ShortUnicodeEscape", R"({"\u12": 1})", 2},
                    FaultRow {"NumberWithoutItsLeadingDigit", R"({"a": .5})", 6},
                    FaultRow {"NumberEndingInItsPoint", R"({"a": 1.})", 8},
                    FaultRow {"LeadingZero", R"({"a": 01})", 7},
                    FaultRow {"ControlCharacterInAString", "{\"a\": \"\x01\"}", 7},
                    FaultRow {"NotUtf8", "{\"\xFF\": 1}", 2},
                    FaultRow {"AnEncodedSurrogate", "{\"\xED\xA0\x80\": 1}", 2},
                    FaultRow {"TrailingComma", R"({"a": 1,})", 8},
                    FaultRow {"KeyWithoutQuotes", R"({a: 1})", 1},
                    FaultRow {"NoColon", R"({"a" 1})", 5}, FaultRow {"MisspeltWord", R"([tru])", 1},
                    FaultRow {"Truncated", R"({"a": [1, )", 10},
                    FaultRow {"MoreAfterTheEnd", R"({"a": 1} {})", 9}),
    [](const testing::TestParamInfo<FaultRow> &row) { return std::string(row.param.name); });

// It keeps its own stack: a nesting far deeper than a call stack could take is scanned through.
TEST(JsonKeys, DeepNestingIsScannedWithoutRecursion)
{
    const std::size_t depth = 100'000;
    // Each array is the only element of the one around it, so every step of the path is "[0]",
    // three characters, and the whole path has 300,000.
    const std::string text
        = std::string(depth, '[') + R"({"a": 1, "a": 2})" + std::string(depth, ']');
    const JsonKeyScan scan = scanJsonKeys(text);
    ASSERT_TRUE(scan.wellFormed) << scan.fault << " at " << scan.faultAt;
    ASSERT_TRUE(scan.duplicate);
    EXPECT_EQ(*scan.duplicate, u"a");
    EXPECT_EQ(scan.duplicateIn.size(), 3 * depth) << "[0] for each array around it";
}

} // namespace
