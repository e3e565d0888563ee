// The MQTT side's plain parts, without a broker: topic names and their sanitizing, the state
// and Home Assistant discovery documents, the reading and checking of sets, the answers, the
// reconnect waits and the password file.

#include "Backoff.h"
#include "Documents.h"
#include "FlatJson.h"
#include "MqttNames.h"
#include "NamedRow.h"
#include "PasswordFile.h"
#include "ScratchDir.h"
#include "SetRequest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace tkv::service;
using namespace tkv::service::mqtt;
namespace cat = tkv::catalogue;

// Uses EXPECT because ASSERT works only in functions that return void. After a parse error the
// document is null and object() gives an empty object, so the caller's checks fail on missing
// members instead of crashing.
QJsonObject parsed(const QByteArray &json)
{
    QJsonParseError error {};
    const QJsonDocument d = QJsonDocument::fromJson(json, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json.constData();
    return d.object();
}

// The base holds the row's name, in inner braces here. These names have spaces, which works
// because the suites in this part pass no name generator, so GoogleTest numbers the tests instead.
struct SafeRow : tkv::test::NamedRow
{
    const char *text;
    const char *safe;
};

class TopicSafe : public ::testing::TestWithParam<SafeRow>
{
};

// Both texts are UTF-8 in the source, so they go through fromUtf8 before they are compared.
TEST_P(TopicSafe, KeepsLettersDigitsUnderscoreAndHyphen)
{
    EXPECT_EQ(topicSafe(QString::fromUtf8(GetParam().text)), QString::fromUtf8(GetParam().safe));
}

// Each character outside the allowed set becomes one underscore, so "a/b+c#d" gives "a_b_c_d" and
// no name can add a topic level or act as a wildcard. The count goes by character, not by byte:
// the ü is two bytes in UTF-8 but gives a single underscore. An empty name becomes "_", as it
// would otherwise leave an empty level in the topic.
INSTANTIATE_TEST_SUITE_P(
    Names, TopicSafe,
    ::testing::Values(SafeRow {{"plain"}, "Plant-1_a", "Plant-1_a"},
                      SafeRow {{"host name with dots"}, "plc.example.org", "plc_example_org"},
                      SafeRow {{"topic wildcards and levels"}, "a/b+c#d", "a_b_c_d"},
                      SafeRow {{"spaces"}, "hall 2", "hall_2"},
                      SafeRow {{"beyond ASCII"}, "Halle-Süd", "Halle-S_d"},
                      SafeRow {{"empty"}, "", "_"}));

// Checks building the topics and then reading them back, since a set arrives with nothing but its
// topic to tell which module it is for.
TEST(MqttNames, ModuleTopicsAndTheSetTopicsOfThisServiceAlone)
{
    // Sanitizes and then joins service, port and station with underscores: "plc.example", "bus1"
    // and 12 give "plc_example_bus1_12".
    const QString name = moduleName("plc.example", "bus1", 12);
    EXPECT_EQ(name, "plc_example_bus1_12");
    const ModuleTopics t = moduleTopics(name);
    EXPECT_EQ(t.state, "tkv40/plc_example_bus1_12/state");
    EXPECT_EQ(t.availability, "tkv40/plc_example_bus1_12/availability");
    EXPECT_EQ(t.set, "tkv40/plc_example_bus1_12/set");
    EXPECT_EQ(t.setResult, "tkv40/plc_example_bus1_12/set/result");
    // Here the name carries the prefix tkv40_, as this topic lies under Home Assistant's own root
    // and not under tkv40/.
    EXPECT_EQ(t.discovery, "homeassistant/device/tkv40_plc_example_bus1_12/config");
    // Takes the service's name as configured and does the sanitizing itself, unlike moduleTopics,
    // which is given a finished name.
    EXPECT_EQ(serviceAvailabilityTopic("plc.example"), "tkv40/service/plc_example/availability");

    // The way back from moduleTopics: the one level between "tkv40/" and "/set" is the module's
    // name.
    EXPECT_EQ(moduleOfSetTopic(t.set), name);
    // The answers' topic must not count as a set topic, or an answer could be taken for a new set.
    // An empty result stands for "not a set topic" in this and the next cases.
    EXPECT_EQ(moduleOfSetTopic(t.setResult), "");
    EXPECT_EQ(moduleOfSetTopic("tkv40//set"), "");
    // A name is exactly one level, so two levels before "/set" are refused.
    EXPECT_EQ(moduleOfSetTopic("tkv40/a/b/set"), "");
    EXPECT_EQ(moduleOfSetTopic("other/a/set"), "");
}

// A module with four readings. The values of led_mode and baud are the raw numbers 1 and 5, which
// the state document has to turn into "mode1" and 9600, while temperature and offset are already
// in their units. Pass std::nullopt for a module whose id has not been read.
ModuleState module(std::optional<quint16> id = 0x1234)
{
    ModuleState m;
    m.port = "bus1";
    m.station = 3;
    m.id = id;
    m.up = true;
    m.lastValues["temperature"] = KeyReading {25.3, false, 1000};
    m.lastValues["offset"] = KeyReading {-0.3, false, 1000};
    m.lastValues["led_mode"] = KeyReading {1, false, 1000};
    m.lastValues["baud"] = KeyReading {5, false, 1000};
    m.lastReadingMs = 1'767'323'045'678; // 2026-01-02T03:04:05.678Z
    return m;
}

// The second argument of stateDocument names the polled keys. Readings outside it still appear, as
// offset, led_mode and baud do here, and a polled key without a reading appears as null.
TEST(StateDocument, ReadingsInTheirUnitsListsByNameAndTheTimeInUtc)
{
    const QJsonObject s
        = parsed(stateDocument(module(), {"temperature", "update_time"}, cat::tkv40()));
    EXPECT_EQ(s["temperature"].toDouble(), 25.3);
    // Compared as a QJsonValue because toBool() would give false for a missing member too.
    EXPECT_EQ(s["sensor_fault"], QJsonValue(false));
    EXPECT_EQ(s["offset"].toDouble(), -0.3);
    EXPECT_EQ(s["led_mode"].toString(), "mode1");
    // The default of -1 keeps a missing member or one of another type from passing as a number.
    EXPECT_EQ(s["baud"].toInt(-1), 9600);
    // On a const object a missing key gives an undefined value, for which isNull() is false, so
    // this also proves that the key is there.
    EXPECT_TRUE(s["update_time"].isNull()) << "polled, not read yet";
    EXPECT_EQ(s["id"].toInt(-1), 0x1234);
    EXPECT_EQ(s["time"].toString(), "2026-01-02T03:04:05.678Z");
    // The four readings, sensor_fault, update_time, id and time; anything more would be a member
    // no check above knows of.
    EXPECT_EQ(s.size(), 8);
}

// The document keeps its members when there is nothing to say: they turn null instead of
// vanishing, so a template that reads one of them still finds it.
TEST(StateDocument, SensorFaultAndNothingReadYet)
{
    ModuleState m = module(std::nullopt);
    // A reading that carries a fault has no value, so temperature is null and sensor_fault tells
    // why.
    m.lastValues["temperature"] = KeyReading {std::nullopt, true, 2000};
    QJsonObject s = parsed(stateDocument(m, {"temperature"}, cat::tkv40()));
    EXPECT_TRUE(s["temperature"].isNull());
    EXPECT_EQ(s["sensor_fault"], QJsonValue(true));
    EXPECT_TRUE(s["id"].isNull());

    // A module never read shows the same null temperature but no fault: false means that none was
    // reported, not that the sensor has been checked.
    s = parsed(stateDocument(ModuleState {}, {"temperature"}, cat::tkv40()));
    EXPECT_TRUE(s["temperature"].isNull());
    EXPECT_EQ(s["sensor_fault"], QJsonValue(false));
    EXPECT_TRUE(s["time"].isNull());
}

// The document uses the short names Home Assistant defines for discovery, such as dev, avty and
// cmps, so a misspelt one would be lost on the other side without a word from this service.
TEST(DiscoveryDocument, DeviceOriginAvailabilityAndTheThreeComponents)
{
    // In order: the module's topic name, the service's name, the id, the polled keys and the
    // version, which comes back below as "sw".
    const DiscoveryModule m {"plant_bus1_3", "plant", 0x1234, {"temperature", "offset"}, "1.0"};
    const QJsonObject d = parsed(discoveryDocument(m, cat::tkv40()));

    const QJsonObject dev = d["dev"].toObject();
    EXPECT_EQ(dev["ids"].toArray(), QJsonArray {"plant_bus1_3"});
    EXPECT_EQ(dev["name"].toString(), "plant_bus1_3");
    EXPECT_EQ(dev["mdl"].toString(), "TKV40");
    // The id as decimal text: 0x1234 is 4660.
    EXPECT_EQ(dev["sn"].toString(), "4660");
    const QJsonObject o = d["o"].toObject();
    EXPECT_EQ(o["name"].toString(), "tkv40d");
    EXPECT_EQ(o["sw"].toString(), "1.0");
    const QJsonArray avty = d["avty"].toArray();
    // Two topics, the module's and the service's. With the mode "all" the entities count as
    // available only while both say so, so a service that is gone takes its modules with it.
    ASSERT_EQ(avty.size(), 2);
    EXPECT_EQ(avty[0].toObject()["t"].toString(), "tkv40/plant_bus1_3/availability");
    EXPECT_EQ(avty[1].toObject()["t"].toString(), "tkv40/service/plant/availability");
    EXPECT_EQ(d["avty_mode"].toString(), "all");

    const QJsonObject cmps = d["cmps"].toObject();
    // Two polled keys give three components, because temperature brings sensor_fault along.
    ASSERT_EQ(cmps.size(), 3);
    const QJsonObject t = cmps["temperature"].toObject();
    EXPECT_EQ(t["p"].toString(), "sensor");
    EXPECT_EQ(t["dev_cla"].toString(), "temperature");
    EXPECT_EQ(t["stat_cla"].toString(), "measurement");
    EXPECT_EQ(t["unit_of_meas"].toString(), "°C");
    EXPECT_EQ(t["stat_t"].toString(), "tkv40/plant_bus1_3/state");
    // Picks the member of that name out of the state document, so the names used here and in
    // stateDocument have to stay the same.
    EXPECT_EQ(t["val_tpl"].toString(), "{{ value_json.temperature }}");
    const QJsonObject f = cmps["sensor_fault"].toObject();
    EXPECT_EQ(f["p"].toString(), "binary_sensor");
    EXPECT_EQ(f["dev_cla"].toString(), "problem");
    const QJsonObject n = cmps["offset"].toObject();
    EXPECT_EQ(n["p"].toString(), "number");
    // The catalogue's range and step: raw -128..127 tenths.
    EXPECT_EQ(n["min"].toDouble(), -12.8);
    EXPECT_EQ(n["max"].toDouble(), 12.7);
    // One raw step is a tenth, the same grid parseSet checks a set against, so each value the
    // number entity offers is one the service accepts.
    EXPECT_EQ(n["step"].toDouble(), 0.1);
    EXPECT_EQ(n["cmd_t"].toString(), "tkv40/plant_bus1_3/set");
    // Home Assistant fills in the value, so -0.3 arrives as {"offset": -0.3}: a number without
    // quotes, as parseSet refuses "-0.3" given as text.
    EXPECT_EQ(n["cmd_tpl"].toString(), "{\"offset\": {{ value }}}");
    EXPECT_EQ(n["stat_t"].toString(), "tkv40/plant_bus1_3/state");
    // A set drops repeats, so two components sharing an id would leave fewer than three entries
    // and fail the comparison. The module's name within each id keeps modules apart.
    std::set<QString> ids;
    for (const QString &key : cmps.keys())
        ids.insert(cmps[key].toObject()["uniq_id"].toString());
    EXPECT_EQ(ids,
              (std::set<QString> {"tkv40_plant_bus1_3_temperature",
                                  "tkv40_plant_bus1_3_sensor_fault", "tkv40_plant_bus1_3_offset"}));
}

// The other side of the test above: no id and no temperature among the polled keys.
TEST(DiscoveryDocument, ComponentsFollowThePolledKeysAndTheIdOnceRead)
{
    const DiscoveryModule m {"plant_bus1_3", "plant", std::nullopt, {"update_time"}, "1.0"};
    const QJsonObject d = parsed(discoveryDocument(m, cat::tkv40()));
    // The serial number is left out while the id is unknown, not sent as null or 0.
    EXPECT_FALSE(d["dev"].toObject().contains("sn"));
    const QJsonObject cmps = d["cmps"].toObject();
    // Without temperature polled, both its component and sensor_fault are gone. The offset stays,
    // as it can be set without being polled, and update_time gets no component although it is
    // polled.
    EXPECT_EQ(cmps.keys(), QStringList {"offset"});
    // Not polled: no state of its own, so no template over a key the state lacks.
    EXPECT_FALSE(cmps["offset"].toObject().contains("stat_t"));
    EXPECT_FALSE(cmps["offset"].toObject().contains("val_tpl"));
}

// The reader keeps what a QJsonObject would lose: the order, a key given twice and a number's
// exact text. parseSet needs them to write in order, to refuse repeats and to convert without
// rounding.
TEST(FlatJson, MembersInOrderWithDuplicatesAndEscapesDecoded)
{
    const FlatObject o = readFlatObject(
        R"( {"a": -1.5e+2, "b":"x\"\u00e9\ud83d\ude00y", "a": true, "c": false, "d": null} )");
    ASSERT_EQ(o.fault, "");
    ASSERT_EQ(o.members.size(), 5u);
    EXPECT_EQ(o.members[0].key, "a");
    EXPECT_EQ(o.members[0].kind, FlatMember::Kind::Number);
    // The number stays as written and is not worked out to -150; rawOfNumber takes such a text
    // later.
    EXPECT_EQ(o.members[0].text, "-1.5e+2");
    EXPECT_EQ(o.members[1].text, "x\"\xC3\xA9\xF0\x9F\x98\x80y");
    EXPECT_EQ(o.members[2].key, "a");
    EXPECT_EQ(o.members[2].kind, FlatMember::Kind::True);
    EXPECT_EQ(o.members[4].kind, FlatMember::Kind::Null);
    // An empty object is no fault. It is parseSet that refuses it, with "nothing to set".
    EXPECT_EQ(readFlatObject("{}").members.size(), 0u);
    EXPECT_EQ(readFlatObject("{}").fault, "");
}

