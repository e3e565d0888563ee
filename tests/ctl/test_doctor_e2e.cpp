// tkv40ctl doctor end to end on pseudo-terminals: the virtual module at its default rate and at
// another, behind an echoing adapter, with bad CRCs; nothing on the far end; a device that is
// missing, one this user may not open, one another program holds. Each with its exit code and
// the sentence that says why.

#include "CtlProcess.h"
#include "NamedRow.h"
#include "PseudoTerminal.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <chrono>
#include <grp.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using tkv::test::CtlRun;
using tkv::test::runCtl;
using tkv::test::SimModule;

// Runs the doctor command as a child process against a line each test prepares, then compares its
// exit code and report with what that line should give. The far end is set up first and must be
// ready before runCtl starts, since the doctor examines the line as it finds it. Most tests ask
// for JSON, pick one check out of the report by name and compare its sentence, its fix and its ok
// flag; one reads the plain text instead. The codes seen here are 0 for a module found, 3 for a
// device that cannot be used, 4 for silence and 5 for bytes without a valid reply.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<std::string> Steady {"--seed", "5", "--temperature", "25.3"};

// Gives an empty object when the report has no such check, which is how the tests tell a check
// that was not run from one that failed.
QJsonObject checkNamed(const QJsonObject &report, const char *name)
{
    for (const QJsonValue &c : report.value("checks").toArray()) {
        if (c.toObject().value("check").toString() == QLatin1String(name))
            return c.toObject();
    }
    return {};
}

std::string says(const QJsonObject &check)
{
    return check.value("says").toString().toStdString();
}

// A null or absent fix reads as an empty string here, so a test that must see an explicit null
// looks at the raw value instead.
std::string fix(const QJsonObject &check)
{
    return check.value("fix").toString().toStdString();
}

// The module's ID as get reads it.
std::string moduleId(const SimModule &sim, const std::string &baud)
{
    // The rate is passed because get is not asked to search for it. A failed run gives "?", which
    // then shows up as a mismatch in the expected verdict.
    const CtlRun id = runCtl({"-p", sim.link(), "-b", baud, "-q", "get", "id"});
    return id.exitCode == 0 && !id.out.empty() ? id.out.front() : "?";
}

// The virtual module as it was set up: each with the exit code and what the report says.
struct ModuleRow : tkv::test::NamedRow
{
    // Appended after the steady arguments and the rate.
    std::vector<std::string> simArgs;
    std::string baud; // the module's rate
    // 0 also means that the verdict must carry the ID, the probe must be ok and its fix must be
    // null.
    int exitCode;
    const char *verdict; // the start of the verdict; "found" adds the settings, station and ID
    bool echoOk;
    const char *probeSays; // a part of the probe's sentence
};

class DoctorOnTheModule
    : public testing::Test
    , public testing::WithParamInterface<ModuleRow>
{
};

