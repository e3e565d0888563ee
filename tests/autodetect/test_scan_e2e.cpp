// The scan in real time over the program's serial library: port 1 is an empty pseudo-terminal
// that nothing answers on, port 2 the link of the virtual module tkv40-sim (started by each test
// as its own process and stopped by its process id), the other numbers have no device. The
// module must be found at exactly port 2 and its own rate.

#include "ScanPeers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tkv::scanpeers;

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

    // Port 1 alone costs about 5 s of waits, port 2 up to as much again.
    const ScanResult scan = runScan(table, 60'000);
    EXPECT_EQ(scan.allOk, 1);
    ASSERT_EQ(scan.replies.size(), 1u);
    // The module's answer to the broadcast read of five registers.
    EXPECT_EQ(scan.replies[0].size(), 15u);
    EXPECT_TRUE(CheckCRC(scan.replies[0], std::int16_t(scan.replies[0].size())))
        << GetHEXString(scan.replies[0]);
    EXPECT_EQ(GetHEXString(ByteArray(scan.replies[0].begin(), scan.replies[0].begin() + 3)),
              "00 03 0A");
    EXPECT_EQ(scan.foundPort, 2);
    EXPECT_EQ(scan.foundRate, moduleRate);
    EXPECT_FALSE(scan.portOpenAfter);

    // Every trial of port 1 timed out (56000 among them, refused at once), and port 2 failed
    // at each rate below the module's.
    const std::vector<Trial> &trials = scan.trials;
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
    EXPECT_EQ(sim.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rates, ScanFindsTheModule,
                         testing::Values(300, 2400, 9600, 38400, 57600, 115200),
                         [](const auto &row) { return "At" + std::to_string(row.param); });

} // namespace
