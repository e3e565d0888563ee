// The frame each of the 27 buttons sends, the encodings of the written values and the decoding
// of every reply kind, on the main window.

#include "ConsoleFixture.h"
#include "NamedRow.h"
#include "RegisterMap.h"
#include "RoundIndicator.h"

#include <QLocale>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// What a button press needs in the window, and what it must send and set.
struct ButtonCase : tkv::test::NamedRow
{
    // Looked up in the window by this name when the test clicks.
    const char *button;
    const char *field; // set before the press: a text box's text or a list's entry
    const char *text; // text box input, or nullptr
    // Entries count from 0, so the list writes below send this index unchanged: entry 11 of bt
    // goes out as 00 0B.
    int entry; // list entry to select, or -1
    // Laid out as function code, register address, then the register count for a read or the value
    // for a write. The test puts the station byte in front, so the same row serves every station
    // address.
    const char *command; // the bytes after the station address, before the CRC
    // The kind the press leaves in ReqKind, which later decides how a reply is decoded. Each read
    // has its own nonzero kind; each write sets 0, so that its echo is not decoded into a field.
    std::int32_t reqKind;
};

// One row per button. Values are written as they appear on the wire: Command3 turns -12.8 into
// -128 tenths, which is FF 80 in two's complement, and Command27 turns 60 into 00 3C. A row gives
// text or an entry, or neither when the button needs no input.
const ButtonCase buttonCases[] = {
    {"Command8_ReadTemperature", "Command8", nullptr, nullptr, -1, "03 00 00 00 01", 2},
    {"Command20_ReadStation", "Command20", nullptr, nullptr, -1, "03 00 01 00 01", 9},
    {"Command21_Station300", "Command21", "fhGPRSaddr", "300", -1, "06 00 01 01 2C", 0},
    {"Command12_ReadUpdateTime", "Command12", nullptr, nullptr, -1, "03 00 02 00 01", 32},
    {"Command16_UpdateTime300", "Command16", "zhsj", "300", -1, "06 00 02 01 2C", 0},
    {"Command7_ReadBaud", "Command7", nullptr, nullptr, -1, "03 00 03 00 01", 10},
    {"Command6_Baud115200", "Command6", "bt", nullptr, 11, "06 00 03 00 0B", 0},
    {"Command2_ReadOffset", "Command2", nullptr, nullptr, -1, "03 00 04 00 01", 31},
    {"Command3_OffsetMinus12_8", "Command3", "just1", "-12.8", -1, "06 00 04 FF 80", 0},
    {"Command15_ReadLed", "Command15", nullptr, nullptr, -1, "03 00 06 00 01", 33},
    {"Command13_LedOn", "Command13", nullptr, nullptr, -1, "06 00 06 00 01", 0},
    {"Command14_LedOff", "Command14", nullptr, nullptr, -1, "06 00 06 00 00", 0},
    {"Command11_ReadFlashMode", "Command11", nullptr, nullptr, -1, "03 00 07 00 01", 34},
    {"Command10_FlashMode2", "Command10", "LEDMS", nullptr, 2, "06 00 07 00 02", 0},
    {"Command30_ReadAutoSend", "Command30", nullptr, nullptr, -1, "03 00 0E 00 01", 35},
    {"Command32_AutoSendOn", "Command32", nullptr, nullptr, -1, "06 00 0E 00 01", 0},
    {"Command31_AutoSendOff", "Command31", nullptr, nullptr, -1, "06 00 0E 00 00", 0},
    {"Command26_ReadInterval", "Command26", nullptr, nullptr, -1, "03 00 0F 00 01", 37},
    {"Command27_Interval60", "Command27", "SNEDTIME", "60", -1, "06 00 0F 00 3C", 0},
    {"Command28_ReadProtocol", "Command28", nullptr, nullptr, -1, "03 00 10 00 01", 36},
    {"Command25_Protocol2", "Command25", "protocol", nullptr, 1, "06 00 10 00 01", 0},
    {"Command29_ReadId", "Command29", nullptr, nullptr, -1, "03 00 21 00 01", 8},
    {"Command65_ReadStopBits", "Command65", nullptr, nullptr, -1, "03 00 22 00 01", 50},
    {"Command64_StopBits2_0", "Command64", "usart_stop", nullptr, 2, "06 00 22 00 02", 0},
    {"Command55_ReadParity", "Command55", nullptr, nullptr, -1, "03 00 23 00 01", 51},
    {"Command60_ParityOdd", "Command60", "usart_PS", nullptr, 1, "06 00 23 00 01", 0},
    {"Command38_Restart", "Command38", nullptr, nullptr, -1, "06 00 25 5A A5", 0},
};