TEST_P(DoctorOnTheModule, SaysWhatTheLineGives)
{
    const ModuleRow &row = GetParam();
    // The rate is passed for every row, 9600 included, so the row's text and the module cannot
    // drift apart.
    SimModule sim(with(with(Steady, {"--baud", row.baud}), row.simArgs));
    ASSERT_TRUE(sim.started());
    std::string verdict = row.verdict;
    // The ID is read only where a module can answer; with bad CRCs the get would have nothing
    // valid to return. That run has ended before the doctor starts, so it does not count as a
    // holder of the port.
    if (row.exitCode == 0)
        verdict += ", ID " + moduleId(sim, row.baud);
    // The doctor is given the path and no rate, so for the 19200 row it has to find both the rate
    // and station 7 by itself.
    const CtlRun run = runCtl({"--json", "doctor", sim.link()});
    EXPECT_EQ(run.exitCode, row.exitCode) << run.outText() << run.err;
    const QJsonObject report = run.json();
    EXPECT_EQ(report.value("port").toString().toStdString(), sim.link());
    // rfind from position 0 matches only at the start, so this is a prefix test: further text
    // after the verdict is accepted.
    EXPECT_EQ(report.value("verdict").toString().toStdString().rfind(verdict, 0), 0u)
        << report.value("verdict").toString().toStdString();
    QStringList names;
    for (const QJsonValue &c : report.value("checks").toArray())
        names << c.toObject().value("check").toString();
    // The whole list is compared, order included: a failed echo check does not cut the later probe
    // short, and a new or renamed check has to be added here.
    EXPECT_EQ(
        names,
        QStringList({"device", "permission", "held", "modem-manager", "adapter", "echo", "probe"}));
    // An echo is reported as not ok yet leaves the exit code alone: the echoing row expects false
    // here together with code 0.
    const QJsonObject echo = checkNamed(report, "echo");
    EXPECT_EQ(echo.value("ok").toBool(), row.echoOk) << says(echo);
    if (!row.echoOk) {
        EXPECT_EQ(says(echo).rfind("the request comes back before the reply", 0), 0u) << says(echo);
        EXPECT_EQ(fix(echo), "--echo auto (the default) skips it");
    }
    const QJsonObject probe = checkNamed(report, "probe");
    EXPECT_EQ(probe.value("ok").toBool(), row.exitCode == 0);
    EXPECT_NE(says(probe).find(row.probeSays), std::string::npos) << says(probe);
    // isNull is false for a missing key, so a successful probe must carry a fix that is written
    // out as null.
    EXPECT_EQ(probe.value("fix").isNull(), row.exitCode == 0) << fix(probe);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DoctorOnTheModule,
    testing::Values(ModuleRow {"AtItsDefaultRate",
                               {},
                               "9600",
                               0,
                               "module found: 9600 8N1, station 1",
                               true,
                               "a module answers at 9600 8N1, station 1"},
                    ModuleRow {"AtAnotherRate",
                               {"--address", "7"},
                               "19200",
                               0,
                               "module found: 19200 8N1, station 7",
                               true,
                               "a module answers at 19200 8N1, station 7"},
                    ModuleRow {"BehindAnEchoingAdapter",
                               {"--fault", "echo"},
                               "9600",
                               0,
                               "module found: 9600 8N1, station 1",
                               false,
                               "a module answers at 9600 8N1"},
                    ModuleRow {"WithBadCrcs",
                               {"--fault", "crc"},
                               "9600",
                               5,
                               "dubious bytes only",
                               true,
                               "bytes came back at 9600 8N1 but no valid reply"}),
    [](const testing::TestParamInfo<ModuleRow> &row) { return std::string(row.param.name); });

