// The auto-find command on the main window: the scan over the scripted ports, its monitor lines,
// and the selection of the answering port and rate.

#include "ConsoleFixture.h"

#include <QPushButton>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Written without its CRC, which withCrc appends both when the module sends it and when a test
// builds the expected monitor text.
const char *ModuleReply = "01 03 0A 00 FA 00 01 00 05 00 05 00 00";

// A module on port answering every request written to it at rate.
void moduleOn(ConsoleFixture &console, int port, int rate)
{
    // The rate is looked up at each write, so the module is silent while the scan tries other
    // rates and those trials time out. The responder keeps a reference to the console, which must
    // outlive its use.
    console.library.setResponder([&console, port, rate](int written, const ByteArray &) {
        if (written == port && console.library.baudRate(port) == rate)
            console.library.arrive(port, 20, withCrc(hexBytes(ModuleReply)));
    });
}

QPushButton *command1(ConsoleFixture &console)
{
    return console.window->findChild<QPushButton *>("Command1");
}

// Checks the state right after the click, with the clock not advanced, so no trial has come to an
// end yet.
TEST(AutoFind, ClickBlanksTheFieldsAndHandsTheReplyTimerToTheScan)
{
    ConsoleFixture console({1, 3});
    // The fields and the list get values that differ from the expected ones, or a click that did
    // nothing could pass. The click leaves a single space in the text fields, not an empty text.
    console.edit("CH1")->setText("25");
    console.edit("just1")->setText("1.5");
    console.edit("fhGPRSaddr")->setText("7");
    console.list("bt")->setCurrentIndex(5);
    console.window->Command1_Click();
    EXPECT_EQ(console.edit("CH1")->text(), QStringLiteral(" "));
    EXPECT_EQ(console.edit("just1")->text(), QStringLiteral(" "));
    EXPECT_EQ(console.edit("fhGPRSaddr")->text(), QStringLiteral(" "));
    EXPECT_EQ(console.list("bt")->currentText(), QStringLiteral("300"));
    EXPECT_FALSE(command1(console)->isEnabled());
    EXPECT_TRUE(command1(console)->isHidden());
    EXPECT_EQ(console.window->ReqKind(), -1);
    ASSERT_NE(console.window->oAC(), nullptr);
}

TEST(AutoFind, ClickClearsTheFieldsInOrderBeforeItTakesTheReplies)
{
    ConsoleFixture console({1});
    console.edit("CH1")->setText("25");
    console.list("bt")->setCurrentIndex(5);
    console.edit("just1")->setText("1.5");
    console.edit("fhGPRSaddr")->setText("7");
    // ReqKind() gives access to the window's own variable. A pending kind of 2 makes it visible in
    // the notes whether the click sets it to -1 before or after clearing the fields.
    console.window->ReqKind() = 2;

    // Each change as its listeners see it, with the state of the button and the pending kind.
    std::vector<std::string> seen;
    // Reads the button and the pending kind at the moment of the change, not after the click, when
    // the order could no longer be told.
    auto note = [&](const char *what) {
        seen.push_back(std::string(what)
                       + " Command1=" + (command1(console)->isEnabled() ? "on" : "off")
                       + " ReqKind=" + std::to_string(console.window->ReqKind()));
    };
    // Connected after the starting values are set, so that only the changes made by the click are
    // noted. These signals fire only on a real change, which is why each widget was given another
    // value first.
    QObject::connect(console.edit("CH1"), &QLineEdit::textChanged, [&] { note("CH1"); });
    QObject::connect(console.list("bt"), &QComboBox::currentIndexChanged, [&] { note("bt"); });
    QObject::connect(console.edit("just1"), &QLineEdit::textChanged, [&] { note("just1"); });
    QObject::connect(console.edit("fhGPRSaddr"), &QLineEdit::textChanged,
                     [&] { note("fhGPRSaddr"); });
    console.window->Command1_Click();

    const std::vector<std::string> expected = {
        "CH1 Command1=on ReqKind=2",
        "bt Command1=on ReqKind=2",
        "just1 Command1=on ReqKind=2",
        "fhGPRSaddr Command1=on ReqKind=2",
    };
    EXPECT_EQ(seen, expected);
}