// The parameter pairs a table row with the text for the station-address box, so each button is
// tried with an address that fits in one byte and with one that does not.
class ButtonFrames : public testing::TestWithParam<std::tuple<ButtonCase, std::string>>
{
};

// Fills in what the row asks for, clicks once, then compares the bytes written, the kind and the
// log. The clock is never advanced here, so no reply handling can add to the monitor text.
TEST_P(ButtonFrames, SendsTheRegisterMapsFrame)
{
    const auto &[row, station] = GetParam();
    ConsoleFixture console;
    console.openPort();
    console.window->ReqKind() = 77; // a value no button sets, so every button must set its own
    console.edit("Slaveaddr")->setText(QString::fromStdString(station));
    // The row's field is looked up only when there is something to put in it, because it is
    // nullptr in the rows that need no input.
    if (row.text)
        console.edit(row.field)->setText(QString::fromLatin1(row.text));
    if (row.entry >= 0)
        console.list(row.field)->setCurrentIndex(row.entry);

    console.click(row.button);

    // The frame has one byte for the station, and 300 is 0x12C, so 2C is what remains. Any other
    // address yields 01 here, so a further address in the instantiation needs its own case.
    const std::string stationByte = station == "300" ? "2C" : "01";
    const ByteArray expected = withCrc(hexBytes((stationByte + " " + row.command).c_str()));
    // Comparing the whole list also proves that one click causes exactly one write.
    EXPECT_EQ(console.newWrites(), std::vector<std::string> {GetHEXString(expected)});
    EXPECT_EQ(console.window->ReqKind(), row.reqKind);
    // The log must show the same bytes as the port got, CRC included, under the heading for sent
    // data.
    EXPECT_EQ(console.newMonitorText(),
              QStringLiteral("发送: \r\n") + QString::fromStdString(GetHEXString(expected))
                  + QStringLiteral("\r\n"));
    EXPECT_TRUE(console.messageBox.shown.empty());
}

// Combine runs each row with both addresses, which makes 54 tests.
INSTANTIATE_TEST_SUITE_P(AllButtons, ButtonFrames,
                         testing::Combine(testing::ValuesIn(buttonCases),
                                          testing::Values(std::string("1"), std::string("300"))),
                         [](const testing::TestParamInfo<ButtonFrames::ParamType> &row) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and requires them to be unique. That is why rows spell out
                             // signs and points, as in OffsetMinus12_8, and why the station is
                             // appended.
                             return std::string(std::get<0>(row.param).name) + "_Station"
                                 + std::get<1>(row.param);
                         });

// The set drops repeated names, so 27 commands and 27 distinct names together mean that no button
// is listed twice. Adding a button means adding a row to buttonCases and raising all three
// numbers.
TEST(ButtonTable, HoldsEachOfThe27ButtonsOnce)
{
    std::set<std::string> names;
    for (const RegisterMap::Command &command : RegisterMap::commands())
        names.insert(command.button);
    EXPECT_EQ(RegisterMap::commands().size(), 27u);
    EXPECT_EQ(names.size(), 27u);
    EXPECT_EQ(std::size(buttonCases), 27u);
}

// The CRC bytes are written out here instead of being computed by withCrc, so these two frames
// check the checksum and its byte order independently of the helper.
TEST(KnownFrames, StationOneLedOnAndTemperatureRead)
{
    ConsoleFixture console;
    console.openPort();
    console.edit("Slaveaddr")->setText("1");
    console.click("Command13");
    console.click("Command8");
    EXPECT_EQ(console.newWrites(),
              (std::vector<std::string> {"01 06 00 06 00 01 A8 0B", "01 03 00 00 00 01 84 0A"}));
}