// The position counts bytes from 0; a fault at the end of the text gives the text's length.
struct FaultRow : tkv::test::NamedRow
{
    const char *text;
    const char *fault;
    std::size_t at;
};

class FlatJsonFault : public ::testing::TestWithParam<FaultRow>
{
};

// Members read before the fault are dropped as well: in "trailing comma" the pair "a": 1 was
// whole, yet the list must be empty, so no caller can act on half an object.
TEST_P(FlatJsonFault, NamesTheFaultAndItsByte)
{
    const FlatObject o = readFlatObject(GetParam().text);
    EXPECT_EQ(o.fault, GetParam().fault);
    EXPECT_EQ(o.faultAt, GetParam().at);
    EXPECT_TRUE(o.members.empty());
}

// The position is where reading could not go on, not where the faulty item began. In {"a": 01} the
// 0 is byte 6 and the fault is the digit after it, at 7. An unknown escape points at the letter
// after the backslash, a lone surrogate at the byte after its whole escape (2 + 6 = 8), and bad
// UTF-8 at the first byte of the sequence. E0 80 AF is a '/' spelt in three bytes where one is
// enough, which UTF-8 forbids.
INSTANTIATE_TEST_SUITE_P(
    Faults, FlatJsonFault,
    ::testing::Values(
        FaultRow {{"empty"}, "", "expected a JSON object such as {\"offset\": -0.3}", 0},
        FaultRow {{"a list"}, "[1]", "expected a JSON object such as {\"offset\": -0.3}", 0},
        FaultRow {{"unquoted key"}, "{a: 1}", "expected a key in double quotes", 1},
        FaultRow {{"trailing comma"}, "{\"a\": 1,}", "expected a key in double quotes", 8},
        FaultRow {{"no colon"}, "{\"a\" 1}", "expected ':' after the key", 5},
        FaultRow {{"unclosed"}, "{\"a\": 1", "expected ',' or '}' after a value", 7},
        FaultRow {{"garbage after"}, "{} x", "expected nothing after the object", 3},
        FaultRow {{"nested object"},
                  "{\"a\": {}}",
                  "the value of \"a\" is an object: a set takes numbers, texts, true or false",
                  6},
        FaultRow {{"nested list"},
                  "{\"a\": [1]}",
                  "the value of \"a\" is a list: a set takes numbers, texts, true or false",
                  6},
        FaultRow {{"leading zero"}, "{\"a\": 01}", "expected a number without leading zeros", 7},
        FaultRow {
            {"dot without digits"}, "{\"a\": 1.}", "expected digits after the decimal point", 8},
        FaultRow {{"leading dot"},
                  "{\"a\": .5}",
                  "expected a value: a number, a text in double quotes, true, false or null",
                  6},
        FaultRow {{"bare word"},
                  "{\"a\": yes}",
                  "expected a value: a number, a text in double quotes, true, false or null",
                  6},
        FaultRow {{"exponent without digits"}, "{\"a\": 1e}", "expected digits in the exponent", 8},
        FaultRow {{"unknown escape"},
                  "{\"a\\x\": 1}",
                  "expected a known escape (\\\" \\\\ \\/ \\b \\f \\n \\r \\t \\u)",
                  4},
        FaultRow {{"lone low surrogate"},
                  "{\"\\udc00\": 1}",
                  "a low surrogate escape without its high one",
                  8},
        FaultRow {{"lone high surrogate"},
                  "{\"\\ud800x\": 1}",
                  "expected a high surrogate followed by its low one",
                  8},
        FaultRow {{"raw control character"},
                  "{\"a\nb\": 1}",
                  "expected a control character escaped (\\n, \\u0001)",
                  3},
        FaultRow {{"invalid UTF-8"}, "{\"\xC3\x28\": 1}", "expected valid UTF-8", 2},
        FaultRow {{"overlong UTF-8"}, "{\"\xE0\x80\xAF\": 1}", "expected valid UTF-8", 2},
        FaultRow {{"unterminated text"}, "{\"abc", "expected the closing double quote", 5}));