TEST(AutoFind, SelectsTheAnsweringPortAndRate)
{
    ConsoleFixture console({1, 3});
    moduleOn(console, 3, 600);
    // The starting selections differ from COM3 and 600, so the final check can only pass if the
    // scan changes both.
    console.list("ComboPort")->setCurrentIndex(0);
    console.list("Combt")->setCurrentIndex(5);
    // Drops what the monitor has gained so far, so that the text read after the scan begins with
    // the scan's first line.
    console.newMonitorText();
    command1(console)->click();
    console.clock.advance(120'000);

    const QString lines = console.newMonitorText();
    const QString probe = QStringLiteral("00 03 00 00 00 05 84 18");
    // The last thing written to port 3 is the probe: once the module has answered, the scan sends
    // nothing more there.
    EXPECT_EQ(GetHEXString(console.library.writes(3).back()), probe.toStdString());
    EXPECT_TRUE(lines.startsWith(QStringLiteral("开始检测: COM-1, 波特率 = 300\r\n")))
        << lines.left(80).toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral(
        "开始检测: COM-2, 波特率 = 300\r\n完成检测: COM-2, 波特率 = 300, 通讯超时\r\n")));
    // Port 3 is silent at 300 and answers at 600. The text has to end with this, so no further
    // rate or port is tried after the answer.
    const QString expectedEnd = QStringLiteral("开始检测: COM-3, 波特率 = 300\r\n"
                                               "完成检测: COM-3, 波特率 = 300, 通讯超时\r\n"
                                               "开始检测: COM-3, 波特率 = 600\r\n"
                                               "收到: \r\n    ")
        + QString::fromStdString(GetHEXString(withCrc(hexBytes(ModuleReply))))
        + QStringLiteral("\r\n完成检测: COM-3, 波特率 = 600, 通讯正常\r\n检测完成!\r\n");
    EXPECT_TRUE(lines.endsWith(expectedEnd)) << lines.right(300).toStdString();
    EXPECT_EQ(lines.count(QStringLiteral("开始检测")), lines.count(QStringLiteral("完成检测")));
    // The scan reports in lines of its own; the window's usual lines for sent and received frames
    // must not appear beside them.
    EXPECT_FALSE(lines.contains(QStringLiteral("发送: ")));
    EXPECT_FALSE(lines.contains(QStringLiteral("接收: ")));

    EXPECT_EQ(console.list("ComboPort")->currentText(), QStringLiteral("COM3"));
    EXPECT_EQ(console.list("Combt")->currentText(), QStringLiteral("600"));
    EXPECT_TRUE(command1(console)->isEnabled());
    EXPECT_EQ(console.window->oAC(), nullptr);
    EXPECT_FALSE(console.window->oComm()->PortOpen());
    // The reply is not decoded into the fields the click blanked.
    EXPECT_EQ(console.edit("CH1")->text(), QStringLiteral(" "));
    EXPECT_EQ(console.window->ReqKind(), -1);
}