// Slaveaddr is left untouched, so the frame carries the window's initial address. In Modbus,
// station 0 addresses all devices at once.
TEST(KnownFrames, InitialStationAddressIsBroadcast)
{
    ConsoleFixture console;
    console.openPort();
    console.click("Command8");
    const auto writes = console.newWrites();
    // Must stop the test on failure, since the next line reads the first element.
    ASSERT_EQ(writes.size(), 1u);
    // Fourteen characters cover five bytes with the four spaces between them: station, function,
    // register address and the high byte of the count.
    EXPECT_EQ(writes[0].substr(0, 14), "00 03 00 00 00");
}

// --- Station-address text and value encodings ---------------------------------------------

struct TextCase
{
    const char *input;
    const char *expected;
};

// GoogleTest finds this overload by the argument's type and uses it to show the input in its
// messages. The quotes keep leading and trailing spaces visible, as in " 5 ".
void PrintTo(const TextCase &row, std::ostream *os)
{
    *os << '"' << row.input << '"';
}

class StationText : public testing::TestWithParam<TextCase>
{
};

// The conversion gives either a value or an error text, so the value is checked before it is
// dereferenced, and the error is printed if there is none.
TEST_P(StationText, IsTheLow8BitsInHex)
{
    const auto converted = RegisterMap::stationAddressText(QString::fromUtf8(GetParam().input));
    ASSERT_TRUE(converted.value) << converted.error.toStdString();
    EXPECT_EQ(converted.value->toStdString(), GetParam().expected);
}

// Numbers outside 0 to 255 wrap instead of being refused: 256 becomes 00, which is the broadcast
// address, and -1 becomes FF. Spaces around the number are ignored.
INSTANTIATE_TEST_SUITE_P(Numbers, StationText,
                         testing::Values(TextCase {"1", "01"}, TextCase {"10", "0A"},
                                         TextCase {"247", "F7"}, TextCase {"256", "00"},
                                         TextCase {"300", "2C"}, TextCase {"-1", "FF"},
                                         TextCase {" 5 ", "05"}, TextCase {"0", "00"}));

// Puts the high byte first, the order in which a Modbus register value travels.
std::string bytesText(const RegisterMap::ValueBytes &v)
{
    return GetHEXString({v.high, v.low});
}

using Encoder = RegisterMap::Converted<RegisterMap::ValueBytes> (*)(const QString &);

// encodeWholeNumber also takes a field name, so this wrapper fixes it to give the function the
// one-argument shape that Encoder requires.
RegisterMap::Converted<RegisterMap::ValueBytes> encodeUpdateTime(const QString &text)
{
    return RegisterMap::encodeWholeNumber(text, "zhsj");
}

// A field's text and the two value bytes its write sends.
struct ValueCase
{
    const char *name;
    Encoder encode;
    const char *input;
    const char *expected; // "HH LL"
};

void PrintTo(const ValueCase &row, std::ostream *os)
{
    *os << '"' << row.input << '"';
}

class ValueEncoding : public testing::TestWithParam<ValueCase>
{
};

// Ties show the rounding: 1.25 is 12.5 tenths and goes down to 12 (0C), while 1.35 is 13.5 and
// goes up to 14 (0E). For station -300, division by 256 truncates towards zero, giving quotient -1
// (FF) and remainder -44 (D4).
TEST_P(ValueEncoding, GivesTheValueBytes)
{
    const auto converted = GetParam().encode(QString::fromUtf8(GetParam().input));
    ASSERT_TRUE(converted.value);
    EXPECT_EQ(bytesText(*converted.value), GetParam().expected);
}

