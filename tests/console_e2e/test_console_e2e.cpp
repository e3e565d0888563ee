// End to end, in real time on pseudo-terminals: the main window against the virtual module
// tkv40-sim, and against an independent Modbus slave made with libmodbus on a socat pair.
// Each test starts its own peer processes and stops them by their process ids.

#include "ChildProcess.h"
#include "E2eSupport.h"
#include "EventLoop.h"
#include "RegisterMap.h"
#include "frmTrend.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using tkv::test::ChildProcess;
using tkv::test::runFor;
using tkv::test::waitFor;

// Gives each test a fresh simulator behind a link in a temporary directory, at 25 degrees and with
// a fixed seed. A test maps the link to a port number in its own PortTable before it builds the
// console, as the table is passed to the constructor.
class SimulatorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        link = dir.filePath(QStringLiteral("module"));
        ASSERT_TRUE(sim.start(
            {TKV40_SIM_PATH, "--link", link.toStdString(), "--seed", "7", "--temperature", "25"},
            dir.filePath(QStringLiteral("module.err")).toStdString()));
        // The module prints its link once it serves it.
        ASSERT_TRUE(waitFor([&] { return !sim.outputLines().empty(); })) << sim.errorOutput();
    }
    // The simulator is stopped here, before dir is destroyed and takes the link and the error log
    // with it.
    void TearDown() override { sim.stop(); }

    QTemporaryDir dir;
    QString link;
    ChildProcess sim;
};