// A row expects either writes or a reason, never both. The key can be empty beside a reason, when
// the payload as a whole is at fault and no single key.
struct SetRow : tkv::test::NamedRow
{
    const char *payload;
    // Stands for the port's allow_line_changes.
    bool lineChanges;
    // Accepted: key=raw pairs written in order; refused: the key and the reason.
    std::vector<std::pair<const char *, std::int32_t>> writes;
    std::string key;
    std::string reason;
};

class ParseSet : public ::testing::TestWithParam<SetRow>
{
};

// Accepted and refused sets go through the same checks: an accepted row expects an empty reason
// and key, a refused one expects no writes.
TEST_P(ParseSet, WritesOrTheReason)
{
    const SetRow &row = GetParam();
    const SetRequest s = parseSet(row.payload, cat::tkv40(), row.lineChanges);
    EXPECT_EQ(s.reason.toStdString(), row.reason);
    EXPECT_EQ(s.key.toStdString(), row.key);
    // ASSERT, because the loop below indexes both lists by the size of one.
    ASSERT_EQ(s.writes.size(), row.writes.size());
    for (std::size_t i = 0; i < s.writes.size(); ++i) {
        // Both keys are C strings, so EXPECT_STREQ compares the text where EXPECT_EQ would compare
        // pointers.
        EXPECT_STREQ(s.writes[i].reg->key, row.writes[i].first);
        EXPECT_EQ(s.writes[i].raw, row.writes[i].second);
    }
}

