// Snapshots: what dump writes reads back to the same values, and every kind of bad file is
// refused as a whole with one line naming its fault.

#include "NamedRow.h"
#include "Snapshot.h"

#include <gtest/gtest.h>

namespace {

using namespace tkv::client;
namespace reg = tkv::catalogue::reg;

const tkv::catalogue::Catalogue &cat = tkv::catalogue::tkv40();

// A whole snapshot as dump writes it, with values member spliced in.
QByteArray snapshotWith(const QByteArray &values, const QByteArray &head = {})
{
    // Joins the pieces as plain text, so a row can put in malformed or repeated members that a
    // JSON writer would not produce. Text in head stands before "values" and must bring its own
    // trailing comma. Some rows replace parts such as "station": 1, by exact match, so a change of
    // spacing here would leave them without their fault.
    return "{\"format\": \"tkv40-snapshot\", \"version\": 1, \"program\": \"tkv40ctl 1.0\", "
           "\"time\": \"2026-01-02T03:04:05Z\", \"port\": \"COM3\", "
           "\"line\": {\"baud\": 9600, \"parity\": \"none\", \"stop_bits\": \"1\"}, "
           "\"station\": 1, "
        + head + "\"values\": {" + values + "}}";
}

// All 13 keys, with station, baud, parity and stop bits different from those at the top of the
// snapshot. A parser that mixed up the two places would be caught.
const QByteArray FullValues
    = "\"temperature\": 25.3, \"station\": 7, \"update_time\": 3, \"baud\": 43000, "
      "\"offset\": -2.5, \"led\": \"on\", \"led_mode\": \"mode2\", \"auto_send\": \"off\", "
      "\"send_interval\": 65535, \"protocol\": \"protocol2\", \"id\": 32769, "
      "\"stop_bits\": \"1.5\", \"parity\": \"even\"";

std::int32_t rawAt(const Snapshot &s, std::uint16_t address)
{
    const SnapshotValue *v = s.value(address);
    return v ? v->raw : -99999;
}

// Numbers with a decimal are held in tenths, so 25.3 becomes 253 and -2.5 becomes -25. Names
// become their index in the list of choices: with none, odd, even the parity "even" is 2, and
// "protocol2" is 1.
TEST(Snapshot, ReadsEveryValueInTheRegistersUnits)
{
    const SnapshotParse p = parseSnapshot(snapshotWith(FullValues));
    ASSERT_TRUE(p.snapshot) << p.error.toStdString();
    const Snapshot &s = *p.snapshot;
    EXPECT_EQ(s.values.size(), 13u);
    EXPECT_EQ(rawAt(s, reg::Temperature), 253);
    EXPECT_EQ(rawAt(s, reg::Station), 7);
    EXPECT_EQ(rawAt(s, reg::Baud), 8) << "43000 is the rate at index 8";
    EXPECT_EQ(rawAt(s, reg::Offset), -25);
    EXPECT_EQ(rawAt(s, reg::Led), 1);
    EXPECT_EQ(rawAt(s, reg::LedMode), 2);
    EXPECT_EQ(rawAt(s, reg::SendInterval), 65535);
    EXPECT_EQ(rawAt(s, reg::Protocol), 1);
    EXPECT_EQ(rawAt(s, reg::Id), 32769);
    EXPECT_EQ(rawAt(s, reg::StopBits), 1);
    EXPECT_EQ(rawAt(s, reg::Parity), 2);
    // The station the snapshot was taken from, kept apart from the station register among the
    // values, which is 7 here.
    EXPECT_EQ(s.station, 1);
    EXPECT_EQ(s.port, "COM3");
    ASSERT_TRUE(s.line);
    // Comes from the line object and not from the baud value of 43000.
    EXPECT_EQ(s.line->baud, 9600);
    EXPECT_EQ(s.line->parity, Parity::None);
    EXPECT_EQ(s.line->stopBits, StopBits::One);
}

TEST(Snapshot, ItsOwnTextReadsBackToTheSameSnapshot)
{
    const SnapshotParse first = parseSnapshot(snapshotWith(FullValues));
    ASSERT_TRUE(first.snapshot) << first.error.toStdString();
    Snapshot s = *first.snapshot;
    // The arguments are register values in the order baud, stop bits, parity: 11 is 115200, 2 is
    // two stop bits and 1 is odd. All three differ from the parsed line, so the checks below fail
    // if the writer or the reader falls back on other settings.
    s.line = lineOfRegisters(11, 2, 1);
    // The first value is the temperature, as the search for its null below confirms. A sensor
    // fault has no number to write, so it goes out as null and has to come back as the same raw
    // value.
    s.values.front().raw = tkv::catalogue::SensorFault;
    const QByteArray text = formatSnapshot(s);
    EXPECT_NE(text.indexOf("\"temperature\": null"), -1) << text.toStdString();
    const SnapshotParse again = parseSnapshot(text);
    ASSERT_TRUE(again.snapshot) << again.error.toStdString() << '\n' << text.toStdString();
    // Stops the test on a different count, because the loop indexes both lists by the same i.
    ASSERT_EQ(again.snapshot->values.size(), s.values.size());
    for (std::size_t i = 0; i < s.values.size(); ++i) {
        // Compares pointers, so both snapshots must refer to the same catalogue entry and keep
        // their values in the same order.
        EXPECT_EQ(again.snapshot->values[i].reg, s.values[i].reg);
        EXPECT_EQ(again.snapshot->values[i].raw, s.values[i].raw) << s.values[i].reg->key;
    }
    ASSERT_TRUE(again.snapshot->line);
    EXPECT_EQ(again.snapshot->line->baud, 115200);
    EXPECT_EQ(again.snapshot->line->stopBits, StopBits::Two);
    EXPECT_EQ(again.snapshot->line->parity, Parity::Odd);
    EXPECT_EQ(again.snapshot->time, s.time);
    EXPECT_EQ(again.snapshot->station, s.station);
    // The members in the documented order.
    EXPECT_LT(text.indexOf("\"format\""), text.indexOf("\"version\""));
    // The 1 belongs to the search: the values hold a "station" as well, but with 7, so only the
    // top member can match.
    EXPECT_LT(text.indexOf("\"station\": 1"), text.indexOf("\"values\""));
}

// A snapshot may be partial. The missing station gives a null pointer and not a default, so a
// caller can tell "not given" from a value.
TEST(Snapshot, AKeyLeftOutIsNotInTheSnapshot)
{
    const SnapshotParse p = parseSnapshot(snapshotWith("\"offset\": 1.5, \"led\": \"off\""));
    ASSERT_TRUE(p.snapshot) << p.error.toStdString();
    EXPECT_EQ(p.snapshot->values.size(), 2u);
    EXPECT_EQ(p.snapshot->value(reg::Station), nullptr);
}

// A bad text, and a part of the one line that names its fault.
struct BadRow : tkv::test::NamedRow
{
    QByteArray text;
    // Only a part of the message, so the wording around it may change without breaking the row.
    const char *message;
};

class BadSnapshot
    : public testing::Test
    , public testing::WithParamInterface<BadRow>
{
};

// Three things hold for each row: no snapshot is returned, even if other values in the text were
// good, the error names the fault, and it stays on one line.
TEST_P(BadSnapshot, IsRefusedAsAWholeWithItsFaultNamed)
{
    const SnapshotParse p = parseSnapshot(GetParam().text);
    EXPECT_FALSE(p.snapshot);
    EXPECT_NE(p.error.indexOf(QString::fromUtf8(GetParam().message)), -1) << p.error.toStdString();
    EXPECT_FALSE(p.error.contains('\n')) << p.error.toStdString();
}

// Must follow FullValues: objects at namespace scope in one source file are initialized in the
// order of their definitions, and this one is built from the other. The rows below cut it short or
// add to it.
const QByteArray Full = snapshotWith(FullValues);

INSTANTIATE_TEST_SUITE_P(
    Rows, BadSnapshot,
    testing::Values(
        BadRow {"Empty", "", "empty"}, BadRow {"NotJson", "station=1\noffset=2\n", "not JSON"},
        BadRow {"GarbageAfterTheObject", Full + " x", "not JSON"},
        BadRow {"TruncatedInAValue", Full.left(Full.indexOf("mode2") + 2), "truncated"},
        BadRow {"TruncatedBeforeTheEnd", Full.left(Full.size() - 1), "truncated"},
        BadRow {"TruncatedAfterAComma", Full.left(Full.indexOf("\"led\"")), "truncated"},
        BadRow {"AnArray", "[1, 2]", "not an object"},
        BadRow {"NoFormat", "{\"version\": 1, \"values\": {\"led\": \"on\"}}", "no format"},
        BadRow {"AnotherFormat", "{\"format\": \"tkv20-snapshot\", \"version\": 1, \"values\": {}}",
                "another format: \"tkv20-snapshot\""},
        BadRow {"AnotherVersion",
                "{\"format\": \"tkv40-snapshot\", \"version\": 2, \"values\": {\"led\": \"on\"}}",
                "version 2 is not"},
        BadRow {"VersionAsText",
                "{\"format\": \"tkv40-snapshot\", \"version\": \"1\", \"values\": {}}",
                "version \"1\" is not"},
        BadRow {"NoValues", "{\"format\": \"tkv40-snapshot\", \"version\": 1}", "no values"},
        BadRow {"ValuesNotAnObject",
                "{\"format\": \"tkv40-snapshot\", \"version\": 1, \"values\": [1]}",
                "values must be an object"},
        BadRow {"NothingWritable", snapshotWith("\"temperature\": 25.0, \"id\": 3"),
                "no writable parameter"},
        BadRow {"UnknownKey", snapshotWith("\"led\": \"on\", \"colour\": \"red\""),
                "unknown key 'colour' in values"},
        BadRow {"CommandKey", snapshotWith("\"led\": \"on\", \"restart\": 23205"),
                "unknown key 'restart' in values"},
        BadRow {"UnknownTopKey", snapshotWith("\"led\": \"on\"", "\"owner\": \"me\", "),
                "unknown key 'owner'"},
        // A key or value with a line break (written \n in JSON) is quoted without breaking the
        // message's line.
        BadRow {"LineBreakInAKey", snapshotWith("\"led\": \"on\"", "\"own\\ner\": 1, "),
                "unknown key 'own\\x0Aer'"},
        BadRow {"LineBreakInAValue", snapshotWith("\"led\": \"o\\nn\""), "values.led must be"},
        BadRow {"OffsetOutOfRange", snapshotWith("\"offset\": 20"),
                "values.offset must be -12.8 to 12.7 °C, not '20'"},
        BadRow {"OffsetTwoDecimals", snapshotWith("\"offset\": 1.25"), "values.offset must be"},
        BadRow {"OffsetAsText", snapshotWith("\"offset\": \"1.5\""),
                "values.offset must be a number, not \"1.5\""},
        BadRow {"StationZero", snapshotWith("\"station\": 0"), "values.station must be 1 to 247"},
        BadRow {"StationFraction", snapshotWith("\"station\": 2.5"), "values.station must be"},
        BadRow {"IntervalPastTheTop", snapshotWith("\"send_interval\": 65536"),
                "values.send_interval must be"},
        BadRow {"LedAsNumber", snapshotWith("\"led\": 1"), "values.led must be one of off, on"},
        BadRow {"LedModeNotAnEntry", snapshotWith("\"led_mode\": \"mode3\""),
                "values.led_mode must be one of off, mode1, mode2, not \"mode3\""},
        BadRow {"BaudNotARate", snapshotWith("\"baud\": 14400"),
                "values.baud must be one of the module's rates"},
        BadRow {"BaudByIndex", snapshotWith("\"baud\": 5"), "values.baud must be one of"},
        BadRow {"BaudAsText", snapshotWith("\"baud\": \"9600\""), "values.baud must be"},
        BadRow {"IdPastTheTop", snapshotWith("\"led\": \"on\", \"id\": 65536"),
                "values.id must be"},
        BadRow {"TemperatureAsBool", snapshotWith("\"led\": \"on\", \"temperature\": true"),
                "values.temperature must be a number, not true"},
        BadRow {"ParityInTheLineNotAName",
                "{\"format\": \"tkv40-snapshot\", \"version\": 1, \"line\": {\"baud\": 9600, "
                "\"parity\": \"mark\", \"stop_bits\": \"1\"}, \"values\": {\"led\": \"on\"}}",
                "line.parity must be one of none, odd, even"},
        BadRow {"StationAtTheTopOutOfRange",
                snapshotWith("\"led\": \"on\"").replace("\"station\": 1,", "\"station\": 300,"),
                "station must be 1 to 247, not 300"},
        // QJsonDocument would keep the last of two equal keys without a word.
        BadRow {"AValueGivenTwice", snapshotWith("\"offset\": 0, \"offset\": -3.5"),
                "key 'offset' given twice in values"},
        BadRow {"AValueGivenTwiceOnceEscaped",
                snapshotWith("\"led\": \"on\", \"l\\u0065d\": \"off\""),
                "key 'led' given twice in values"},
        BadRow {"ATopKeyGivenTwice",
                snapshotWith("\"led\": \"on\"", "\"format\": \"tkv40-snapshot\", "),
                "key 'format' given twice"},
        BadRow {"ALineKeyGivenTwice",
                snapshotWith("\"led\": \"on\"")
                    .replace("\"baud\": 9600,", "\"baud\": 9600, \"baud\": 19200,"),
                "key 'baud' given twice in line"},
        // What QJsonDocument lets through but JSON does not allow.
        BadRow {"ANumberWithoutItsLeadingDigit", snapshotWith("\"offset\": .5"), "not JSON"},
        BadRow {"AnUnknownEscape", snapshotWith("\"led\": \"\\on\""),
                "not JSON: an unknown escape"}),
    [](const testing::TestParamInfo<BadRow> &row) { return std::string(row.param.name); });

} // namespace