// Goes through the parameters in one session: reads the starting values, writes and reads back,
// then restarts the module and reads again with the new rate and address. The steps build on one
// another: the offset of -1.5 set early still shows in the temperature after the restart, and the
// interval of 600 s keeps automatic sending from firing while it is on.
TEST_F(SimulatorTest, ReadsWritesChangesTheRateRestartsAndReadsAgain)
{
    PortTable table;
    table.set(1, link);
    LiveConsole console(table);
    ASSERT_TRUE(console.open(QStringLiteral("COM1"), QStringLiteral("9600")));
    console.setText("Slaveaddr", QStringLiteral("1"));

    // Every parameter as the module starts.
    ASSERT_TRUE(console.clickAndAwaitReply("Command8"));
    EXPECT_EQ(console.text("CH1"), QStringLiteral("25"));
    ASSERT_TRUE(console.clickAndAwaitReply("Command20"));
    EXPECT_EQ(console.text("fhGPRSaddr"), QStringLiteral("1"));
    ASSERT_TRUE(console.clickAndAwaitReply("Command12"));
    EXPECT_EQ(console.text("zhsj"), QStringLiteral("1"));
    ASSERT_TRUE(console.clickAndAwaitReply("Command7"));
    EXPECT_EQ(console.entry("bt"), 5);
    ASSERT_TRUE(console.clickAndAwaitReply("Command2"));
    EXPECT_EQ(console.text("just1"), QStringLiteral("0"));
    ASSERT_TRUE(console.clickAndAwaitReply("Command15"));
    EXPECT_EQ(console.fill("LEDEN"), 0u);
    ASSERT_TRUE(console.clickAndAwaitReply("Command11"));
    EXPECT_EQ(console.entry("LEDMS"), 1);
    ASSERT_TRUE(console.clickAndAwaitReply("Command30"));
    EXPECT_EQ(console.fill("autosenden"), 0u);
    ASSERT_TRUE(console.clickAndAwaitReply("Command26"));
    EXPECT_EQ(console.text("SNEDTIME"), QStringLiteral("5"));
    ASSERT_TRUE(console.clickAndAwaitReply("Command28"));
    EXPECT_EQ(console.entry("protocol"), 0);
    ASSERT_TRUE(console.clickAndAwaitReply("Command29"));
    // The ID is only required to be a whole number. The text <missing> for an absent field would
    // fail the conversion too.
    bool idIsNumber = false;
    console.text("random_ID").toInt(&idIsNumber);
    EXPECT_TRUE(idIsNumber) << console.text("random_ID").toStdString();
    ASSERT_TRUE(console.clickAndAwaitReply("Command65"));
    EXPECT_EQ(console.entry("usart_stop"), 0);
    ASSERT_TRUE(console.clickAndAwaitReply("Command55"));
    EXPECT_EQ(console.entry("usart_PS"), 0);

    // Every writable parameter written (the module echoes each write) and read back.
    console.setText("zhsj", QStringLiteral("3"));
    ASSERT_TRUE(console.clickAndAwaitReply("Command16"));
    ASSERT_TRUE(console.clickAndAwaitReply("Command12"));
    EXPECT_EQ(console.text("zhsj"), QStringLiteral("3"));

    console.setText("just1", QStringLiteral("-1.5"));
    ASSERT_TRUE(console.clickAndAwaitReply("Command3"));
    ASSERT_TRUE(console.clickAndAwaitReply("Command2"));
    EXPECT_EQ(console.text("just1"), QStringLiteral("-1.5"));
    ASSERT_TRUE(console.clickAndAwaitReply("Command8"));
    EXPECT_EQ(console.text("CH1"), QStringLiteral("23.5")) << "the offset is added";

    // Command13 and Command14 write the switch, and Command15 reads it into the indicator, whose
    // fill is 255 for on and 0 for off. The read follows each write because the check is on the
    // state the module reports.
    ASSERT_TRUE(console.clickAndAwaitReply("Command13"));
    ASSERT_TRUE(console.clickAndAwaitReply("Command15"));
    EXPECT_EQ(console.fill("LEDEN"), 255u);
    ASSERT_TRUE(console.clickAndAwaitReply("Command14"));
    ASSERT_TRUE(console.clickAndAwaitReply("Command15"));
    EXPECT_EQ(console.fill("LEDEN"), 0u);

    console.select("LEDMS", 2);
    ASSERT_TRUE(console.clickAndAwaitReply("Command10"));
    ASSERT_TRUE(console.clickAndAwaitReply("Command11"));
    EXPECT_EQ(console.entry("LEDMS"), 2);

    // 600 is 0x0258, and its low byte 0x58 is 88. The field changes from 600 to 88, so the text
    // checked comes from the reply and not from the entry made here.
    console.setText("SNEDTIME", QStringLiteral("600"));
    ASSERT_TRUE(console.clickAndAwaitReply("Command27"));
    ASSERT_TRUE(console.clickAndAwaitReply("Command26"));
    EXPECT_EQ(console.text("SNEDTIME"), QStringLiteral("88")) << "600 shows its low byte";

    console.select("protocol", 1);
    ASSERT_TRUE(console.clickAndAwaitReply("Command25"));
    ASSERT_TRUE(console.clickAndAwaitReply("Command28"));
    EXPECT_EQ(console.entry("protocol"), 1);

    // Automatic sending on and off again before its first send (600 s away).
    ASSERT_TRUE(console.clickAndAwaitReply("Command32"));
    ASSERT_TRUE(console.clickAndAwaitReply("Command30"));
    EXPECT_EQ(console.fill("autosenden"), 255u);
    ASSERT_TRUE(console.clickAndAwaitReply("Command31"));
    ASSERT_TRUE(console.clickAndAwaitReply("Command30"));
    EXPECT_EQ(console.fill("autosenden"), 0u);

    // Line settings take effect at the restart: parity and stop bits go back to 8N1 first.
    console.select("usart_PS", 2);
    ASSERT_TRUE(console.clickAndAwaitReply("Command60"));
    ASSERT_TRUE(console.clickAndAwaitReply("Command55"));
    EXPECT_EQ(console.entry("usart_PS"), 2);
    // Back to the starting entry before the restart: open() below chooses only port and rate, so a
    // module restarted with another parity would no longer agree with the window's line settings.
    // The stop bits are set back for the same reason.
    console.select("usart_PS", 0);
    ASSERT_TRUE(console.clickAndAwaitReply("Command60"));
    console.select("usart_stop", 2);
    ASSERT_TRUE(console.clickAndAwaitReply("Command64"));
    ASSERT_TRUE(console.clickAndAwaitReply("Command65"));
    EXPECT_EQ(console.entry("usart_stop"), 2);
    console.select("usart_stop", 0);
    ASSERT_TRUE(console.clickAndAwaitReply("Command64"));

    // The new address is stored but not yet in use: requests up to the restart still go to address
    // 1, so Slaveaddr stays unchanged until the port is reopened.
    console.setText("fhGPRSaddr", QStringLiteral("7"));
    ASSERT_TRUE(console.clickAndAwaitReply("Command21"));
    ASSERT_TRUE(console.clickAndAwaitReply("Command20"));
    EXPECT_EQ(console.text("fhGPRSaddr"), QStringLiteral("7"));

    console.select("bt", 6); // 19200
    ASSERT_TRUE(console.clickAndAwaitReply("Command6"));
    ASSERT_TRUE(console.clickAndAwaitReply("Command7"));
    EXPECT_EQ(console.entry("bt"), 6);

    // The restart: the echo comes at the old settings, then the module is silent for 500 ms.
    ASSERT_TRUE(console.clickAndAwaitReply("Command38"));
    // A write of 5AA5 to register 0025, still sent to address 1.
    EXPECT_TRUE(console.monitor().contains(QStringLiteral("01 06 00 25 5A A5")));
    // The 500 ms of silence and 300 ms of margin; a request sent earlier could fall into the
    // silence and get no reply.
    runFor(800);

    console.close();
    ASSERT_TRUE(console.open(QStringLiteral("COM1"), QStringLiteral("19200")));
    // The restarted module is now addressed by the number written before the restart, on a port
    // opened at the rate written before it. The 23.5 below shows that the offset outlived the
    // restart as well.
    console.setText("Slaveaddr", QStringLiteral("7"));
    ASSERT_TRUE(console.clickAndAwaitReply("Command8"));
    EXPECT_EQ(console.text("CH1"), QStringLiteral("23.5"));
    ASSERT_TRUE(console.clickAndAwaitReply("Command7"));
    EXPECT_EQ(console.entry("bt"), 6);
    ASSERT_TRUE(console.clickAndAwaitReply("Command20"));
    EXPECT_EQ(console.text("fhGPRSaddr"), QStringLiteral("7"));
    EXPECT_TRUE(console.messageBox.shown.empty());
}