// The end of the message for an unknown key, written out here on purpose: a writable register
// added to the catalogue or moved within it shows up as a failing row. The list also names the
// keys that change the line, although the row that uses it does not allow such changes.
const char *const Keys = "(keys: station, update_time, baud, offset, led, led_mode, auto_send, "
                         "send_interval, protocol, stop_bits, parity, restart)";
const char *const LineRefusal = " changes the module's line, refused on MQTT unless the port "
                                "allows line changes (allow_line_changes = true)";

// Serves the line keys only; the refusal of restart is worded differently and is spelt out in its
// row.
std::string refusedLine(const char *key)
{
    return std::string(key) + LineRefusal;
}

INSTANTIATE_TEST_SUITE_P(
    Sets, ParseSet,
    ::testing::Values(
        SetRow {{"offset in tenths"}, R"({"offset": -0.3})", false, {{"offset", -3}}, "", ""},
        SetRow {
            {"offset with an exponent"}, R"({"offset": -3e-1})", false, {{"offset", -3}}, "", ""},
        SetRow {{"offset at its top"}, R"({"offset": 12.70})", false, {{"offset", 127}}, "", ""},
        SetRow {{"several keys in order"},
                R"({"led": "on", "led_mode": "mode2", "update_time": 5})",
                false,
                {{"led", 1}, {"led_mode", 2}, {"update_time", 5}},
                "",
                ""},
        SetRow {{"offset beyond its range"},
                R"({"offset": 12.8})",
                false,
                {},
                "offset",
                "offset must be -12.8 to 12.7 °C in steps of 0.1, not 12.8"},
        SetRow {{"offset between steps"},
                R"({"offset": 0.05})",
                false,
                {},
                "offset",
                "offset must be -12.8 to 12.7 °C in steps of 0.1, not 0.05"},
        SetRow {{"huge exponent"},
                R"({"offset": 1e999999999999})",
                false,
                {},
                "offset",
                "offset must be -12.8 to 12.7 °C in steps of 0.1, not 1e999999999999"},
        SetRow {{"tiny exponent"},
                R"({"offset": 1e-999999999999})",
                false,
                {},
                "offset",
                "offset must be -12.8 to 12.7 °C in steps of 0.1, not 1e-999999999999"},
        SetRow {{"whole number register"},
                R"({"update_time": 1.5})",
                false,
                {},
                "update_time",
                "update_time must be a whole number from 1 to 65535 s, not 1.5"},
        SetRow {{"number as text"},
                R"({"offset": "-0.3"})",
                false,
                {},
                "offset",
                "offset takes a number, not \"-0.3\""},
        SetRow {{"unknown list entry"},
                R"({"led_mode": "blink"})",
                false,
                {},
                "led_mode",
                "led_mode must be one of off, mode1, mode2, not \"blink\""},
        SetRow {{"unknown key"},
                R"({"colour": 1})",
                false,
                {},
                "colour",
                std::string("unknown key 'colour' ") + Keys},
        SetRow {{"read-only key"},
                R"({"temperature": 20})",
                false,
                {},
                "temperature",
                "temperature cannot be written"},
        SetRow {{"key given twice"},
                R"({"offset": 1, "offset": 2})",
                false,
                {},
                "offset",
                "key 'offset' given twice"},
        SetRow {{"key given twice through an escape"},
                R"({"offset": 1, "\u006fffset": 2})",
                false,
                {},
                "offset",
                "key 'offset' given twice"},
        SetRow {{"nothing to set"},
                "{}",
                false,
                {},
                "",
                "nothing to set: a set is a JSON object such as {\"offset\": -0.3}"},
        SetRow {{"invalid JSON"},
                "{\"offset\": -0.3",
                false,
                {},
                "",
                "not a set, at byte 15: expected ',' or '}' after a value"},
        SetRow {{"a line key, refused"},
                R"({"station": 2})",
                false,
                {},
                "station",
                refusedLine("station")},
        SetRow {{"rate refused"}, R"({"baud": 19200})", false, {}, "baud", refusedLine("baud")},
        SetRow {{"a bad key refuses the good ones too"},
                R"({"offset": 1, "parity": "even"})",
                false,
                {},
                "parity",
                refusedLine("parity")},
        SetRow {{"restart refused"},
                R"({"restart": true})",
                false,
                {},
                "restart",
                "restart is refused on MQTT unless the port allows line changes "
                "(allow_line_changes = true)"},
        SetRow {{"line keys where allowed"},
                R"({"station": 2, "baud": 19200, "stop_bits": 1.5, "parity": "even"})",
                true,
                {{"station", 2}, {"baud", 6}, {"stop_bits", 1}, {"parity", 2}},
                "",
                ""},
        SetRow {{"restart where allowed"},
                R"({"restart": true})",
                true,
                {{"restart", cat::RestartGuardWord}},
                "",
                ""},
        SetRow {{"restart takes true only"},
                R"({"restart": 1})",
                true,
                {},
                "restart",
                "restart takes true, not 1"}));

