// The virtual module takes its registers from its catalogue: a row added to the catalogue is read,
// written, range-checked and (where the row names a state key) kept in the state file with no
// other change; the state file of the shipped catalogue keeps its text.

#include "Frames.h"
#include "ModuleModel.h"
#include "StateFile.h"

#include <gtest/gtest.h>

using namespace tkv::sim;
using tkv::catalogue::Catalogue;
using tkv::catalogue::Register;
using tkv::test::withCrc;

namespace {

const ObservedLine PcAt9600 {9600, false, std::nullopt};

// The shipped catalogue has neither this address nor the next one; the last checks of the first
// test rely on that.
constexpr std::uint16_t AlarmRegister = 0x0030;
constexpr std::uint16_t ContrastRegister = 0x0028;

// The TKV40 with two more settings: an alarm threshold kept in the state file (signed tenths,
// -40.0 to 100.0 degrees) and a display contrast that is not kept.
const Catalogue &extended()
{
    // Built once, on first use, from a copy of the shipped rows. Being static, it outlives every
    // model and setting that is given a reference to it.
    static const Catalogue catalogue = [] {
        std::vector<Register> rows = tkv::catalogue::tkv40().registers();
        // The limits and the factory value are in the register's own units, here tenths: -400 and
        // 1000 are -40.0 and 100.0 degrees, and 300 is 30.0.
        rows.push_back({AlarmRegister,
                        "alarm",
                        "报警温度",
                        "°C",
                        true,
                        10,
                        -400,
                        1000,
                        true,
                        true,
                        "alarm-level",
                        300,
                        {}});
        // The null state key is what keeps this row out of the state file. Its values run from 0
        // to 7 and start at 4.
        rows.push_back({ContrastRegister,
                        "contrast",
                        "对比度",
                        "",
                        false,
                        1,
                        0,
                        7,
                        true,
                        true,
                        nullptr,
                        4,
                        {}});
        return Catalogue(rows);
    }();
    return catalogue;
}

// Adds the CRC to the request and gives back the reply with its CRC. No reply becomes an empty
// array, so a comparison with an expected frame fails cleanly.
ByteArray exchange(ModuleModel &model, const ByteArray &request)
{
    const ModuleModel::Outcome outcome = model.handleFrame(withCrc(request), PcAt9600);
    return outcome.reply.value_or(ByteArray {});
}

TEST(AddedRegister, IsReadWrittenAndRangeCheckedByTheModule)
{
    ModuleModel model(ModuleSettings(extended()), 42, extended());
    model.setTemperature(250);
    // 0x012C is 300, the factory value in tenths.
    EXPECT_EQ(exchange(model, {1, 3, 0, 0x30, 0, 1}), withCrc({1, 3, 2, 0x01, 0x2C}))
        << "the factory value 30.0";

    // Calls handleFrame directly because exchange() passes on only the reply, and settingsChanged
    // is needed here. 0xFFCE is -50 as a signed 16-bit word.
    const ModuleModel::Outcome write
        = model.handleFrame(withCrc({1, 6, 0, 0x30, 0xFF, 0xCE}), PcAt9600);
    ASSERT_TRUE(write.reply);
    EXPECT_EQ(*write.reply, withCrc({1, 6, 0, 0x30, 0xFF, 0xCE})) << "-5.0 is echoed";
    EXPECT_TRUE(write.settingsChanged);
    EXPECT_EQ(model.readRegister(AlarmRegister), 0xFFCE);

    // 0x03E9 is 1001, one tenth above the upper limit. The reply is function 6 with its top bit
    // set (0x86) and exception 3, illegal data value.
    EXPECT_EQ(exchange(model, {1, 6, 0, 0x30, 0x03, 0xE9}), withCrc({1, 0x86, 3})) << "100.1";
    // 0xFE6F is -401, one tenth below the lower limit. Read as unsigned it would be far above the
    // upper one, so the sign has to be taken into account.
    EXPECT_EQ(exchange(model, {1, 6, 0, 0x30, 0xFE, 0x6F}), withCrc({1, 0x86, 3})) << "-40.1";
    EXPECT_EQ(exchange(model, {1, 6, 0, 0x28, 0, 8}), withCrc({1, 0x86, 3}));
    EXPECT_EQ(model.readRegister(AlarmRegister), 0xFFCE) << "refused writes change nothing";

    // The register block now reaches 0x0030: the gaps before it read 0.
    EXPECT_EQ(exchange(model, {1, 3, 0, 0x25, 0, 12}),
              withCrc({1, 3, 24, 0, 0, 0, 0, 0, 0, 0, 4, 0,    0,   0,
                       0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xCE}));
    // The read above covers 0x25 to 0x30: contrast is its fourth word, with 4, and the alarm its
    // last, with -50. A thirteenth register would be 0x31, past the end, so the whole read is
    // refused with exception 2, illegal data address.
    EXPECT_EQ(exchange(model, {1, 3, 0, 0x25, 0, 13}), withCrc({1, 0x83, 2}));

    // The shipped module has neither register.
    ModuleModel shipped({}, 42);
    EXPECT_EQ(exchange(shipped, {1, 3, 0, 0x30, 0, 1}), withCrc({1, 0x83, 2}));
    // The value 1 would suit the contrast, so exception 2 and not 3 shows that the address itself
    // is unknown.
    EXPECT_EQ(exchange(shipped, {1, 6, 0, 0x28, 0, 1}), withCrc({1, 0x86, 2}));
}

TEST(AddedRegister, StartsAtItsFactoryValueFromAMemoryThatLacksIt)
{
    // Settings made without a catalogue know only the shipped registers. The model fills in the
    // added rows from its own catalogue and leaves what was stored, such as the address, as it is.
    ModuleSettings shippedMemory;
    shippedMemory.address = 7;
    const ModuleModel model(shippedMemory, 42, extended());
    EXPECT_EQ(model.readRegister(AlarmRegister), 300);
    EXPECT_EQ(model.readRegister(ContrastRegister), 4);
    EXPECT_EQ(model.stored().address, 7);
}

TEST(AddedRegister, IsKeptInTheStateFileUnderItsKeyOnlyWhenTheRowSaysSo)
{
    ModuleSettings settings(extended());
    ASSERT_TRUE(settings.setWord(AlarmRegister, 0xFFCE));
    ASSERT_TRUE(settings.setWord(ContrastRegister, 6));
    const std::string text = formatState(settings, extended());
    // The file holds the signed value, -50, and not the raw word 65486. The added key follows
    // parity, the last of the shipped keys.
    EXPECT_NE(text.find("\nparity=0\nalarm-level=-50\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("contrast"), std::string::npos) << text;

    const StateLoad back = parseState(text, extended());
    ASSERT_TRUE(back.settings) << back.error;
    EXPECT_EQ(back.settings->word(AlarmRegister), 0xFFCE);
    EXPECT_EQ(back.settings->word(ContrastRegister), 4) << "not kept: back at its factory value";

    // One above the limit of 1000. A single bad line leaves the result without settings, and the
    // error names the line, the value and the key.
    const StateLoad outOfRange = parseState("alarm-level=1001\n", extended());
    EXPECT_FALSE(outOfRange.settings);
    EXPECT_EQ(outOfRange.error, "line 1: value 1001 out of range for alarm-level");
    // Without a catalogue argument the shipped one applies, which does not have this key.
    EXPECT_EQ(parseState("alarm-level=5\n").error, "line 1: unknown key 'alarm-level'");

    // A state file of the shipped module loads with the added row at its factory value.
    const StateLoad old = parseState(formatState(ModuleSettings()), extended());
    ASSERT_TRUE(old.settings) << old.error;
    EXPECT_EQ(*old.settings, ModuleSettings(extended()));
}

TEST(ShippedStateFile, KeepsItsKeysOrderAndText)
{
    // A state file as the virtual module has always written it.
    const std::string file = "# tkv40-sim module memory\n"
                             "address=17\n"
                             "update-time=300\n"
                             "baud-index=11\n"
                             "offset=-128\n"
                             "led=1\n"
                             "led-flash-mode=2\n"
                             "auto-send=1\n"
                             "auto-send-interval=60\n"
                             "protocol=1\n"
                             "stop-bits=1\n"
                             "parity=2\n";
    const StateLoad load = parseState(file);
    ASSERT_TRUE(load.settings) << load.error;
    EXPECT_EQ(load.settings->address, 17);
    EXPECT_EQ(load.settings->offset, -128);
    EXPECT_EQ(load.settings->parity, 2);
    // The text has to come back byte for byte, with its heading and the order of its keys, so any
    // change to the format shows here.
    EXPECT_EQ(formatState(*load.settings), file);
    // The shipped keys all have fields of their own; none of them may end up among the others.
    EXPECT_TRUE(load.settings->others.empty());
}

TEST(ShippedSettings, StartAtTheCataloguesFactoryValues)
{
    const ModuleSettings settings;
    for (const Register &row : tkv::catalogue::tkv40().registers()) {
        // Read-only registers and commands have nothing to remember, so word() must give no value
        // for them.
        const bool kept = row.writable && !row.isCommand;
        EXPECT_EQ(settings.word(row.address).has_value(), kept) << row.key;
        if (kept) {
            // The stored word is raw; fromWord turns it into the row's units, in which the factory
            // value is given.
            EXPECT_EQ(row.fromWord(*settings.word(row.address)), row.factoryValue) << row.key;
        }
    }
}

} // namespace
