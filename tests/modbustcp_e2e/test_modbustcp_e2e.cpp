// End to end, in real time, through Modbus TCP servers that no one here wrote, standing in for a
// gateway with the module behind it: a libmodbus server (tkv40-modbus-tcp-peer, built with the
// tests, also in the misbehaving modes a gateway may show) and pymodbus's server
// (pymodbus_server.py). Both print the MBAP frames they receive. The window and tkv40ctl reach
// them through modbus-tcp:// ports; every address is 127.0.0.1 and every process is started by
// the test and stopped by its process id.

#include "Catalogue.h"
#include "ChildProcess.h"
#include "CtlProcess.h"
#include "E2eSupport.h"
#include "EventLoop.h"
#include "RtuFrame.h"
#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using tkv::test::ChildProcess;
using tkv::test::CtlRun;
using tkv::test::runCtl;
using tkv::test::ScratchDir;
using tkv::test::waitFor;
namespace reg = tkv::catalogue::reg;

const QString FixedLine = QStringLiteral("网络端口: 波特率等串口参数由设备服务器决定");
const QString UnitZeroLine
    = QStringLiteral("网络端口: 网关可能不转发站号 0 的应答, 站号 1 至 247 更可靠");
const char *const UnitZeroText = "gateways may not pass replies to unit 0 back; a station of 1 to "
                                 "247 is safer";

// "00 01 00 00 00 06 01 03 00 00 00 01": the MBAP frame a server logs for a request.
std::string mbap(int transaction, int unit, int function, int a, int b)
{
    char text[64];
    std::snprintf(text, sizeof text, "%02X %02X 00 00 00 06 %02X %02X %02X %02X %02X %02X",
                  transaction >> 8, transaction & 0xFF, unit, function, a >> 8, a & 0xFF, b >> 8,
                  b & 0xFF);
    return text;
}

