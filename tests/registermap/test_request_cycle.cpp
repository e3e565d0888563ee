// The request-reply cycle on the main window: logging, the CRC gate, the port closed, replies
// that run together, bad field input, text typed into the editable lists, and the bounded
// monitor box.

#include "ConsoleFixture.h"
#include "MonitorBox.h"
#include "NamedRow.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(RequestCycle, TemperatureReadLogsRequestAndReply)
{
    ConsoleFixture console;
    console.openPort();
    console.edit("Slaveaddr")->setText("1");
    console.replyWith(hexBytes("01 03 02 00 FA 38 07"), false);
    console.click("Command8");
    console.clock.advance(1000);
    EXPECT_EQ(
        console.newMonitorText(),
        QStringLiteral("发送: \r\n01 03 00 00 00 01 84 0A\r\n接收: \r\n01 03 02 00 FA 38 07\r\n"));
    EXPECT_EQ(console.edit("CH1")->text(), QStringLiteral("25"));
}

TEST(RequestCycle, ReplyIsTakenOneTimerIntervalAfterTheFrameEnd)
{
    ConsoleFixture console;
    console.openPort();
    console.replyWith(hexBytes("01 03 02 00 FA"), true, 0);
    console.click("Command8");
    // The reply is read at the next poll (50 ms), its frame ends after more than 100 ms of
    // silence (seen at the poll at 200 ms) and the 300 ms reply timer runs from there.
    console.clock.advance(450);
    EXPECT_EQ(console.edit("CH1")->text(), QStringLiteral(" "));
    console.clock.advance(100);
    EXPECT_EQ(console.edit("CH1")->text(), QStringLiteral("25"));
    EXPECT_FALSE(console.window->Timer1().Enabled());
}

TEST(RequestCycle, DamagedReplyLeavesNoTrace)
{
    ConsoleFixture console;
    console.openPort();
    console.replyWith(hexBytes("01 03 02 00 FA 38 08"), false);
    console.click("Command8");
    console.newMonitorText();
    console.clock.advance(1000);
    EXPECT_EQ(console.edit("CH1")->text(), QStringLiteral(" "));
    EXPECT_EQ(console.newMonitorText(), QString());
}

TEST(RequestCycle, ShortReplyIsLoggedAndChangesNoField)
{
    // Three bytes whose last two are the CRC of the first: accepted, but there is no byte 4.
    ConsoleFixture console;
    console.openPort();
    console.replyWith(hexBytes("01"));
    console.click("Command29");
    console.newMonitorText();
    console.clock.advance(1000);
    EXPECT_EQ(console.edit("random_ID")->text(), QStringLiteral(" "));
    EXPECT_EQ(console.newMonitorText(),
              QStringLiteral("接收: \r\n")
                  + QString::fromStdString(GetHEXString(withCrc(hexBytes("01"))))
                  + QStringLiteral("\r\n"));
}

TEST(RequestCycle, ReplyAfterAWriteIsOnlyLogged)
{
    ConsoleFixture console;
    console.openPort();
    console.edit("CH1")->setText("7");
    console.edit("Slaveaddr")->setText("1");
    console.replyWith(hexBytes("01 06 00 06 00 01"));
    console.click("Command13");
    console.newMonitorText();
    console.clock.advance(1000);
    EXPECT_EQ(console.window->ReqKind(), 0);
    EXPECT_EQ(console.edit("CH1")->text(), QStringLiteral("7"));
    EXPECT_EQ(console.newMonitorText(), QStringLiteral("接收: \r\n01 06 00 06 00 01 A8 0B\r\n"));
}

TEST(RequestCycle, PortClosedShowsMessageAndSendsNothing)
{
    ConsoleFixture console;
    console.edit("CH1")->setText("7");
    console.click("Command8");
    ASSERT_EQ(console.messageBox.shown.size(), 1u);
    EXPECT_EQ(console.messageBox.shown[0].text, QStringLiteral("串口未打开!"));
    EXPECT_EQ(console.messageBox.shown[0].icon, tkv::MessageIcon::Information);
    EXPECT_TRUE(console.messageBox.shown[0].title.isEmpty());
    EXPECT_EQ(console.newMonitorText(), QString());
    EXPECT_TRUE(console.newWrites().empty());
    // The button has set its kind and blanked its field before sending, and both stay so.
    EXPECT_EQ(console.window->ReqKind(), 2);
    EXPECT_EQ(console.edit("CH1")->text(), QStringLiteral(" "));
}