TEST(DoctorOnALine, NothingOnTheFarEndIsSilenceWithTheWiringToCheck)
{
    // The device exists and can be opened, but nothing answers on it, so the run gets as far as
    // the probe and ends with 4, not 3.
    tkv::test::PseudoTerminal line;
    ASSERT_TRUE(line.valid());
    const CtlRun run = runCtl({"doctor", line.devicePath()});
    EXPECT_EQ(run.exitCode, 4) << run.outText() << run.err;
    const std::string text = run.outText();
    EXPECT_NE(text.find("FAIL  probe: no reply on " + line.devicePath() + " at 9600"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("fix: check the A/B wiring"), std::string::npos) << text;
    // A module set to parity or two stop bits is silent to the 8N1 probe too.
    EXPECT_NE(text.find("(tkv40ctl scan --formats all --rates all)"), std::string::npos) << text;
    EXPECT_NE(text.find("verdict: silence"), std::string::npos) << text;
}

TEST(DoctorOnALine, AMissingDeviceIsCodeThreeAndNothingElseIsTried)
{
    const CtlRun run = runCtl({"--json", "doctor", "/dev/ttyUSB-tkv40-none"});
    EXPECT_EQ(run.exitCode, 3) << run.err;
    const QJsonArray checks = run.json().value("checks").toArray();
    ASSERT_EQ(checks.size(), 1) << run.outText();
    EXPECT_EQ(says(checks[0].toObject()).rfind("/dev/ttyUSB-tkv40-none does not exist", 0), 0u)
        << says(checks[0].toObject());
    // The default of true makes a missing "ok" fail the test; with the usual default of false, an
    // absent key would pass as a failed check.
    EXPECT_FALSE(checks[0].toObject().value("ok").toBool(true));
}

// Another program has the device open: named by its PID and command, and the line is left to
// it.
TEST(DoctorOnALine, APortHeldByAnotherProgramNamesIt)
{
    SimModule sim(Steady);
    ASSERT_TRUE(sim.started());
    tkv::test::ScratchDir dir("tkv40ctl-holder");
    tkv::test::ChildProcess holder;
    // The shell opens the device read-write as descriptor 3, prints "open", then becomes sleep
    // through exec. Descriptor and PID survive the exec, so holder.pid() is the process that has
    // the device, and its command reads "sleep 600".
    ASSERT_TRUE(
        holder.start({"sh", "-c", "exec 3<>\"$1\"; echo open; exec sleep 600", "sh", sim.link()},
                     dir.file("stderr")));
    // Waiting for this line guarantees the device is already open when the doctor looks; without
    // it the run could come first and find the port free.
    ASSERT_EQ(holder.firstLine(), "open");
    const CtlRun run = runCtl({"--json", "doctor", sim.link()});
    EXPECT_EQ(run.exitCode, 3) << run.outText() << run.err;
    const QJsonObject held = checkNamed(run.json(), "held");
    EXPECT_FALSE(held.value("ok").toBool(true));
    const std::string pid = std::to_string(holder.pid());
    EXPECT_NE(says(held).find("is held by PID " + pid + " (sleep 600)"), std::string::npos)
        << says(held);
    EXPECT_EQ(fix(held), "close it first");
    // Empty means the probe is absent from the report, not that it failed. The module's own record
    // below confirms it from the other end of the line.
    EXPECT_TRUE(checkNamed(run.json(), "probe").isEmpty());
    EXPECT_TRUE(sim.received().empty()) << "nothing is sent on a line another program holds";
    holder.stop();
}

// One end of a pseudo-terminal pair that socat makes: socat holds its master side and is the
// line's far end, not a rival; the doctor probes through it to whatever is behind the other end.
struct SocatRow : tkv::test::NamedRow
{
    bool moduleBehind; // the virtual module serves the pair's other end
    int exitCode;
    const char *verdict; // its start
};

class DoctorOnASocatPair
    : public testing::Test
    , public testing::WithParamInterface<SocatRow>
{
};

TEST_P(DoctorOnASocatPair, ProbesThroughItsFarEnd)
{
    tkv::test::ScratchDir dir("tkv40ctl-socat");
    const std::string a = dir.file("A");
    const std::string b = dir.file("B");
    tkv::test::ChildProcess socat;
    if (!socat.start({"socat", "PTY,link=" + a + ",raw,echo=0", "PTY,link=" + b + ",raw,echo=0"},
                     dir.file("socat.err")))
        GTEST_SKIP() << "no socat here";
    // socat makes the two links some time after it starts, so they are polled every 10 ms for up
    // to 20 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((::access(a.c_str(), F_OK) != 0 || ::access(b.c_str(), F_OK) != 0)
           && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop also ends when the deadline passes, so the link is tested once more before anything
    // relies on it.
    ASSERT_EQ(::access(b.c_str(), F_OK), 0) << socat.errorOutput();
    tkv::test::ChildProcess sim;
    if (GetParam().moduleBehind) {
        ASSERT_TRUE(sim.start({TKV40_SIM_PATH, "--device", b, "--seed", "5"}, dir.file("sim.err")));
        // The first output line is awaited so that the module is running before the probe; if none
        // comes, its error output explains why.
        ASSERT_FALSE(sim.firstLine().empty()) << sim.errorOutput();
    }
    const CtlRun run = runCtl({"--json", "doctor", a});
    EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.outText() << run.err;
    const QJsonObject report = run.json();
    EXPECT_NE(says(checkNamed(report, "device"))
                  .find("; a pseudo-terminal of socat, PID " + std::to_string(socat.pid())
                        + ": its far end is whatever that program connects"),
              std::string::npos)
        << run.outText();
    // socat does have the pair open, but on the master side, and that must not be taken for
    // another program holding the port.
    EXPECT_TRUE(checkNamed(report, "held").value("ok").toBool()) << run.outText();
    EXPECT_FALSE(checkNamed(report, "probe").isEmpty()) << run.outText();
    EXPECT_EQ(report.value("verdict").toString().toStdString().rfind(GetParam().verdict, 0), 0u)
        << run.outText();
    // An ordinary get on the same end must agree with the doctor: 4 with nothing behind, 0 with
    // the module.
    EXPECT_EQ(runCtl({"-p", a, "get", "temperature"}).exitCode, GetParam().exitCode);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DoctorOnASocatPair,
    testing::Values(SocatRow {"NothingBehind", false, 4, "silence: no module answers"},
                    SocatRow {"TheModuleBehind", true, 0, "module found: 9600 8N1, station 1"}),
    [](const testing::TestParamInfo<SocatRow> &row) { return std::string(row.param.name); });

// A user outside the device's group: the sentence names the group. Root may open anything, so
// the run drops to an unprivileged user.
TEST(DoctorOnALine, ADeviceThisUserMayNotOpenNamesItsGroup)
{
    tkv::test::PseudoTerminal line;
    ASSERT_TRUE(line.valid());
    const group *dialout = ::getgrnam("dialout");
    if (!dialout)
        GTEST_SKIP() << "no group dialout here";
    // Both the chown below and the change of user in setpriv need root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand the device to another user";
    // With root as owner, dialout as group and mode 0660, everyone else has no access at all.
    ASSERT_EQ(::chown(line.devicePath().c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(::chmod(line.devicePath().c_str(), 0660), 0);
    // Clearing the supplementary groups matters: the run would otherwise keep those of root, and
    // dialout among them would let it open the device.
    const CtlRun run = runCtl({"--json", "doctor", line.devicePath()},
                              {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    EXPECT_EQ(run.exitCode, 3) << run.outText() << run.err;
    const QJsonObject permission = checkNamed(run.json(), "permission");
    EXPECT_FALSE(permission.value("ok").toBool(true));
    EXPECT_EQ(says(permission),
              "nobody may not open " + line.devicePath()
                  + ": it belongs to group dialout (mode 0660), and nobody is not in dialout");
    EXPECT_EQ(fix(permission), "sudo usermod -aG dialout nobody, then log out and log in again");
    EXPECT_EQ(run.json().value("verdict").toString().toStdString().rfind("cannot open", 0), 0u);
}

// Over several ports the lowest code, and 0 as soon as one has a module.
TEST(DoctorOnALine, SeveralPortsGiveTheLowestCode)
{
    SimModule sim(Steady);
    ASSERT_TRUE(sim.started());
    tkv::test::PseudoTerminal silent;
    ASSERT_TRUE(silent.valid());
    // The codes are 4, 0 and 3 in the order given, and the lowest is 0. The missing device after
    // the module still gets its own entry, so finding a module does not end the run early.
    const CtlRun found
        = runCtl({"--json", "doctor", silent.devicePath(), sim.link(), "/dev/ttyUSB-tkv40-none"});
    EXPECT_EQ(found.exitCode, 0) << found.outText() << found.err;
    const QJsonArray ports = found.json().value("ports").toArray();
    ASSERT_EQ(ports.size(), 3);
    EXPECT_EQ(ports[0].toObject().value("exit_code").toInt(), 4);
    EXPECT_EQ(ports[1].toObject().value("exit_code").toInt(), 0);
    EXPECT_EQ(ports[2].toObject().value("exit_code").toInt(), 3);
    // Without a module the codes are 4 and 3, which gives 3. The ports are passed here by
    // repeating -p, not as plain arguments.
    EXPECT_EQ(
        runCtl({"doctor", "-p", silent.devicePath(), "-p", "/dev/ttyUSB-tkv40-none"}).exitCode, 3);
}

} // namespace