// The size is checked before the text is read, which bounds the work a single message can cause.
TEST(SetPayload, PayloadBeyondTheLimitIsRefusedUnread)
{
    // Valid JSON padded with spaces, so only its size can be the reason for the refusal. It is 13
    // bytes over the limit: 12 before the padding and the closing brace after it.
    const std::string big = "{\"offset\": 1" + std::string(MaxSetPayload, ' ') + "}";
    const SetRequest s = parseSet(big, cat::tkv40(), false);
    EXPECT_EQ(s.reason,
              "a set of " + QString::number(big.size()) + " bytes is over the limit of "
                  + QString::number(MaxSetPayload));
    EXPECT_TRUE(s.writes.empty());
}

// Takes the number as text and works in decimal, because a double could not tell a value on the
// grid from one just beside it.
TEST(SetPayload, RawOfNumberIsExactForEveryScale)
{
    // byKey gives a pointer that is dereferenced unchecked, so the key has to be one the catalogue
    // holds.
    const cat::Register &offset = *cat::tkv40().byKey("offset");
    const cat::Register &interval = *cat::tkv40().byKey("send_interval");
    EXPECT_EQ(rawOfNumber(offset, "-12.8"), -128);
    EXPECT_EQ(rawOfNumber(offset, "0.1"), 1);
    // Minus zero is a plain 0, not a fault.
    EXPECT_EQ(rawOfNumber(offset, "-0"), 0);
    // This is what 0.1 + 0.2 prints as in doubles. It must be refused, not rounded to raw 3, since
    // it lies between two steps.
    EXPECT_EQ(rawOfNumber(offset, "0.30000000000000004"), std::nullopt);
    EXPECT_EQ(rawOfNumber(interval, "65535"), 65535);
    // An exponent is fine as long as the result is whole: 6.5535E4 is 65535, the top of the range.
    EXPECT_EQ(rawOfNumber(interval, "6.5535E4"), 65535);
    EXPECT_EQ(rawOfNumber(interval, "65536"), std::nullopt);
    // More than a 64-bit integer holds, so a conversion that overflowed and wrapped round could
    // land back inside the range.
    EXPECT_EQ(rawOfNumber(interval, "100000000000000000000"), std::nullopt);
}

