// tkv40ctl on network ports: the built program against the virtual module behind Debian's
// ser2net (an RFC 2217 accepter and a raw TCP accepter on 127.0.0.1), a port that refuses and a
// host that never answers. Every process is started here and stopped by its process id.

#include "CtlProcess.h"
#include "NetworkPeers.h"
#include "ScratchDir.h"
#include "Ser2net.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include <memory>
#include <string>
#include <vector>

namespace {

using tkv::test::CtlRun;
using tkv::test::runCtl;
using tkv::test::ScratchDir;
using tkv::test::Ser2net;
using tkv::test::SimModule;

// The notice that get and set print on a raw TCP port. It is matched as a substring of the error
// output. The scan words its own notice differently, starting with the port's address, so the scan
// test spells that one out.
const std::string FixedLine = "tcp:// port: the line settings are the device server's";

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa". The tests compare the result with 1, which catches a notice printed twice as
// well as a missing one.
int count(const std::string &text, const std::string &part)
{
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The module at rate behind ser2net.
class CtlBehindSer2net : public testing::Test
{
protected:
    // Each test calls this first with the module's rate. The order matters: ser2net is given the
    // simulator's link, so the simulator must have started before it. The function returns void
    // because the ASSERT_ macros leave it with a plain return.
    void start(const std::string &rate)
    {
        sim = std::make_unique<SimModule>(
            std::vector<std::string> {"--baud", rate, "--temperature", "25"});
        ASSERT_TRUE(sim->started());
        ASSERT_TRUE(dir.valid());
        ASSERT_TRUE(ser2net.start(TKV_SER2NET_PATH, dir.path(), sim->link()))
            << ser2net.process().errorOutput();
    }
    void TearDown() override
    {
        // ser2net is stopped before the module whose link it was given.
        EXPECT_TRUE(ser2net.stop());
        // GoogleTest also runs TearDown after a fatal failure, and sim stays null until start()
        // creates it.
        if (sim) {
            EXPECT_EQ(sim->stop(), 0);
        }
    }

    // Held by pointer because the rate is an argument of the simulator and is known only when the
    // test calls start(). Members are destroyed in reverse order, so ser2net goes before the
    // directory it works in.
    std::unique_ptr<SimModule> sim;
    ScratchDir dir {"tkv40ctl-ser2net"};
    Ser2net ser2net;
};

TEST_F(CtlBehindSer2net, GetAndSetThroughRfc2217AtTheRateItSets)
{
    start("19200");
    const std::string port = ser2net.rfc2217Url();
    const CtlRun got = runCtl({"-p", port, "-b", "19200", "-a", "1", "get", "temperature"});
    EXPECT_EQ(got.exitCode, 0) << got.err;
    EXPECT_NE(got.outText().find("temperature: 25.0"), std::string::npos) << got.outText();
    EXPECT_EQ(got.err, "");

    const CtlRun set = runCtl({"-p", port, "-b", "19200", "-a", "1", "set", "update_time=3"});
    EXPECT_EQ(set.exitCode, 0) << set.err;
    EXPECT_NE(set.outText().find("verified"), std::string::npos) << set.outText();
    // A new process reads the value back, so the 3 cannot be something the set run remembered.
    const CtlRun back
        = runCtl({"-p", port, "-b", "19200", "-a", "1", "--json", "get", "update_time"});
    EXPECT_EQ(back.json().value("update_time").toInt(), 3) << back.outText();

    // The rate reaches the module's line: at another one it does not answer.
    const CtlRun wrongRate = runCtl({"-p", port, "-b", "9600", "-a", "1", "get", "temperature"});
    // 4 is the exit code for a module that stays silent on a port that did open; a port that
    // cannot be opened gives 3, as the CtlNetworkPort tests check.
    EXPECT_EQ(wrongRate.exitCode, 4) << wrongRate.err;
}

TEST_F(CtlBehindSer2net, ScanOfEveryRateFindsTheModuleAt19200ThroughRfc2217)
{
    start("19200");
    const std::string port = ser2net.rfc2217Url();
    const CtlRun scan = runCtl({"scan", "--ports", port, "--rates", "all"});
    EXPECT_EQ(scan.exitCode, 0) << scan.err << scan.outText();
    // The table's row of the module: port, device, rate, format, station 1 (its own, which
    // the broadcast probe read).
    ASSERT_EQ(scan.out.size(), 2u) << scan.outText();
    // rfind with position 0 can match only at the start of the line, so this checks that the row
    // begins with the port.
    EXPECT_EQ(scan.out[1].rfind(port, 0), 0u) << scan.out[1];
    EXPECT_NE(scan.out[1].find("  19200  8N1     1 "), std::string::npos) << scan.out[1];
}

TEST_F(CtlBehindSer2net, GetAndSetOverRawTcpSayTheSettingsAreTheServersOnce)
{
    start("9600");
    const std::string port = ser2net.rawUrl();
    // ser2net keeps its own 9600: the rate asked for changes nothing.
    const CtlRun got = runCtl({"-p", port, "-b", "19200", "-a", "1", "get", "temperature"});
    EXPECT_EQ(got.exitCode, 0) << got.err;
    EXPECT_NE(got.outText().find("temperature: 25.0"), std::string::npos) << got.outText();
    // The notice goes to the error output, which leaves the standard output to the values read.
    EXPECT_EQ(count(got.err, FixedLine), 1) << got.err;

    // No -b this time: the notice appears even when no rate was asked for. Each run is a process
    // of its own, so each prints it once.
    const CtlRun set = runCtl({"-p", port, "-a", "1", "set", "update_time=4"});
    EXPECT_EQ(set.exitCode, 0) << set.err;
    EXPECT_EQ(count(set.err, FixedLine), 1) << set.err;
}

// Over raw TCP the device server answers at whatever rate: the scan tries the given line alone,
// with the stations asked for, and says so once.
TEST_F(CtlBehindSer2net, ScanOverRawTcpTriesOnlyTheGivenLineSettings)
{
    start("9600");
    const std::string port = ser2net.rawUrl();
    const CtlRun scan = runCtl(
        {"scan", "-v", "--ports", port, "--rates", "all", "--formats", "all", "--stations", "0-1"});
    EXPECT_EQ(scan.exitCode, 0) << scan.err << scan.outText();
    // The heading and one row. This is an ASSERT because the next line indexes out[1].
    ASSERT_EQ(scan.out.size(), 2u) << scan.outText();
    EXPECT_NE(scan.out[1].find("  9600  8N1     1 "), std::string::npos) << scan.out[1];
    // The whole notice with its newline, counted once. The 9600 8N1 in it is the program's
    // default, as neither -b nor --parity is given here.
    EXPECT_EQ(count(scan.err,
                    port
                        + ": the line settings are the device server's; the scan "
                          "tries its stations (--stations), not rates, at 9600 8N1 "
                          "(-b, --parity, --stop-bits)\n"),
              1)
        << scan.err;
    // Station 0 answers first and ends the scan: one trial, not the 66 of every rate and format.
    EXPECT_NE(scan.err.find("scan: " + port + ": 1 trials"), std::string::npos) << scan.err;

    // With --all the scan goes on after the first answer, so stations 0 and 1 make two trials.
    // Rates and formats still add none.
    const CtlRun all = runCtl({"scan", "-v", "--ports", port, "--rates", "all", "--formats", "all",
                               "--stations", "0-1", "--all", "--parity", "even", "--csv"});
    EXPECT_EQ(all.exitCode, 0) << all.err << all.outText();
    EXPECT_NE(all.err.find("scan: " + port + ": 2 trials"), std::string::npos) << all.err;
    // The row reports the line settings given, 8E1 from --parity even, although ser2net keeps its
    // own and the module answers all the same.
    EXPECT_NE(all.outText().find(",9600,8E1,1,"), std::string::npos) << all.outText();
}

TEST_F(CtlBehindSer2net, DoctorFindsTheModuleThroughRfc2217AndPortsListsTheNetworkPorts)
{
    start("19200");
    // The probe tries its rates over RFC 2217 as on a local port.
    const CtlRun doctor = runCtl({"doctor", ser2net.rfc2217Url()});
    EXPECT_EQ(doctor.exitCode, 0) << doctor.outText() << doctor.err;
    EXPECT_NE(doctor.outText().find("ok    network: the device server at " + ser2net.rfc2217Url()
                                    + " accepts the connection"),
              std::string::npos)
        << doctor.outText();
    EXPECT_NE(doctor.outText().find("verdict: module found: 19200 8N1, station 1"),
              std::string::npos)
        << doctor.outText();

    // A port that refuses connections, so that the listing below has one entry that opens and one
    // that does not.
    const std::string refused = "tcp://127.0.0.1:" + std::to_string(tkv::test::closedPort());
    ScratchDir config("tkv40ctl-config");
    ASSERT_TRUE(config.valid());
    // std::ofstream does not create directories, so tkv40 must exist before the table is written
    // into it.
    ASSERT_EQ(::mkdir(config.file("tkv40").c_str(), 0700), 0);
    {
        // The inner block closes the stream, which flushes the table to disk before the program
        // reads it.
        std::ofstream table(config.file("tkv40/ports.conf"));
        table << "7=" << ser2net.rfc2217Url() << "\n8=" << refused << "\n";
    }
    // env sets the variable for this run alone, so the program reads the table written above and
    // not the user's own.
    const CtlRun ports = runCtl({"ports"}, {"env", "XDG_CONFIG_HOME=" + config.path()});
    // A port that cannot be reached is a result of the listing, not a failure: the exit code stays
    // 0 and the error output empty.
    EXPECT_EQ(ports.exitCode, 0) << ports.err;
    const std::string listed = ports.outText();
    EXPECT_NE(listed.find("COM7   " + ser2net.rfc2217Url()
                          + "  network port, RFC 2217\n"
                            "       can be opened"),
              std::string::npos)
        << listed;
    EXPECT_NE(listed.find("COM8   " + refused
                          + "  network port, raw TCP\n"
                            "       the device server cannot be reached: Connection refused"),
              std::string::npos)
        << listed;
    EXPECT_EQ(ports.err, "");

    // A COM number that ports.conf gives a network port reaches it.
    const CtlRun byNumber = runCtl({"-p", "COM7", "-b", "19200", "-a", "1", "get", "temperature"},
                                   {"env", "XDG_CONFIG_HOME=" + config.path()});
    EXPECT_EQ(byNumber.exitCode, 0) << byNumber.err;
    EXPECT_NE(byNumber.outText().find("temperature: 25.0"), std::string::npos)
        << byNumber.outText();
}

TEST(CtlNetworkPort, RefusedConnectionCannotBeOpened)
{
    const std::string port = "tcp://127.0.0.1:" + std::to_string(tkv::test::closedPort());
    const CtlRun run = runCtl({"-p", port, "get", "temperature"});
    EXPECT_EQ(run.exitCode, 3);
    // The whole error output is compared, so the notice about the server's line settings must not
    // appear when the connection fails.
    EXPECT_EQ(run.err, "tkv40ctl: cannot open " + port + ": Connection refused\n");
    EXPECT_TRUE(run.out.empty());
}

TEST(CtlNetworkPort, HostThatNeverAnswersCannotBeOpenedAtTheTimeOut)
{
    // Must stay alive until the run ends, since it holds the port that never answers.
    tkv::test::UnansweringHost host;
    ASSERT_TRUE(host.valid());
    const std::string port = "rfc2217://127.0.0.1:" + std::to_string(host.port());
    const CtlRun run = runCtl({"-p", port, "get", "temperature"});
    EXPECT_EQ(run.exitCode, 3);
    // No option sets a time-out here, so 3000 ms is the program's own limit and this test takes at
    // least that long.
    EXPECT_EQ(run.err, "tkv40ctl: cannot open " + port + ": no connection within 3000 ms\n");
}

TEST(CtlNetworkPort, MalformedAddressIsAUsageError)
{
    // In turn: no port number, an IPv6 address without the brackets that would separate it from
    // the port, and a port above 65535.
    for (const char *port : {"tcp://127.0.0.1", "rfc2217://::1:7000", "tcp://host:70000"}) {
        const CtlRun run = runCtl({"-p", port, "get", "temperature"});
        // 2 marks a usage error, distinct from the 3 of a well-formed address that cannot be
        // opened. The checks are EXPECTs, so one failing address does not keep the others from
        // being tried.
        EXPECT_EQ(run.exitCode, 2) << port;
        EXPECT_NE(run.err.find("not a network port"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("(see tkv40ctl --help)\n"), std::string::npos) << run.err;
    }
}

} // namespace
