// End to end, in real time, over the network: the main window reaches the virtual module
// tkv40-sim through Debian's ser2net, by RFC 2217 and by raw TCP, and meets what ser2net does not
// show: a refused connection, a host that never answers, a drop in the middle of a reply, and a
// Telnet server that refuses COM Port Control (peers in this process). Every process is started
// by the test and stopped by its process id; every address is 127.0.0.1.

#include "ChildProcess.h"
#include "E2eSupport.h"
#include "EventLoop.h"
#include "NetworkPeers.h"
#include "NetworkSerialLibrary.h"
#include "ScratchDir.h"
#include "Ser2net.h"

#include <QComboBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>

namespace {

using tkv::test::ChildProcess;
using tkv::test::ScratchDir;
using tkv::test::ScriptedPeer;
using tkv::test::Ser2net;
using tkv::test::UnansweringHost;
using tkv::test::waitFor;

const QString FixedLine = QStringLiteral("网络端口: 波特率等串口参数由设备服务器决定");

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

PortTable tableOf(int port, const std::string &url)
{
    PortTable table;
    table.set(port, QString::fromStdString(url));
    return table;
}

// The virtual module at rate behind ser2net.
class BehindSer2net : public testing::Test
{
protected:
    void startAt(int rate)
    {
        ASSERT_TRUE(dir.valid());
        const std::string link = dir.file("module");
        ASSERT_TRUE(sim.start({TKV40_SIM_PATH, "--link", link, "--seed", "7", "--temperature", "25",
                               "--baud", std::to_string(rate)},
                              dir.file("module.err")));
        ASSERT_EQ(sim.firstLine(), link) << sim.errorOutput();
        ASSERT_TRUE(ser2net.start(TKV_SER2NET_PATH, dir.path(), link))
            << ser2net.process().errorOutput();
    }
    void TearDown() override
    {
        EXPECT_TRUE(ser2net.stop()) << ser2net.process().errorOutput();
        EXPECT_EQ(sim.stop(), 0) << sim.errorOutput();
    }

    // Presses the auto-find and waits for the scan's last line.
    static bool scan(LiveConsole &console, int timeoutMs)
    {
        console.click("Command1");
        return waitFor([&] { return console.monitor().contains(QStringLiteral("检测完成!")); },
                       timeoutMs);
    }