// A refusal is one answer for a whole set, before anything is written; an outcome is the answer
// for one write and tells what the module read back.
TEST(Answers, RefusalAndEachWritesReadBack)
{
    QJsonObject a = parsed(refusalDocument("station", "station changes the module's line"));
    EXPECT_EQ(a["key"].toString(), "station");
    EXPECT_EQ(a["ok"], QJsonValue(false));
    EXPECT_EQ(a["reason"].toString(), "station changes the module's line");
    // With no key to blame the member is left out, not sent empty.
    EXPECT_FALSE(parsed(refusalDocument({}, "not a set")).contains("key"));

    const cat::Register &offset = *cat::tkv40().byKey("offset");
    // The arguments are the register, the raw value wanted, and the outcome with the raw value
    // read back and an error. Read back equal means ok, and comparing the whole object shows that
    // no reason is added.
    a = parsed(outcomeDocument(offset, -3, WriteOutcome {-3, {}}));
    EXPECT_EQ(a, (QJsonObject {{"key", "offset"}, {"value", -0.3}, {"ok", true}}));
    // The answer gives the value the module now holds, -0.2, and not the one asked for; both stand
    // in the reason, in units and not raw.
    a = parsed(outcomeDocument(offset, -3, WriteOutcome {-2, {}}));
    EXPECT_EQ(a["ok"], QJsonValue(false));
    EXPECT_EQ(a["value"].toDouble(), -0.2);
    EXPECT_EQ(a["reason"].toString(), "read back -0.2, not -0.3");
    // Nothing was read back, so the value is null and the error becomes the reason.
    a = parsed(outcomeDocument(offset, -3, WriteOutcome {std::nullopt, "no reply"}));
    EXPECT_EQ(a,
              (QJsonObject {{"key", "offset"},
                            {"value", QJsonValue::Null},
                            {"ok", false},
                            {"reason", "no reply"}}));
    const cat::Register &restart = *cat::tkv40().byKey("restart");
    // An outcome with neither a value nor an error counts as ok for restart, unlike for offset,
    // where the value read back decides.
    EXPECT_TRUE(
        parsed(outcomeDocument(restart, cat::RestartGuardWord, WriteOutcome {}))["ok"].toBool());
}