// The offset: tenths rounded half to even. Whole numbers (zhsj, SNEDTIME): 16-bit two's
// complement. The station address: quotient and remainder by 256, each by its low 8 bits.
INSTANTIATE_TEST_SUITE_P(
    Fields, ValueEncoding,
    testing::Values(
        ValueCase {"OffsetMinus0_5", RegisterMap::encodeOffset, "-0.5", "FF FB"},
        ValueCase {"OffsetMinus12_8", RegisterMap::encodeOffset, "-12.8", "FF 80"},
        ValueCase {"OffsetPlus12_7", RegisterMap::encodeOffset, "12.7", "00 7F"},
        ValueCase {"OffsetZero", RegisterMap::encodeOffset, "0", "00 00"},
        ValueCase {"OffsetOnePointTwoFive", RegisterMap::encodeOffset, "1.25", "00 0C"},
        ValueCase {"OffsetOnePointThreeFive", RegisterMap::encodeOffset, "1.35", "00 0E"},
        ValueCase {"OffsetMinus3276_8", RegisterMap::encodeOffset, "-3276.8", "80 00"},
        ValueCase {"WholeThree00", encodeUpdateTime, "300", "01 2C"},
        ValueCase {"WholeMinusOne", encodeUpdateTime, "-1", "FF FF"},
        ValueCase {"WholeTwoPointFive", encodeUpdateTime, "2.5", "00 02"},
        ValueCase {"WholeThreePointFive", encodeUpdateTime, "3.5", "00 04"},
        ValueCase {"WholeMax", encodeUpdateTime, "32767", "7F FF"},
        ValueCase {"WholeMin", encodeUpdateTime, "-32768", "80 00"},
        ValueCase {"StationThree00", RegisterMap::encodeStationAddress, "300", "01 2C"},
        ValueCase {"StationMax16Bit", RegisterMap::encodeStationAddress, "65535", "FF FF"},
        ValueCase {"StationAbove16Bit", RegisterMap::encodeStationAddress, "65541", "00 05"},
        ValueCase {"StationMinusOne", RegisterMap::encodeStationAddress, "-1", "00 FF"},
        ValueCase {"StationMinusThree00", RegisterMap::encodeStationAddress, "-300", "FF D4"}),
    [](const auto &row) { return std::string(row.param.name); });

// --- Decoding of replies ---------------------------------------------------------------------

struct DecodeCase
{
    const char *name;
    const char *button; // the read that sets the kind
    // The CRC is added both when the reply is queued and when the expected log entry is built.
    const char *reply; // without CRC
    const char *field;
    const char *expectedText; // for text fields, or nullptr
    // -1 is a real result, an empty selection, so -2 is needed to say that the row does not
    // concern a list.
    int expectedEntry; // for lists (-1 nothing selected), or -2
    // The rows expect 255 times the register value: 0 gives 0, 1 gives 255 and 2 gives 510.
    tkv::ColorValue expectedColour; // for indicators (when expectedText and entry are unused)
};

// Temperatures are signed tenths: 00 FA is 250 and shows 25, FF FB is -5 and shows -0.5. F8 00
// would be -204.8 but stands for a sensor fault. The random ID is unsigned, so 80 01 shows 32769.
// Some fields use only the low byte: 01 2C shows 44 as update time, yet 300 as station address.
// List values without a matching entry clear the selection.
const DecodeCase decodeCases[] = {
    {"Temperature25", "Command8", "01 03 02 00 FA", "CH1", "25", -2, 0},
    {"TemperatureMinus0_5", "Command8", "01 03 02 FF FB", "CH1", "-0.5", -2, 0},
    {"Temperature25_3", "Command8", "01 03 02 00 FD", "CH1", "25.3", -2, 0},
    {"TemperatureLowest", "Command8", "01 03 02 80 00", "CH1", "-3276.8", -2, 0},
    {"TemperatureSensorFault", "Command8", "01 03 02 F8 00", "CH1", "错误", -2, 0},
    {"RandomIdAbove32767", "Command29", "01 03 02 80 01", "random_ID", "32769", -2, 0},
    {"StationAddress300", "Command20", "01 03 02 01 2C", "fhGPRSaddr", "300", -2, 0},
    {"UpdateTimeShowsLowByte", "Command12", "01 03 02 01 2C", "zhsj", "44", -2, 0},
    {"IntervalShowsLowByte", "Command26", "01 03 02 01 2C", "SNEDTIME", "44", -2, 0},
    {"OffsetMinus12_8", "Command2", "01 03 02 FF 80", "just1", "-12.8", -2, 0},
    {"OffsetZero", "Command2", "01 03 02 00 00", "just1", "0", -2, 0},
    {"Baud9600", "Command7", "01 03 02 00 05", "bt", nullptr, 5, 0},
    {"Baud43000ShownAs9600", "Command7", "01 03 02 00 08", "bt", nullptr, 5, 0},
    {"BaudEntry12SelectsNothing", "Command7", "01 03 02 00 0C", "bt", nullptr, -1, 0},
    {"StopBits2_0", "Command65", "01 03 02 00 02", "usart_stop", nullptr, 2, 0},
    {"StopBits3SelectsNothing", "Command65", "01 03 02 00 03", "usart_stop", nullptr, -1, 0},
    {"ParityEvenIgnoresHighByte", "Command55", "01 03 02 01 02", "usart_PS", nullptr, 2, 0},
    {"FlashMode1", "Command11", "01 03 02 00 01", "LEDMS", nullptr, 1, 0},
    {"Protocol2SelectsNothing", "Command28", "01 03 02 00 02", "protocol", nullptr, -1, 0},
    {"LedOnIsRed", "Command15", "01 03 02 00 01", "LEDEN", nullptr, -2, 255},
    {"LedOffIsBlack", "Command15", "01 03 02 00 00", "LEDEN", nullptr, -2, 0},
    {"LedValue2Is510", "Command15", "01 03 02 00 02", "LEDEN", nullptr, -2, 510},
    {"AutoSendOn", "Command30", "01 03 02 00 01", "autosenden", nullptr, -2, 255},
    // An exception reply holds no value: the field stays as its read blanked it, though its
    // bytes 3 and 4 (the CRC C0 F1, or the data of a longer frame) would decode.
    {"ExceptionReplyLeavesTheFieldBlank", "Command8", "01 83 02", "CH1", " ", -2, 0},
    {"ExceptionReplyKeepsTheButtonFace", "Command15", "01 83 02", "LEDEN", nullptr, -2,
     RegisterMap::SysButtonFace},
    {"LongerExceptionFrameSelectsNothing", "Command11", "01 83 02 00 01", "LEDMS", nullptr, -1, 0},
};

