// tkv40ctl on a port that the service holds, end to end: the built program against the lending
// server in this process, whose lender's line holds a virtual module. Every command goes through
// the service with the output and exit code it has on a free port; ports shows the port as the
// service's; scan tries the service's line alone; doctor probes there without an echo test; a
// line change the port does not allow is refused before anything is written.

#include "CtlProcess.h"
#include "Deadline.h"
#include "FakeLender.h"
#include "LendRules.h"
#include "LendServer.h"
#include "NamedRow.h"
#include "RtuFrame.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace lend = tkv::lend;
using tkv::test::CtlRun;
using tkv::test::FakeLender;
using tkv::test::runCtl;
using tkv::test::SimModule;

// Output lines without what differs between any two runs: the times of samples and the round
// trips.
std::vector<std::string> timeless(std::vector<std::string> lines)
{
    static const std::regex time("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z");
    static const std::regex roundTrips("round_trip_ms: .*");
    for (std::string &line : lines)
        line = std::regex_replace(std::regex_replace(line, time, "TIME"), roundTrips,
                                  "round_trip_ms: ...");
    return lines;
}

class LentPort : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.valid());
        // The device the service holds: any file will do, the lent library never opens it.
        const int fd = ::open(device().c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
        lender.setPorts({FakeLender::port("bus1", device())});
        tkv::service::LendServerSettings settings;
        settings.socketPath = lend::userSocketPath(std::getenv("XDG_RUNTIME_DIR"));
        server = std::make_unique<tkv::service::LendServer>(lender, settings);
        ASSERT_EQ(server->start().toStdString(), "");
    }

    std::string device() const { return dir.file("ttyLENT0"); }
    // Lends the port at 19200 8E1, a line that no trial of the default scan tries.
    void lendAtAnUncommonLine()
    {
        lend::HeldPort p = FakeLender::port("bus1", device());
        p.line = {19200, 8, lend::Parity::Even, lend::StopBits::One};
        lender.setPorts({p});
    }
    CtlRun lent(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"-p", device()});
        return runCtl(args);
    }

    tkv::test::ScratchDir dir {"tkv40ctl-lent"};
    FakeLender lender;
    std::unique_ptr<tkv::service::LendServer> server;
};

struct CommandRow : tkv::test::NamedRow
{
    std::vector<std::string> args;
};

class LentCommand
    : public LentPort
    , public testing::WithParamInterface<CommandRow>
{
};

// The factory's settings, which the virtual module of either side holds alike.
TEST_P(LentCommand, GivesTheOutputAndExitCodeOfAFreePort)
{
    SimModule sim;
    ASSERT_TRUE(sim.started());
    std::vector<std::string> free = {"-p", sim.link()};
    free.insert(free.end(), GetParam().args.begin(), GetParam().args.end());
    const CtlRun expected = runCtl(free);
    const CtlRun got = lent(GetParam().args);
    EXPECT_EQ(got.exitCode, expected.exitCode) << got.err;
    EXPECT_EQ(timeless(got.out), timeless(expected.out)) << got.err;
    EXPECT_FALSE(lender.seen().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Commands, LentCommand,
    testing::Values(CommandRow {{"GetSettings"}, {"get", "station", "baud", "offset", "led_mode"}},
                    CommandRow {{"GetJson"}, {"--json", "get", "update_time", "parity"}},
                    CommandRow {{"SetOffset"}, {"set", "offset=-0.3"}},
                    CommandRow {{"Raw"}, {"raw", "01 03 00 02 00 01"}},
                    CommandRow {{"WatchTwice"},
                                {"watch", "offset", "--interval", "0", "--count", "2"}},
                    CommandRow {{"OtherStationNoReply"}, {"-a", "9", "get", "offset"}}),
    testing::PrintToStringParamName());

TEST_F(LentPort, ALineChangeThePortDoesNotAllowIsRefusedAndNothingWritten)
{
    const CtlRun set = lent({"set", "offset=-0.3", "baud=19200"});
    EXPECT_EQ(set.exitCode, 1);
    EXPECT_NE(set.err.find("does not let baud be written on bus1"), std::string::npos) << set.err;
    EXPECT_NE(set.err.find("allow_line_changes = true"), std::string::npos) << set.err;
    for (const FakeLender::Seen &s : lender.seen())
        EXPECT_NE(s.transaction.frame[1], 0x06) << "a write went out";

    // With the port's leave the write goes through the service to the module.
    lender.setPorts({FakeLender::port("bus1", device(), true)});
    const CtlRun allowed = lent({"set", "baud=19200"});
    EXPECT_EQ(allowed.exitCode, 0) << allowed.err;
}

TEST_F(LentPort, ApplyWritesThroughTheServiceAndRefusesALineChange)
{
    SimModule golden;
    ASSERT_TRUE(golden.started());
    ASSERT_EQ(runCtl({"-p", golden.link(), "set", "offset=1.5"}).exitCode, 0);
    const std::string snapshot = dir.file("offset.json");
    ASSERT_EQ(runCtl({"-p", golden.link(), "dump", "-o", snapshot}).exitCode, 0);
    const CtlRun apply = lent({"apply", snapshot});
    EXPECT_EQ(apply.exitCode, 0) << apply.err;
    // Function 06 to the register, at any station.
    const auto writesOf = [this](std::uint16_t address) {
        std::size_t n = 0;
        for (const FakeLender::Seen &s : lender.seen()) {
            const ByteArray &f = s.transaction.frame;
            n += f.size() == 8 && f[1] == 0x06 && (f[2] << 8 | f[3]) == address;
        }
        return n;
    };
    EXPECT_EQ(writesOf(tkv::catalogue::reg::Offset), 1u);
    EXPECT_EQ(lent({"get", "offset"}).outText(), "offset: 1.5 °C\n");

    ASSERT_EQ(runCtl({"-p", golden.link(), "set", "baud=19200"}).exitCode, 0);
    ASSERT_EQ(runCtl({"-p", golden.link(), "dump", "-o", snapshot}).exitCode, 0);
    const std::size_t before = lender.seen().size();
    const CtlRun refused = lent({"apply", snapshot});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("does not let baud be written on bus1"), std::string::npos)
        << refused.err;
    for (std::size_t i = before; i < lender.seen().size(); ++i)
        EXPECT_NE(lender.seen()[i].transaction.frame[1], 0x06) << "a write went out";
}