// The waits are random within bounds, so the test checks the bounds and not exact values.
TEST(Backoff, DoublesToTheLongestWithJitterAndStartsAgainAfterASuccess)
{
    // The first wait and the longest one, in the same unit as the result of next(), then the seed
    // for the jitter.
    Backoff b(1000, 8000, 7);
    // The upper bound of each wait: it doubles up to 8000 and stays there. Jitter takes off at
    // most half, so the third wait lies between 2000 and 4000.
    const int steps[] = {1000, 2000, 4000, 8000, 8000, 8000};
    std::vector<int> first;
    for (int step : steps) {
        const int wait = b.next();
        EXPECT_GE(wait, step / 2);
        EXPECT_LE(wait, step);
        first.push_back(wait);
    }
    // Without the reset the next wait would be at least 4000; after it the first step counts
    // again, 500 to 1000.
    b.reset();
    const int again = b.next();
    EXPECT_GE(again, 500);
    EXPECT_LE(again, 1000);
    // Two services seeded apart do not wait alike.
    Backoff other(1000, 8000, 8);
    std::vector<int> second;
    for (std::size_t i = 0; i < first.size(); ++i)
        second.push_back(other.next());
    EXPECT_NE(first, second);
}

// GoogleTest builds the fixture anew for each test, so the two tests do not share a folder and may
// use the same file names.
class PasswordFileTest : public ::testing::Test
{
protected:
    // Writes a file with exactly this mode and returns its path. The mode is set with chmod
    // because a newly created file gets its mode from the umask, which differs between machines.
    QString write(const std::string &name, const std::string &text, mode_t mode)
    {
        const std::string path = m_dir.file(name);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the mode changes. The order matters for 0400, which would not let an ordinary
        // user open the file for writing.
        std::ofstream(path) << text;
        ::chmod(path.c_str(), mode);
        return QString::fromStdString(path);
    }
    tkv::test::ScratchDir m_dir {"tkv40-mqtt-password"};
};