void PrintTo(const DecodeCase &row, std::ostream *os)
{
    *os << row.name << " (" << row.reply << ")";
}

// The plain TEST cases further down share this suite name but do not use this fixture; the
// AllKinds prefix keeps the parameterized tests apart from them.
class ReplyDecoding : public testing::TestWithParam<DecodeCase>
{
};

// The click sets the kind and blanks the field, and the reply then arrives on the simulated clock.
// Exception replies run through the same steps, so they must be logged too, although they fill no
// field.
TEST_P(ReplyDecoding, FillsTheReadsField)
{
    const DecodeCase &row = GetParam();
    ConsoleFixture console;
    console.openPort();
    console.edit("Slaveaddr")->setText("1");
    console.replyWith(hexBytes(row.reply));
    console.click(row.button);
    // Long enough for the port poll, the silence that ends a frame and the reply timer, which run
    // one after another.
    console.clock.advance(1000);

    const ByteArray reply = withCrc(hexBytes(row.reply));
    // Only the end is compared, because the text also holds the request logged by the click.
    EXPECT_TRUE(console.newMonitorText().endsWith(QStringLiteral("接收: \r\n")
                                                  + QString::fromStdString(GetHEXString(reply))
                                                  + QStringLiteral("\r\n")));
    // The order matters: text rows also carry -2 as their entry, so the indicator branch is
    // reached only when both other expectations are absent.
    if (row.expectedText) {
        EXPECT_EQ(console.edit(row.field)->text(), QString::fromUtf8(row.expectedText));
    } else if (row.expectedEntry != -2) {
        EXPECT_EQ(console.list(row.field)->currentIndex(), row.expectedEntry);
    } else {
        auto *indicator = console.window->findChild<RoundIndicator *>(row.field);
        ASSERT_NE(indicator, nullptr);
        EXPECT_EQ(indicator->FillColor(), row.expectedColour);
    }
}

INSTANTIATE_TEST_SUITE_P(AllKinds, ReplyDecoding, testing::ValuesIn(decodeCases),
                         [](const auto &row) { return std::string(row.param.name); });

// Complements the row that checks index 5 by checking what the user reads. The station box keeps
// its initial 0 while the reply comes from station 1, so the reply is decoded without its address
// having to match.
TEST(ReplyDecoding, Shows9600TextForEntry8)
{
    ConsoleFixture console;
    console.openPort();
    console.replyWith(hexBytes("01 03 02 00 08"));
    console.click("Command7");
    console.clock.advance(1000);
    EXPECT_EQ(console.list("bt")->currentText(), QStringLiteral("9600"));
}