TEST(RequestCycle, TwoRepliesCloseTogetherAreBothLost)
{
    ConsoleFixture console;
    console.openPort();
    console.click("Command8");
    console.click("Command29");
    // The second reply starts 200 ms after the first: after its frame end, but before the
    // reply timer took the first.
    console.library.arrive(1, 10, withCrc(hexBytes("00 03 02 00 FA")));
    console.library.arrive(1, 210, withCrc(hexBytes("00 03 02 12 34")));
    console.newMonitorText();
    console.clock.advance(2000);
    EXPECT_EQ(console.edit("CH1")->text(), QStringLiteral(" "));
    EXPECT_EQ(console.edit("random_ID")->text(), QStringLiteral(" "));
    EXPECT_EQ(console.newMonitorText(), QString());
}

TEST(RequestCycle, ReplyWithAPauseShorterThanTheTimerIsTakenWhole)
{
    ConsoleFixture console;
    console.openPort();
    console.click("Command8");
    const ByteArray reply = withCrc(hexBytes("00 03 02 00 FA"));
    console.library.arrive(1, 10, ByteArray(reply.begin(), reply.begin() + 3));
    console.library.arrive(1, 210, ByteArray(reply.begin() + 3, reply.end()));
    console.clock.advance(2000);
    EXPECT_EQ(console.edit("CH1")->text(), QStringLiteral("25"));
}

TEST(RequestCycle, FirstReplyIsDecodedByThePendingKind)
{
    ConsoleFixture console;
    console.openPort();
    console.replyWith(hexBytes("00 03 02 00 FA"));
    console.click("Command8");
    console.click("Command29");
    console.clock.advance(1000);
    EXPECT_EQ(console.edit("CH1")->text(), QStringLiteral(" "));
    EXPECT_EQ(console.edit("random_ID")->text(), QStringLiteral("250"));
}

TEST(RequestCycle, NothingIsLoggedWhileMonitoringIsOff)
{
    ConsoleFixture console;
    console.openPort();
    console.window->AllowMonitor() = false;
    console.replyWith(hexBytes("00 03 02 00 FA"));
    console.click("Command8");
    console.clock.advance(1000);
    EXPECT_EQ(console.edit("CH1")->text(), QStringLiteral("25"));
    EXPECT_EQ(console.newMonitorText(), QString());
    EXPECT_EQ(console.newWrites().size(), 1u);
}

TEST(RequestCycle, AfterClearTheNextEntryFollowsTheSpace)
{
    ConsoleFixture console;
    console.openPort();
    console.click("Command23");
    console.click("Command13");
    EXPECT_EQ(console.monitor(), QStringLiteral(" 发送: \r\n00 06 00 06 00 01 A9 DA\r\n"));
}

// --- Bad field input -------------------------------------------------------------------------

struct BadInput
{
    const char *name;
    const char *button;
    const char *field;
    const char *text;
    const char *messageStart; // the message names the field
};

const BadInput badInputs[] = {
    {"SlaveaddrNotANumber", "Command8", "Slaveaddr", "abc", "站地址必须是"},
    {"SlaveaddrEmpty", "Command13", "Slaveaddr", "", "站地址必须是"},
    {"SlaveaddrBeyond32Bit", "Command8", "Slaveaddr", "4294967296", "站地址必须是"},
    {"StationSettingNotANumber", "Command21", "fhGPRSaddr", "x1", "站地址设置值必须是"},
    {"StationSettingBlank", "Command21", "fhGPRSaddr", " ", "站地址设置值必须是"},
    {"UpdateTimeTooLarge", "Command16", "zhsj", "32768", "温度更新时间必须是"},
    {"UpdateTimeRoundsOutOfRange", "Command16", "zhsj", "32767.5", "温度更新时间必须是"},
    {"IntervalTooSmall", "Command27", "SNEDTIME", "-32769", "自动发送时间间隔必须是"},
    {"IntervalEmpty", "Command27", "SNEDTIME", "", "自动发送时间间隔必须是"},
    {"OffsetTenfoldOutOfRange", "Command3", "just1", "3276.8", "偏移值必须是"},
    {"OffsetNotANumber", "Command3", "just1", "1..2", "偏移值必须是"},
};