// The modes differ on purpose: 0600, 0640 and 0400 are all accepted, so reading by the group is
// allowed and only access for others is refused.
TEST_F(PasswordFileTest, FirstLineWithoutItsEnd)
{
    EXPECT_EQ(readPasswordFile(write("p1", "s3cret\n", 0600)).password, "s3cret");
    // Both bytes of a CR LF end are dropped, and the second line is ignored.
    EXPECT_EQ(readPasswordFile(write("p2", "s3cret\r\nsecond line\n", 0640)).password, "s3cret");
    // The end of the file ends the line too, and spaces within the password are kept.
    EXPECT_EQ(readPasswordFile(write("p3", "no line end", 0400)).password, "no line end");
}

// Whole messages are compared, since they are what an administrator has to go by; each starts with
// the file's path.
TEST_F(PasswordFileTest, RefusedWithTheReason)
{
    // The last digit of 0644 lets others read, so the file is refused although its content is
    // fine.
    const QString open = write("open", "s3cret\n", 0644);
    PasswordRead r = readPasswordFile(open);
    EXPECT_FALSE(r.password);
    EXPECT_EQ(r.error,
              "password file " + open
                  + ": may be read by others (mode 0644); make it readable by the service alone: "
                    "chmod o-rwx "
                  + open);

    // An empty first line is a fault; the text on the second line must not be taken in its place.
    const QString empty = write("empty", "\nsecond\n", 0600);
    EXPECT_EQ(readPasswordFile(empty).error,
              "password file " + empty + ": holds no password on its first line");
    const QString missing = QString::fromStdString(m_dir.file("missing"));
    // The reason is the system's own text for the error.
    EXPECT_EQ(readPasswordFile(missing).error,
              "password file " + missing + ": No such file or directory");
    const QString folder = QString::fromStdString(m_dir.path());
    EXPECT_EQ(readPasswordFile(folder).error, "password file " + folder + ": not a regular file");
    // A FIFO would block an open for reading until a writer came.
    const std::string fifo = m_dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A reader that opened the path before checking what it is would hang here instead of failing.
    EXPECT_EQ(readPasswordFile(QString::fromStdString(fifo)).error,
              "password file " + QString::fromStdString(fifo) + ": not a regular file");
}

} // namespace