// The clock stands still, so each field is seen between request and reply. Each one is first given
// or already has a different content, otherwise blanking would not show: a text box gets one
// space, a list no selection and the indicator the button-face colour.
TEST(ReplyDecoding, ReadsBlankTheirFieldUntilTheReply)
{
    ConsoleFixture console;
    console.openPort();
    console.edit("CH1")->setText("99");
    console.list("usart_PS")->setCurrentIndex(1);
    auto *led = console.window->findChild<RoundIndicator *>("LEDEN");
    console.click("Command8");
    EXPECT_EQ(console.edit("CH1")->text(), QStringLiteral(" "));
    console.click("Command55");
    EXPECT_EQ(console.list("usart_PS")->currentIndex(), -1);
    console.click("Command15");
    EXPECT_EQ(led->FillColor(), RegisterMap::SysButtonFace);
    console.list("bt")->setCurrentIndex(3);
    console.click("Command7");
    EXPECT_EQ(console.list("bt")->currentIndex(), 3) << "the baud-rate read keeps the selection";
}

TEST(DecimalSeparator, FollowsTheUsersLocale)
{
    // A default-constructed QLocale takes the current default, so this keeps the setting to be
    // restored at the end.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(RegisterMap::tenthsText(253), QStringLiteral("25,3"));
    EXPECT_EQ(RegisterMap::tenthsText(-32768), QStringLiteral("-3276,8"));
    // A user typing the point of another notation is understood too.
    ASSERT_TRUE(RegisterMap::encodeOffset("1,5").value);
    // Both notations give 15 tenths, 00 0F, even though German uses the point to group digits.
    EXPECT_EQ(bytesText(*RegisterMap::encodeOffset("1,5").value), "00 0F");
    EXPECT_EQ(bytesText(*RegisterMap::encodeOffset("1.5").value), "00 0F");
    // The default locale applies to the whole process; left on German, it would put commas into
    // texts that other tests expect with a point.
    QLocale::setDefault(saved);
}

// The result comes back through the first argument, with the high byte passed before the low one.
// A float holds every 16-bit integer exactly, so comparing for equality is sound.
TEST(ByteToInteger, ReadsSigned16Bit)
{
    float nums = 0;
    RegisterMap::byte_to_Integer(nums, 0x7F, 0xFF);
    EXPECT_EQ(nums, 32767.0f);
    RegisterMap::byte_to_Integer(nums, 0x80, 0x00);
    EXPECT_EQ(nums, -32768.0f);
    RegisterMap::byte_to_Integer(nums, 0xFF, 0xFF);
    EXPECT_EQ(nums, -1.0f);
    ConsoleFixture console;
    // The window offers the same conversion as a member; F8 00 is 63488 unsigned, minus 65536
    // gives -2048.
    console.window->byte_to_Integer(nums, 0xF8, 0x00);
    EXPECT_EQ(nums, -2048.0f);
}

struct CommaList
{
    const char *name;
    const char *text;
    std::vector<std::int32_t> numbers;
};

void PrintTo(const CommaList &row, std::ostream *os)
{
    *os << '"' << row.text << '"';
}

// A part that is not a plain number counts as 0 and is not dropped, so later numbers keep their
// positions: "1,,3" gives three values. Parts are not trimmed, so " 5" gives 0, unlike the station
// address, where spaces are accepted.
const CommaList commaLists[] = {
    {"ThreeRates", "300,600,1200", {300, 600, 1200}},
    {"NegativeZeroAndLargest", "-7,0,2147483647", {-7, 0, 2147483647}},
    {"OneNumber", "12", {12}},
    {"EmptyPartGivesZero", "1,,3", {1, 0, 3}},
    {"SpaceBeforeANumberGivesZero", " 5,6", {0, 6}},
    {"EmptyTextGivesOneZero", "", {0}},
};

class WindowCommaList : public testing::TestWithParam<CommaList>
{
};

// Comparing whole vectors checks the number of parts and their order as well as the values. No
// port is opened, since the conversion needs only the text.
TEST_P(WindowCommaList, GivesOneNumberPerPart)
{
    ConsoleFixture console;
    EXPECT_EQ(console.window->initArr_Long(GetParam().text), GetParam().numbers);
}

INSTANTIATE_TEST_SUITE_P(Texts, WindowCommaList, testing::ValuesIn(commaLists),
                         [](const auto &row) { return std::string(row.param.name); });

} // namespace