    ScratchDir dir {"tkv40-network-e2e"};
    ChildProcess sim;
    Ser2net ser2net;
};

TEST_F(BehindSer2net, WindowReadsTheTemperatureOverRfc2217)
{
    startAt(9600);
    LiveConsole console(tableOf(1, ser2net.rfc2217Url()));
    ASSERT_TRUE(console.open(QStringLiteral("COM1"), QStringLiteral("9600")));
    console.setText("Slaveaddr", QStringLiteral("1"));
    ASSERT_TRUE(console.clickAndAwaitReply("Command8")) << console.monitor().toStdString();
    EXPECT_EQ(console.text("CH1"), QStringLiteral("25"));
    EXPECT_FALSE(console.monitor().contains(FixedLine));
    EXPECT_FALSE(console.monitor().contains(QStringLiteral("网络端口连接")));
}

TEST_F(BehindSer2net, WindowReadsTheTemperatureOverRawTcpAndSaysTheSettingsAreTheServers)
{
    startAt(9600);
    LiveConsole console(tableOf(1, ser2net.rawUrl()));
    // The window's rate does not reach the module's line: ser2net keeps its own 9600.
    ASSERT_TRUE(console.open(QStringLiteral("COM1"), QStringLiteral("19200")));
    console.setText("Slaveaddr", QStringLiteral("1"));
    ASSERT_TRUE(console.clickAndAwaitReply("Command8")) << console.monitor().toStdString();
    EXPECT_EQ(console.text("CH1"), QStringLiteral("25"));
    EXPECT_EQ(console.monitor().count(FixedLine), 1);
}

TEST_F(BehindSer2net, ScanFindsTheModuleAt19200ThroughRfc2217)
{
    startAt(19200);
    LiveConsole console(tableOf(1, ser2net.rfc2217Url()));
    // Trials from 300 to 19200 on port 1, each a new connection whose rate ser2net sets on the
    // module's pseudo-terminal.
    ASSERT_TRUE(scan(console, 60'000)) << console.monitor().toStdString();
    const QString log = console.monitor();
    EXPECT_TRUE(log.contains(QStringLiteral("完成检测: COM-1, 波特率 = 300, 通讯超时")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("完成检测: COM-1, 波特率 = 9600, 通讯超时")));
    EXPECT_TRUE(log.contains(QStringLiteral("完成检测: COM-1, 波特率 = 19200, 通讯正常")));
    EXPECT_EQ(console.window->findChild<QComboBox *>("ComboPort")->currentText(),
              QStringLiteral("COM1"));
    EXPECT_EQ(console.window->findChild<QComboBox *>("Combt")->currentText(),
              QStringLiteral("19200"));
    EXPECT_FALSE(log.contains(FixedLine));
}

TEST_F(BehindSer2net, ScanOverRawTcpTriesOnlyTheCurrentSettingsAndSaysSo)
{
    startAt(9600);
    LiveConsole console(tableOf(1, ser2net.rawUrl()));
    // The window's last open was at 9600; the scan tries that alone.
    ASSERT_TRUE(console.open(QStringLiteral("COM1"), QStringLiteral("9600")));
    console.close();
    ASSERT_TRUE(scan(console, 30'000)) << console.monitor().toStdString();
    const QString log = console.monitor();
    EXPECT_TRUE(log.contains(QStringLiteral("开始检测: COM-1, 波特率 = 9600\r\n") + FixedLine))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("完成检测: COM-1, 波特率 = 9600, 通讯正常")));
    EXPECT_EQ(log.count(QStringLiteral("开始检测: COM-1")), 1) << "a single trial";
    EXPECT_FALSE(log.contains(QStringLiteral("波特率 = 300")));
    EXPECT_EQ(console.window->findChild<QComboBox *>("Combt")->currentText(),
              QStringLiteral("9600"));
}

TEST(NetworkWindow, RefusedConnectionIsAHangUpWithOneLineAndReconnectsOnReopen)
{
    LiveConsole console(tableOf(1, "tcp://127.0.0.1:" + std::to_string(tkv::test::closedPort())));
    // Listed without connecting, opened at once.
    ASSERT_TRUE(console.open(QStringLiteral("COM1"), QStringLiteral("9600")));
    ASSERT_TRUE(waitFor(
        [&] { return console.monitor().contains(QStringLiteral("网络端口连接失败: COM-1")); }));
    EXPECT_TRUE(console.library.hungUp(1));
    EXPECT_TRUE(console.window->oComm()->PortOpen());
    console.setText("Slaveaddr", QStringLiteral("1"));
    EXPECT_FALSE(console.clickAndAwaitReply("Command8", 1000));
    EXPECT_EQ(console.text("CH1"), QStringLiteral(" "));
    EXPECT_EQ(console.monitor().count(QStringLiteral("网络端口连接失败: COM-1")), 1);

    console.close();
    ASSERT_TRUE(console.open(QStringLiteral("COM1"), QStringLiteral("9600")));
    EXPECT_TRUE(waitFor(
        [&] { return console.monitor().count(QStringLiteral("网络端口连接失败: COM-1")) == 2; }));
}

TEST(NetworkWindow, HostThatDoesNotAnswerLeavesTheWindowResponsiveAndFailsAtTheTimeOut)
{
    UnansweringHost host;
    ASSERT_TRUE(host.valid());
    LiveConsole console(tableOf(1, "rfc2217://127.0.0.1:" + std::to_string(host.port())));
    console.network->setConnectTimeoutMs(1000);
    // The event loop keeps running while the connection waits: a 10 ms timer keeps ticking.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    ASSERT_TRUE(console.open(QStringLiteral("COM1"), QStringLiteral("9600")));
    EXPECT_EQ(console.network->state(1), NetworkSerialLibrary::ConnectionState::Connecting);
    console.setText("Slaveaddr", QStringLiteral("1"));
    console.click("Command8");
    const int before = ticks;
    ASSERT_TRUE(waitFor(
        [&] { return console.monitor().contains(QStringLiteral("网络端口连接失败: COM-1")); }));
    EXPECT_GT(ticks - before, 20) << "the window went on handling events during the wait";
    EXPECT_EQ(console.text("CH1"), QStringLiteral(" "));
}

TEST(NetworkWindow, ConnectionDroppedMidReadIsAHangUpWithOneLine)
{
    ScriptedPeer peer;
    // Half of the module's reply to a read, then the connection goes.
    peer.setResponder([](ScriptedPeer &p, const QByteArray &) {
        p.send(hex("01 03 02"));
        p.closeConnection();
    });
    LiveConsole console(tableOf(1, "tcp://127.0.0.1:" + std::to_string(peer.port())));
    ASSERT_TRUE(console.open(QStringLiteral("COM1"), QStringLiteral("9600")));
    console.setText("Slaveaddr", QStringLiteral("1"));
    console.click("Command8");
    ASSERT_TRUE(waitFor(
        [&] { return console.monitor().contains(QStringLiteral("网络端口连接断开: COM-1")); }));
    // The half reply ends as a frame and fails its check: nothing is shown.
    tkv::test::runFor(500);
    EXPECT_EQ(console.text("CH1"), QStringLiteral(" "));
    EXPECT_EQ(console.monitor().count(QStringLiteral("网络端口连接断开: COM-1")), 1);
    EXPECT_TRUE(console.library.hungUp(1));

    // Closing and opening again reconnects.
    console.close();
    peer.setResponder(
        [](ScriptedPeer &p, const QByteArray &) { p.send(hex("01 03 02 00 FA 38 07")); });
    ASSERT_TRUE(console.open(QStringLiteral("COM1"), QStringLiteral("9600")));
    ASSERT_TRUE(console.clickAndAwaitReply("Command8")) << console.monitor().toStdString();
    EXPECT_EQ(peer.connections(), 2);
    EXPECT_EQ(console.text("CH1"), QStringLiteral("25"));
}

TEST(NetworkWindow, TelnetServerThatRefusesComPortControlIsUsedAsRawTcp)
{
    ScriptedPeer peer;
    // A Telnet server without COM Port Control that answers the temperature read itself.
    peer.setResponder([](ScriptedPeer &p, const QByteArray &chunk) {
        if (chunk.contains(hex("FF FB 2C")))
            p.send(hex("FF FE 2C"));
        if (chunk.contains(hex("01 03 00 00 00 01 84 0A")))
            p.send(hex("01 03 02 00 FA 38 07"));
    });
    LiveConsole console(tableOf(1, "rfc2217://127.0.0.1:" + std::to_string(peer.port())));
    ASSERT_TRUE(console.open(QStringLiteral("COM1"), QStringLiteral("9600")));
    ASSERT_TRUE(waitFor([&] { return console.monitor().contains(FixedLine); }));
    console.setText("Slaveaddr", QStringLiteral("1"));
    ASSERT_TRUE(console.clickAndAwaitReply("Command8")) << console.monitor().toStdString();
    EXPECT_EQ(console.text("CH1"), QStringLiteral("25"));
    EXPECT_EQ(console.monitor().count(FixedLine), 1);
}

} // namespace