std::size_t count(const std::string &text, const std::string &part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// A Modbus TCP server as a child process that prints "ready PORT" and then one line of hex for
// each request it receives.
class Server : public testing::Test
{
protected:
    void start(const std::vector<std::string> &args)
    {
        ASSERT_TRUE(dir.valid());
        ASSERT_TRUE(server.start(args, dir.file("server.err")));
        const std::string ready = server.firstLine();
        ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready << server.errorOutput();
        url = "modbus-tcp://127.0.0.1:" + ready.substr(6);
    }
    void TearDown() override { EXPECT_EQ(server.stop(), 0) << server.errorOutput(); }

    // Every request the server has logged, once there are atLeast of them (or the tests'
    // deadline has passed). A request's line is printed before it is answered, so after its
    // reply it is on its way.
    std::vector<std::string> requests(std::size_t atLeast)
    {
        waitFor([&] {
            logged.clear();
            for (std::string &line : server.outputLines()) {
                if (line.rfind("ready ", 0) != 0)
                    logged.push_back(std::move(line));
            }
            return logged.size() >= atLeast;
        });
        return logged;
    }

    CtlRun ctl(std::vector<std::string> args)
    {
        args.insert(args.begin() + 1, {"-p", url});
        return runCtl(args);
    }

    ScratchDir dir {"tkv40-modbustcp-e2e"};
    ChildProcess server;
    std::string url;
    std::vector<std::string> logged;
};

class Libmodbus : public Server
{
protected:
    void startIn(const std::vector<std::string> &mode = {})
    {
        std::vector<std::string> args {TKV40_MODBUS_TCP_PEER_PATH};
        args.insert(args.end(), mode.begin(), mode.end());
        start(args);
    }
};

class Pymodbus : public Server
{
protected:
    void SetUp() override { start({TKV_DEBIAN_PYTHON, TKV_PYMODBUS_SERVER}); }
};

PortTable tableOf(int port, const std::string &url)
{
    PortTable table;
    table.set(port, QString::fromStdString(url));
    return table;
}

// The window reads the temperature through the server: its monitor box shows the RTU frames of
// a line, the server got the MBAP frame, and the gateway's line settings are told once.
void windowReadsTheTemperature(const std::string &url,
                               const std::function<std::vector<std::string>(std::size_t)> &requests)
{
    LiveConsole console(tableOf(1, url));
    // A rate the gateway's line does not have: taken without error, and said.
    ASSERT_TRUE(console.open(QStringLiteral("COM1"), QStringLiteral("19200")));
    console.setText("Slaveaddr", QStringLiteral("1"));
    ASSERT_TRUE(console.clickAndAwaitReply("Command8")) << console.monitor().toStdString();
    EXPECT_EQ(console.text("CH1"), QStringLiteral("25"));
    const QString log = console.monitor();
    EXPECT_TRUE(log.contains(QStringLiteral("01 03 00 00 00 01 84 0A"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("01 03 02 00 FA 38 07"))) << log.toStdString();
    EXPECT_EQ(log.count(FixedLine), 1);
    EXPECT_FALSE(log.contains(QStringLiteral("网络端口连接")));
    EXPECT_EQ(requests(1), std::vector<std::string> {mbap(1, 1, 3, reg::Temperature, 1)});
}

TEST_F(Libmodbus, WindowReadsTheTemperatureInRtuFrames)
{
    startIn();
    windowReadsTheTemperature(url, [this](std::size_t n) { return requests(n); });
}

TEST_F(Pymodbus, WindowReadsTheTemperatureInRtuFrames)
{
    windowReadsTheTemperature(url, [this](std::size_t n) { return requests(n); });
}

// get, set (its write and read-back) and dump, with the MBAP frames checked at the server: one
// connection per run, transaction ids from 1 up, protocol 0, the station as unit id, no CRC.
void getSetAndDump(const std::function<CtlRun(std::vector<std::string>)> &ctl,
                   const std::function<std::vector<std::string>(std::size_t)> &requests)
{
    const CtlRun get = ctl({"get", "-a", "1", "temperature"});
    EXPECT_EQ(get.exitCode, 0) << get.err;
    EXPECT_EQ(get.outText(), "temperature: 25.0 °C\n");
    EXPECT_EQ(count(get.err, "modbus-tcp:// port: the line settings are the gateway's"), 1u)
        << get.err;

    const CtlRun set = ctl({"set", "-a", "1", "update_time=7"});
    EXPECT_EQ(set.exitCode, 0) << set.err << set.outText();
    const CtlRun readBack = ctl({"get", "-a", "1", "-q", "update_time"});
    EXPECT_EQ(readBack.exitCode, 0) << readBack.err;
    EXPECT_EQ(readBack.outText(), "7\n");

    const CtlRun dump = ctl({"dump", "-a", "1"});
    EXPECT_EQ(dump.exitCode, 0) << dump.err;
    EXPECT_EQ(dump.json()["values"].toObject()["temperature"].toDouble(), 25.0) << dump.outText();
    EXPECT_EQ(dump.json()["values"].toObject()["update_time"].toInt(), 7);

    const std::vector<std::string> got = requests(5);
    ASSERT_GE(got.size(), 5u);
    EXPECT_EQ(got[0], mbap(1, 1, 3, reg::Temperature, 1));
    EXPECT_EQ(got[1], mbap(1, 1, 6, reg::UpdateTime, 7));
    EXPECT_EQ(got[2], mbap(2, 1, 3, reg::UpdateTime, 1));
    EXPECT_EQ(got[3], mbap(1, 1, 3, reg::UpdateTime, 1));
    // The dump: one connection, its reads numbered on.
    for (std::size_t i = 4; i < got.size(); ++i) {
        EXPECT_EQ(got[i].substr(0, 18), mbap(int(i - 3), 1, 3, 0, 0).substr(0, 18)) << got[i];
        EXPECT_EQ(got[i].size(), got[0].size()) << got[i];
    }
}

TEST_F(Libmodbus, GetSetAndDumpSendMbapFrames)
{
    startIn();
    getSetAndDump([this](std::vector<std::string> a) { return ctl(std::move(a)); },
                  [this](std::size_t n) { return requests(n); });
}

TEST_F(Pymodbus, GetSetAndDumpSendMbapFrames)
{
    getSetAndDump([this](std::vector<std::string> a) { return ctl(std::move(a)); },
                  [this](std::size_t n) { return requests(n); });
}

TEST_F(Libmodbus, WindowScanTriesOnlyTheCurrentSettings)
{
    startIn();
    LiveConsole console(tableOf(1, url));
    // The window's last open was at 19200: the scan's one trial on the gateway's port.
    ASSERT_TRUE(console.open(QStringLiteral("COM1"), QStringLiteral("19200")));
    console.close();
    console.click("Command1");
    ASSERT_TRUE(
        waitFor([&] { return console.monitor().contains(QStringLiteral("检测完成!")); }, 30'000))
        << console.monitor().toStdString();
    const QString log = console.monitor();
    EXPECT_TRUE(log.contains(QStringLiteral("完成检测: COM-1, 波特率 = 19200, 通讯正常")))
        << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("开始检测: COM-1")), 1) << log.toStdString();
    // The window's probe goes to station 0, which libmodbus answers; it is said to be unsafe.
    EXPECT_EQ(log.count(UnitZeroLine), 1);
    EXPECT_EQ(requests(1), std::vector<std::string> {mbap(1, 0, 3, reg::Temperature, 5)});
}

TEST_F(Libmodbus, CtlScanTriesStationsNotRates)
{
    // libmodbus answers every unit id: the first station tried is the one found.
    startIn();
    const CtlRun scan = runCtl({"scan", "--ports", url, "--stations", "3,1"});
    EXPECT_EQ(scan.exitCode, 0) << scan.err;
    ASSERT_EQ(scan.out.size(), 2u) << scan.outText();
    EXPECT_NE(scan.out[1].find("  9600  8N1     3  "), std::string::npos) << scan.outText();
    EXPECT_EQ(count(scan.err,
                    "the line settings are the gateway's; the scan tries its stations "
                    "(--stations), not rates"),
              1u)
        << scan.err;
    // The probe and the ID's confirmation, both to unit 3: no trial at another rate.
    const std::vector<std::string> got = requests(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], mbap(1, 3, 3, reg::Station, 1));
    EXPECT_EQ(got[1].substr(0, 26), "00 02 00 00 00 06 03 03 00");
}

TEST_F(Libmodbus, AReplyWithAStaleTransactionIdIsDropped)
{
    // Each read is first answered under the previous transaction id with 999 in every register.
    startIn({"--stale"});
    const CtlRun get = ctl({"get", "-v", "-a", "1", "temperature", "station"});
    EXPECT_EQ(get.exitCode, 0) << get.err;
    EXPECT_EQ(get.outText(), "temperature: 25.0 °C\nstation:     1\n") << get.outText();
    EXPECT_EQ(count(get.err, "a reply of transaction 0 is dropped"), 1u) << get.err;

    LiveConsole console(tableOf(1, url));
    ASSERT_TRUE(console.open(QStringLiteral("COM1"), QStringLiteral("9600")));
    console.setText("Slaveaddr", QStringLiteral("1"));
    ASSERT_TRUE(console.clickAndAwaitReply("Command8")) << console.monitor().toStdString();
    EXPECT_EQ(console.text("CH1"), QStringLiteral("25"));
    EXPECT_FALSE(console.monitor().contains(QStringLiteral("03 E7")));
}

TEST_F(Libmodbus, AMalformedLengthDropsTheConnectionWithOneLogLine)
{
    startIn({"--bad-length"});
    // The network port's lines go with the frames of --verbose; the dropped connection is a
    // port that cannot be used.
    const CtlRun get = ctl({"get", "-v", "-a", "1", "temperature"});
    EXPECT_EQ(get.exitCode, 3) << get.err;
    EXPECT_EQ(count(get.err,
                    "connection lost: malformed Modbus TCP frame, length field 300 "
                    "outside 2 to 254"),
              1u)
        << get.err;
    EXPECT_EQ(count(get.err, "COM1 (" + url + ")"), 1u) << get.err;

    LiveConsole console(tableOf(1, url));
    ASSERT_TRUE(console.open(QStringLiteral("COM1"), QStringLiteral("9600")));
    console.setText("Slaveaddr", QStringLiteral("1"));
    console.click("Command8");
    EXPECT_TRUE(waitFor([&] {
        return console.monitor().contains(QStringLiteral("网络端口连接断开: COM-1"));
    })) << console.monitor().toStdString();
    EXPECT_EQ(console.receivedCount(), 0);
}

// A gateway that resets the connection after its first reply, as one that restarts: dump says
// the connection is lost, without -v, with the code of a port that cannot be used.
TEST_F(Libmodbus, AGatewayResetDuringDumpIsALostConnection)
{
    startIn({"--reset-after", "1"});
    const CtlRun dump = ctl({"dump", "-a", "1"});
    EXPECT_EQ(dump.exitCode, 3) << dump.err;
    EXPECT_NE(dump.err.find("tkv40ctl: dump: get led led_mode: connection lost; fix: check that "
                            "the device server or gateway is on and reachable"),
              std::string::npos)
        << dump.err;
    EXPECT_EQ(dump.err.find("no reply"), std::string::npos) << dump.err;
    EXPECT_TRUE(dump.out.empty());
    EXPECT_EQ(requests(2).size(), 2u) << "the first read answered, the second met the reset";
}

TEST_F(Libmodbus, GatewayExceptionIsNoReplyForTheCommandLineAndAnExceptionInTheWindow)
{
    startIn({"--exception", std::to_string(tkv::rtu::exception::GatewayTargetFailed)});
    const CtlRun get = ctl({"get", "-a", "1", "temperature"});
    EXPECT_EQ(get.exitCode, 4) << get.err;
    EXPECT_NE(get.err.find("get temperature: no reply (gateway: gateway target device failed to "
                           "respond, exception 0b)"),
              std::string::npos)
        << get.err;
    const CtlRun raw = ctl({"raw", "01 03 00 00 00 01"});
    EXPECT_EQ(raw.exitCode, 4) << raw.err;
    EXPECT_NE(raw.err.find("raw: timeout (gateway: gateway target device failed to respond, "
                           "exception 0b)"),
              std::string::npos)
        << raw.err;

    // The window takes it as the exception reply it is; the monitor box shows its RTU frame.
    LiveConsole console(tableOf(1, url));
    ASSERT_TRUE(console.open(QStringLiteral("COM1"), QStringLiteral("9600")));
    console.setText("Slaveaddr", QStringLiteral("1"));
    console.click("Command8");
    EXPECT_TRUE(waitFor([&] {
        return console.monitor().contains(QStringLiteral("01 83 0B 00 F7"));
    })) << console.monitor().toStdString();
}

TEST_F(Pymodbus, CtlScanOfAStationThatIsNotThereIsOneTrial)
{
    const CtlRun scan = runCtl({"scan", "--ports", url, "--stations", "5"});
    EXPECT_EQ(scan.exitCode, 4) << scan.err;
    EXPECT_NE(scan.err.find("no module found on 1 port(s), 1 trial(s) in all"), std::string::npos)
        << scan.err;
    EXPECT_EQ(requests(1), std::vector<std::string> {mbap(1, 5, 3, reg::Station, 1)});
}

TEST_F(Pymodbus, StationZeroIsSaidOnceToBeUnsafe)
{
    // pymodbus holds unit 1 only: a read to unit 0 gets no reply, as from many gateways.
    const CtlRun get = ctl({"get", "--timeout", "300", "--retries", "1", "temperature"});
    EXPECT_EQ(get.exitCode, 4) << get.err;
    EXPECT_EQ(count(get.err, UnitZeroText), 1u) << get.err;
    EXPECT_EQ(requests(2),
              (std::vector<std::string> {mbap(1, 0, 3, reg::Temperature, 1),
                                         mbap(2, 0, 3, reg::Temperature, 1)}));

    LiveConsole console(tableOf(1, url));
    ASSERT_TRUE(console.open(QStringLiteral("COM1"), QStringLiteral("9600")));
    console.setText("Slaveaddr", QStringLiteral("0"));
    console.click("Command8");
    EXPECT_TRUE(waitFor([&] { return console.monitor().contains(UnitZeroLine); }))
        << console.monitor().toStdString();
    console.click("Command8");
    EXPECT_EQ(requests(4).size(), 4u);
    EXPECT_FALSE(waitFor([&] { return console.monitor().count(UnitZeroLine) > 1; }, 500))
        << console.monitor().toStdString();
}

TEST_F(Libmodbus, AWriteToStationZeroTakesNoReplyAndAReadToItDoes)
{
    // libmodbus answers unit 0 like any other: the write's reply is dropped, the read's taken.
    startIn();
    const CtlRun set = ctl({"set", "-v", "update_time=9"});
    EXPECT_EQ(set.exitCode, 0) << set.err << set.outText();
    EXPECT_EQ(count(set.err, "a reply of transaction 1 is dropped"), 1u) << set.err;
    EXPECT_EQ(count(set.err, UnitZeroText), 1u) << set.err;
    EXPECT_EQ(requests(2),
              (std::vector<std::string> {mbap(1, 0, 6, reg::UpdateTime, 9),
                                         mbap(2, 0, 3, reg::UpdateTime, 1)}));
}

} // namespace