// The scan goes through port numbers and not through the window's list, so it can find a port that
// the list does not offer.
TEST(AutoFind, PortMissingFromTheListSelectsNoPortAndEndsNormally)
{
    ConsoleFixture console({1});
    console.library.addPort(3); // plugged in after the window listed its ports
    moduleOn(console, 3, 1200);
    console.list("ComboPort")->setCurrentIndex(0);
    console.window->Command1_Click();
    console.clock.advance(120'000);
    const QString lines = console.newMonitorText();
    EXPECT_TRUE(lines.endsWith(
        QStringLiteral("完成检测: COM-3, 波特率 = 1200, 通讯正常\r\n检测完成!\r\n")));
    // The list has no COM3 to select, so the selection becomes empty instead of staying on the
    // first entry. The rate is still taken over.
    EXPECT_EQ(console.list("ComboPort")->currentIndex(), -1);
    EXPECT_EQ(console.list("Combt")->currentText(), QStringLiteral("1200"));
    EXPECT_TRUE(command1(console)->isEnabled());
    EXPECT_EQ(console.window->oAC(), nullptr);
}

// Only port 2 is present and it never answers. The selections made before the scan must survive
// it.
TEST(AutoFind, NoAnswerKeepsTheSelectionsAndEndsAfterPort16)
{
    ConsoleFixture console({2});
    console.list("ComboPort")->setCurrentIndex(0);
    console.list("Combt")->setCurrentIndex(5);
    console.window->Command1_Click();
    console.clock.advance(300'000);
    const QString lines = console.newMonitorText();
    EXPECT_TRUE(lines.contains(QStringLiteral("开始检测: COM-16, 波特率 = 300\r\n")));
    // Port 16 is absent and gets only the trial at 300 before the scan ends.
    EXPECT_TRUE(
        lines.endsWith(QStringLiteral("完成检测: COM-16, 波特率 = 300, 通讯超时\r\n检测完成!\r\n")))
        << lines.right(200).toStdString();
    EXPECT_FALSE(lines.contains(QStringLiteral("通讯正常")));
    EXPECT_EQ(console.list("ComboPort")->currentText(), QStringLiteral("COM2"));
    EXPECT_EQ(console.list("Combt")->currentText(), QStringLiteral("9600"));
    EXPECT_TRUE(command1(console)->isEnabled());
    // The absent ports on the way are reported in the monitor alone, without a message box for the
    // user to close.
    EXPECT_TRUE(console.messageBox.shown.empty());
}

// A finished scan must not leave the window ignoring replies. The scan set the pending kind to -1;
// the request button sets a kind again, and the reply is decoded as usual.
TEST(AutoFind, RequestAfterTheScanIsDecodedAgain)
{
    ConsoleFixture console({1});
    console.window->Command1_Click();
    console.clock.advance(300'000);
    ASSERT_EQ(console.window->oAC(), nullptr);
    console.openPort();
    // Prepared before the click, because the reply is scheduled at the moment the request is
    // written. Its value 0x00FA is 250, which the field shows as 25.
    console.replyWith(hexBytes("00 03 02 00 FA"));
    console.click("Command8");
    console.clock.advance(1000);
    EXPECT_EQ(console.edit("CH1")->text(), QStringLiteral("25"));
}

// Window and scan share one port object here, so a reply goes to whichever takes it first.
// Pressing the button moves the pending kind from -1 to 2, and the window accepts replies again
// while the scan is still under way.
TEST(AutoFind, RequestButtonDuringTheScanMakesTheWindowTakeRepliesAgain)
{
    ConsoleFixture console({1});
    console.window->Command1_Click();
    console.clock.advance(400); // the first trial has opened port 1 and sent the probe
    ASSERT_TRUE(console.window->oComm()->PortOpen());
    console.click("Command8");
    EXPECT_EQ(console.window->ReqKind(), 2);
    // Puts the reply on the port directly, without waiting for a request to trigger it.
    console.library.arrive(1, 10, withCrc(hexBytes("00 03 02 00 FA")));
    console.clock.advance(1000);
    // The window's handler hears the tick first and takes the reply; the engine then finds
    // nothing gathered.
    EXPECT_EQ(console.edit("CH1")->text(), QStringLiteral("25"));
    EXPECT_TRUE(console.monitor().contains(QStringLiteral("接收: \r\n00 03 02 00 FA ")));
    // The scan has lost this reply to the window but must still run to its end, release its engine
    // and enable the button again.
    console.clock.advance(300'000);
    EXPECT_EQ(console.window->oAC(), nullptr);
    EXPECT_TRUE(command1(console)->isEnabled());
}

} // namespace