// The trend opened from the temperature field's menu reads at the module's update time, set to
// 2 s first, while the buttons pressed meanwhile get their own replies; once it has closed they
// still do.
TEST_F(SimulatorTest, TrendFromTheMenuReadsAtTheUpdateTimeWhileButtonsGetTheirOwnReplies)
{
    PortTable table;
    table.set(1, link);
    LiveConsole console(table);
    ASSERT_TRUE(console.open(QStringLiteral("COM1"), QStringLiteral("9600")));
    console.setText("Slaveaddr", QStringLiteral("1"));
    console.setText("zhsj", QStringLiteral("2"));
    ASSERT_TRUE(console.clickAndAwaitReply("Command16"));

    auto *ch1 = console.window->findChild<QLineEdit *>(QStringLiteral("CH1"));
    // The menu is owned here and the action is its child, so the menu has to live until the action
    // has been triggered.
    const std::unique_ptr<QMenu> menu(console.window->contextMenuFor(ch1));
    ASSERT_TRUE(menu);
    auto *open = menu->findChild<QAction *>(QStringLiteral("actTrend"));
    ASSERT_NE(open, nullptr);
    open->trigger();
    frmTrend *trend = console.window->trend();
    ASSERT_NE(trend, nullptr);
    // This reference and the one to the readings below are reached through the trend window's
    // sampler. Neither they nor trend may be used once that window has been closed and deleted.
    const TrendSeries &series = trend->sampler().series();

    // Each button pressed while the trend runs, its field set beforehand to what no reply
    // shows, and what its own reply shows.
    const struct
    {
        const char *button;
        const char *field;
        QString shown;
    } presses[] = {
        {"Command20", "fhGPRSaddr", QStringLiteral("1")},
        {"Command12", "zhsj", QStringLiteral("2")},
        {"Command26", "SNEDTIME", QStringLiteral("5")},
        {"Command2", "just1", QStringLiteral("0")},
    };
    // Three rounds of four buttons put twelve requests among the trend's own.
    for (int round = 0; round < 3; ++round) {
        for (const auto &press : presses) {
            console.setText(press.field, QStringLiteral("x"));
            console.click(press.button);
            // The field is awaited instead of a count of replies, which would not tell whose reply
            // arrived. A misdirected reply leaves x or a wrong value in the field, and the wait
            // runs out.
            ASSERT_TRUE(waitFor([&] { return console.text(press.field) == press.shown; }))
                << press.button << " shows " << console.text(press.field).toStdString();
        }
    }
    // Five reads at least 2 s apart span 8 s or more, hence the limit of 30 s.
    ASSERT_TRUE(waitFor([&] { return series.reads() >= 5; }, 30'000));
    EXPECT_EQ(trend->sampler().periodS(), 2);
    EXPECT_EQ(trend->sampler().moduleUpdateTime(), std::optional<int>(2));
    EXPECT_EQ(series.withoutReply(), 0u);
    const std::deque<TrendReading> &readings = series.readings();
    for (std::size_t i = 0; i < readings.size(); ++i) {
        EXPECT_EQ(readings[i].status, TrendReading::Status::Value) << i;
        // Readings are in tenths of a degree, so 25.0 degrees is 250.
        EXPECT_EQ(readings[i].tenths, 250) << i;
        if (i > 0) {
            // The gap has only a lower bound: a read may come late, but not sooner than 2000 ms
            // after the one before it.
            EXPECT_GE(readings[i].atMs - readings[i - 1].atMs, 2000) << i;
        }
    }

    trend->close();
    // The deletion is a posted event that would otherwise wait for an event loop. Sending it at
    // once lets the next line see trend() already null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(console.window->trend(), nullptr);
    ASSERT_TRUE(console.clickAndAwaitReply("Command8"));
    EXPECT_EQ(console.text("CH1"), QStringLiteral("25"));
    ASSERT_TRUE(console.clickAndAwaitReply("Command20"));
    EXPECT_EQ(console.text("fhGPRSaddr"), QStringLiteral("1"));
    EXPECT_TRUE(console.messageBox.shown.empty());
}

// The search goes on in the event loop after Command1_Click returns, and oAC() turns null when it
// has ended. It tries COM2 from 300 upward and stops at the rate that gets an answer; the checks
// below follow this order in the monitor text.
TEST_F(SimulatorTest, AutoFindSelectsTheModulesPortAndRate)
{
    PortTable table;
    table.set(2, link);
    LiveConsole console(table);
    ASSERT_EQ(console.window->findChild<QComboBox *>("ComboPort")->count(), 1);
    // The rate list is put on its first entry, so that the 9600 it shows at the end has been
    // selected by the search.
    console.select("Combt", 0);

    console.window->Command1_Click();
    ASSERT_TRUE(waitFor([&] { return console.window->oAC() == nullptr; }, 60'000))
        << console.monitor().toStdString();

    const QString lines = console.monitor();
    EXPECT_TRUE(lines.contains(QStringLiteral("开始检测: COM-2, 波特率 = 300\r\n")));
    EXPECT_TRUE(lines.contains(QStringLiteral("完成检测: COM-2, 波特率 = 4800, 通讯超时\r\n")));
    // The reply follows the start line directly. It begins with address 00, function 03 and byte
    // count 0A, which is ten data bytes or five registers.
    EXPECT_TRUE(
        lines.contains(QStringLiteral("开始检测: COM-2, 波特率 = 9600\r\n收到: \r\n    00 03 0A")))
        << lines.toStdString();
    // Matching the end of the text also rules out that another rate was tried after the answer at
    // 9600.
    EXPECT_TRUE(
        lines.endsWith(QStringLiteral("完成检测: COM-2, 波特率 = 9600, 通讯正常\r\n检测完成!\r\n")))
        << lines.right(300).toStdString();
    EXPECT_EQ(console.window->findChild<QComboBox *>("ComboPort")->currentText(),
              QStringLiteral("COM2"));
    EXPECT_EQ(console.window->findChild<QComboBox *>("Combt")->currentText(),
              QStringLiteral("9600"));
    EXPECT_TRUE(console.window->findChild<QPushButton *>("Command1")->isEnabled());

    // The user then opens the port found and talks to the module.
    ASSERT_TRUE(console.open(QStringLiteral("COM2"), QStringLiteral("9600")));
    // Slaveaddr is left as the window starts with it, unlike in the other tests.
    ASSERT_TRUE(console.clickAndAwaitReply("Command8"));
    EXPECT_EQ(console.text("CH1"), QStringLiteral("25"));
}

#ifdef TKV40_MODBUS_PEER_PATH
// Checks the frames against a second implementation of the protocol: socat joins two
// pseudo-terminals, the window opens one and the slave the other. The starting order matters,
// since the slave opens a link that socat must have created, and the window's first request needs
// a slave that is listening.
TEST(IndependentPeer, ReceivesExactlyTheRequestFramesAndTheWindowShowsTheValue)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ours = dir.filePath(QStringLiteral("pc"));
    const QString theirs = dir.filePath(QStringLiteral("slave"));
    ChildProcess pair;
    ASSERT_TRUE(pair.start({"socat", "-d", "-d", "pty,raw,echo=0,link=" + ours.toStdString(),
                            "pty,raw,echo=0,link=" + theirs.toStdString()},
                           dir.filePath(QStringLiteral("socat.err")).toStdString()));
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(ours) && QFileInfo::exists(theirs); }));
    ChildProcess peer;
    ASSERT_TRUE(peer.start({TKV40_MODBUS_PEER_PATH, theirs.toStdString()},
                           dir.filePath(QStringLiteral("peer.err")).toStdString()));
    // The slave prints ready after it has connected to its end, so a request sent from here on
    // finds it there.
    ASSERT_TRUE(waitFor([&] {
        const std::vector<std::string> lines = peer.outputLines();
        return std::find(lines.begin(), lines.end(), "ready") != lines.end();
    })) << peer.errorOutput();

    PortTable table;
    table.set(1, ours);
    LiveConsole console(table);
    ASSERT_TRUE(console.open(QStringLiteral("COM1"), QStringLiteral("9600")));
    console.setText("Slaveaddr", QStringLiteral("1"));
    ASSERT_TRUE(console.clickAndAwaitReply("Command8"));
    EXPECT_EQ(console.text("CH1"), QStringLiteral("25"));
    ASSERT_TRUE(console.clickAndAwaitReply("Command13"));
    // The reply to a single-register write repeats the request, so the sent and received lines
    // carry the same bytes.
    EXPECT_TRUE(console.monitor().endsWith(QStringLiteral(
        "发送: \r\n01 06 00 06 00 01 A8 0B\r\n接收: \r\n01 06 00 06 00 01 A8 0B\r\n")));
    ASSERT_TRUE(console.clickAndAwaitReply("Command15"));
    // Register 6 of the slave starts at 0, so a fill of 255 shows that it took the 1 just written.
    EXPECT_EQ(console.fill("LEDEN"), 255u);

    // The slave prints and flushes each request before it answers, so the list is complete once
    // the last reply is in and needs no wait. It holds the temperature read, the write of 1 to
    // register 6 and the read of that register; comparing the whole list also shows that opening
    // the port sent no frame.
    EXPECT_EQ(peer.outputLines(),
              (std::vector<std::string> {"ready", "01 03 00 00 00 01 84 0A",
                                         "01 06 00 06 00 01 A8 0B", "01 03 00 06 00 01 64 0B"}));
    // Taken down in reverse order: the window's port, then the slave, then the pair that both had
    // open.
    console.close();
    peer.stop();
    pair.stop();
}
#endif

} // namespace