void PrintTo(const BadInput &row, std::ostream *os)
{
    *os << row.field << " = \"" << row.text << '"';
}

class BadFieldInput : public testing::TestWithParam<BadInput>
{
};

TEST_P(BadFieldInput, SendsNothingAndSaysWhichFieldIsWrong)
{
    const BadInput &row = GetParam();
    ConsoleFixture console;
    console.openPort();
    console.window->ReqKind() = 9;
    console.edit("CH1")->setText("7");
    console.edit(row.field)->setText(QString::fromUtf8(row.text));
    console.click(row.button);
    EXPECT_TRUE(console.newWrites().empty());
    EXPECT_EQ(console.newMonitorText(), QString());
    ASSERT_EQ(console.messageBox.shown.size(), 1u);
    EXPECT_TRUE(console.messageBox.shown[0].text.startsWith(QString::fromUtf8(row.messageStart)))
        << console.messageBox.shown[0].text.toStdString();
    EXPECT_EQ(console.window->ReqKind(), 9);
    EXPECT_EQ(console.edit("CH1")->text(), QStringLiteral("7"));
}

INSTANTIATE_TEST_SUITE_P(Fields, BadFieldInput, testing::ValuesIn(badInputs),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(ListWrites, NothingSelectedAsksForAChoice)
{
    for (const char *button : {"Command6", "Command10", "Command25", "Command64", "Command60"}) {
        ConsoleFixture console;
        console.openPort();
        console.list("bt")->setCurrentIndex(-1);
        console.click(button);
        EXPECT_TRUE(console.newWrites().empty()) << button;
        ASSERT_EQ(console.messageBox.shown.size(), 1u) << button;
        EXPECT_EQ(console.messageBox.shown[0].text, QStringLiteral("请先选择\r\n"));
        EXPECT_EQ(console.messageBox.shown[0].icon, tkv::MessageIcon::None);
        EXPECT_TRUE(console.messageBox.shown[0].title.isEmpty());
    }
}

TEST(ListWrites, FlashModeStillShowingItsPromptAsksForAChoice)
{
    ConsoleFixture console;
    console.openPort();
    ASSERT_EQ(console.list("LEDMS")->currentText(), QStringLiteral("请选择"));
    console.click("Command10");
    EXPECT_TRUE(console.newWrites().empty());
    ASSERT_EQ(console.messageBox.shown.size(), 1u);
}

// --- Typing into the editable lists ----------------------------------------------------------

// Types text into a widget one key at a time, as a keyboard would: each character is a press and
// a release carrying it as the key's text. QTest::keyClicks cannot be used here: it passes each
// character on as a Latin-1 byte, which drops every Chinese one.
void typeKeys(QWidget *widget, const QString &text)
{
    for (const QChar c : text) {
        const Qt::Key key = c.unicode() < 0x80 ? Qt::Key(c.toUpper().unicode()) : Qt::Key_unknown;
        QTest::sendKeyEvent(QTest::Click, widget, key, QString(c), Qt::NoModifier);
    }
}

struct TypedListCase : tkv::test::NamedRow
{
    const char *list;
    const char *button;
    int chosen; // the entry chosen from the list before typing; -1: none
    const char *typed;
    const char *write; // the request sent, without its CRC; null: nothing is sent
};

const TypedListCase typedListCases[] = {
    {"FlashModeBeginningOfAnEntry", "LEDMS", "Command10", -1, "模", nullptr},
    {"FlashModeWholeEntry2", "LEDMS", "Command10", -1, "模式2", "01 06 00 07 00 02"},
    {"FlashModeTypedOverAChosenEntry", "LEDMS", "Command10", 2, "模式", nullptr},
    {"FlashModeNoEntry", "LEDMS", "Command10", -1, "模式3", nullptr},
    {"ProtocolBeginningOfAnEntry", "protocol", "Command25", -1, "协议", nullptr},
    {"ProtocolWholeEntry2", "protocol", "Command25", -1, "协议2", "01 06 00 10 00 01"},
    {"ProtocolTypedOverAChosenEntry", "protocol", "Command25", 1, "协议1", "01 06 00 10 00 00"},
};

class TypedListText : public testing::TestWithParam<TypedListCase>
{
};

// The window is shown and active, the list has the keyboard focus, and the button is clicked
// with the mouse, so the list loses the focus to the button as it does for a user.
TEST_P(TypedListText, SelectsOnlyTheEntryItSpellsOut)
{
    const TypedListCase &row = GetParam();
    ConsoleFixture console;
    console.openPort();
    console.edit("Slaveaddr")->setText("1");
    console.window->show();
    console.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(console.window.get()));

    QComboBox *list = console.list(row.list);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->lineEdit(), nullptr) << "the user may type into the list";
    list->setCurrentIndex(row.chosen);
    list->setFocus();
    ASSERT_TRUE(list->hasFocus());
    list->lineEdit()->selectAll(); // what the user types replaces the whole text
    typeKeys(list, QString::fromUtf8(row.typed));
    EXPECT_EQ(list->lineEdit()->text().toStdString(), row.typed)
        << "the line keeps exactly the keys typed";

    auto *button = console.window->findChild<QPushButton *>(QString::fromLatin1(row.button));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(button->hasFocus());

    if (row.write) {
        EXPECT_EQ(console.newWrites(),
                  std::vector<std::string> {GetHEXString(withCrc(hexBytes(row.write)))});
        EXPECT_TRUE(console.messageBox.shown.empty());
    } else {
        EXPECT_TRUE(console.newWrites().empty());
        ASSERT_EQ(console.messageBox.shown.size(), 1u);
        EXPECT_EQ(console.messageBox.shown[0].text, QStringLiteral("请先选择\r\n"));
    }
    EXPECT_EQ(list->lineEdit()->text().toStdString(), row.typed)
        << "the write leaves the typed text as it was";
}