TEST_F(LentPort, ALineOtherThanTheServicesIsRefusedWithTheLineToGive)
{
    const CtlRun run = lent({"-b", "19200", "get", "offset"});
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_NE(run.err.find("polled by the service tkv40d as its port bus1"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("-b 9600 --parity none --stop-bits 1"), std::string::npos) << run.err;
    EXPECT_TRUE(lender.seen().empty());
}

TEST_F(LentPort, PortsShowsThePortAsTheServices)
{
    // A port table of this test's own, for this one run.
    tkv::test::ScratchDir config {"tkv40ctl-lent-config"};
    ASSERT_EQ(::mkdir(config.file("tkv40").c_str(), 0700), 0);
    std::ofstream(config.file("tkv40/ports.conf")) << "4=" << device() << "\n";
    const CtlRun run = runCtl({"--json", "ports"}, {"env", "XDG_CONFIG_HOME=" + config.path()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    bool found = false;
    for (const auto &p : run.json()["ports"].toArray()) {
        const QJsonObject o = p.toObject();
        if (o["com"].toInt() != 4)
            continue;
        found = true;
        EXPECT_TRUE(o["available"].toBool());
        EXPECT_EQ(o["lent"].toObject()["service_port"].toString(), "bus1");
        EXPECT_EQ(o["lent"].toObject()["line"].toString(), "9600 8N1");
    }
    EXPECT_TRUE(found) << run.outText();
    const CtlRun text = runCtl({"ports"}, {"env", "XDG_CONFIG_HOME=" + config.path()});
    EXPECT_NE(text.outText().find("held by the service: polled by the service tkv40d as its port "
                                  "bus1 at 9600 baud 8N1, which lends its line"),
              std::string::npos)
        << text.outText();
}

TEST_F(LentPort, ScanTriesTheServicesLineAlone)
{
    lendAtAnUncommonLine();
    const CtlRun run = lent({"--json", "scan"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const QJsonArray hits = run.json()["hits"].toArray();
    ASSERT_EQ(hits.size(), 1);
    EXPECT_EQ(hits[0].toObject()["rate"].toInt(), 19200);
    EXPECT_EQ(hits[0].toObject()["format"].toString(), "8E1");
    EXPECT_EQ(hits[0].toObject()["station"].toInt(), 1);
}

TEST_F(LentPort, DoctorProbesAtTheServicesLineWithoutTheEchoTest)
{
    lendAtAnUncommonLine();
    const CtlRun run = runCtl({"--json", "doctor", device()});
    ASSERT_EQ(run.exitCode, 0) << run.err << run.outText();
    const QJsonObject o = run.json();
    EXPECT_NE(o["verdict"].toString().indexOf("module found: 19200 8E1, station 1"), -1)
        << run.outText();
    QStringList names;
    for (const auto &c : o["checks"].toArray()) {
        names << c.toObject()["check"].toString();
        if (names.last() == "held") {
            EXPECT_TRUE(c.toObject()["ok"].toBool());
            EXPECT_NE(c.toObject()["says"].toString().indexOf("lends its line"), -1);
        }
    }
    EXPECT_TRUE(names.contains("held")) << names.join(',').toStdString();
    EXPECT_TRUE(names.contains("probe")) << names.join(',').toStdString();
    EXPECT_FALSE(names.contains("echo")) << names.join(',').toStdString();
}

} // namespace
