// The scan in real time over the program's serial library: port 1 is an empty pseudo-terminal
// that nothing answers on, port 2 the link of the virtual module tkv40-sim (started by each test
// as its own process and stopped by its process id), the other numbers have no device. The
// module must be found at exactly port 2 and its own rate.

#include "Clock.h"
#include "PortTable.h"
#include "QtSerialLibrary.h"
#include "ScanPeers.h"
#include "Timer.h"
#include "cAutoComm.h"
#include "cComm.h"

#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tkv::scanpeers;

struct Trial
{
    int port;
    int rate;
    bool ok;
};

class ScanFindsTheModule : public testing::TestWithParam<int>
{
};

TEST_P(ScanFindsTheModule, AtPort2AndItsRate)
{
    const int moduleRate = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string link = dir.filePath("tkv40-sim").toStdString();
    ChildProcess sim;
    ASSERT_TRUE(sim.start({TKV40_SIM_PATH, "--link", link, "--baud", std::to_string(moduleRate)},
                          dir.filePath("sim.err").toStdString()));
    const std::string announced = sim.firstLine();
    ASSERT_EQ(announced, link);

    PseudoTerminal empty;
    ASSERT_TRUE(empty.valid());
    PortTable table;
    table.set(1, QString::fromStdString(empty.devicePath()));
    table.set(2, QString::fromStdString(link));

    {
        QtSerialLibrary library(table);
        tkv::RealClock clock;
        tkv::Timer pollTimer(clock);
        tkv::Timer timer1(clock);
        cComm comm(library, clock);
        comm.InitObject(pollTimer);
        cAutoComm engine(clock);

        QEventLoop loop;
        std::vector<Trial> trials;
        std::vector<ByteArray> replies;
        int allOk = 0;
        std::vector<tkv::Connection> connections;
        connections.push_back(
            engine.EndDetect.connect([&](std::int32_t port, std::int32_t rate, bool ok) {
                trials.push_back({port, rate, ok});
            }));
        connections.push_back(engine.RecvData.connect([&](ByteArray &data, bool &isContinue) {
            replies.push_back(data);
            isContinue = false;
        }));
        connections.push_back(engine.AllOK.connect([&] {
            ++allOk;
            loop.quit();
        }));

        engine.InitComm(comm, timer1, probe());
        engine.StartAutoDetect();
        // Port 1 alone costs about 5 s of waits, port 2 up to as much again.
        QTimer::singleShot(60'000, &loop, &QEventLoop::quit);
        loop.exec();

        EXPECT_EQ(allOk, 1);
        ASSERT_EQ(replies.size(), 1u);
        // The module's answer to the broadcast read of five registers.
        EXPECT_EQ(replies[0].size(), 15u);
        EXPECT_TRUE(CheckCRC(replies[0], std::int16_t(replies[0].size())))
            << GetHEXString(replies[0]);
        EXPECT_EQ(GetHEXString(ByteArray(replies[0].begin(), replies[0].begin() + 3)), "00 03 0A");
        EXPECT_EQ(engine.ComPort(), 2);
        EXPECT_EQ(engine.Baudrate(), moduleRate);
        EXPECT_FALSE(comm.PortOpen());

        // Every trial of port 1 timed out (56000 among them, refused at once), and port 2 failed
        // at each rate below the module's.
        ASSERT_FALSE(trials.empty());
        int port1Trials = 0;
        for (const Trial &t : trials) {
            if (t.port == 1) {
                ++port1Trials;
                EXPECT_FALSE(t.ok) << "port 1 at " << t.rate;
            } else {
                EXPECT_EQ(t.port, 2);
                EXPECT_EQ(t.ok, t.rate == moduleRate) << "port 2 at " << t.rate;
            }
        }
        EXPECT_EQ(port1Trials, 11);
        EXPECT_EQ(trials.back().port, 2);
        EXPECT_EQ(trials.back().rate, moduleRate);
        EXPECT_TRUE(trials.back().ok);
    }
    EXPECT_EQ(sim.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rates, ScanFindsTheModule,
                         testing::Values(300, 2400, 9600, 38400, 57600, 115200),
                         [](const auto &row) { return "At" + std::to_string(row.param); });

} // namespace