INSTANTIATE_TEST_SUITE_P(EditableLists, TypedListText, testing::ValuesIn(typedListCases),
                         [](const testing::TestParamInfo<TypedListCase> &row) {
                             return std::string(row.param.name);
                         });

// --- Monitor box bound -----------------------------------------------------------------------

TEST(MonitorBound, KeepsTheNewestWholeLinesWithinTheLimit)
{
    ConsoleFixture console;
    console.window->txtMonitor->setLimit(1000);
    for (int i = 0; i < 500; ++i)
        console.window->AppendMonitor(QStringLiteral("line %1 ").arg(i, 4, 10, QLatin1Char('0'))
                                      + QString(20, u'x'));
    const QString text = console.monitor();
    // Each line holds 30 characters and a line break; the box never holds more than the limit
    // (with CR LF counted as one), nor much less than seven eighths of it right after a trim.
    EXPECT_LE(text.size() - text.count(QStringLiteral("\r\n")), 1000);
    EXPECT_GE(text.size() - text.count(QStringLiteral("\r\n")), 1000 * 7 / 8 - 31);
    EXPECT_TRUE(text.startsWith(QStringLiteral("line "))) << text.left(40).toStdString();
    EXPECT_TRUE(
        text.endsWith(QStringLiteral("line 0499 ") + QString(20, u'x') + QStringLiteral("\r\n")));
}

TEST(MonitorBound, CycleGoesOnWhileTheBoxIsTrimmed)
{
    ConsoleFixture console;
    console.openPort();
    console.window->txtMonitor->setLimit(300);
    for (int i = 0; i < 40; ++i) {
        console.replyWith(hexBytes("00 03 02 00 FA"));
        console.click("Command8");
        console.clock.advance(1000);
        ASSERT_EQ(console.edit("CH1")->text(), QStringLiteral("25")) << "round " << i;
    }
    EXPECT_LE(console.monitor().size(), 400);
    const QString lastReply
        = QString::fromStdString(GetHEXString(withCrc(hexBytes("00 03 02 00 FA"))));
    EXPECT_TRUE(console.monitor().endsWith(QStringLiteral("接收: \r\n") + lastReply
                                           + QStringLiteral("\r\n")));
}

} // namespace
