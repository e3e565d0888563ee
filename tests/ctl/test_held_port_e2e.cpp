// A port that another tkv40ctl holds, end to end: get, ports and doctor name the holder by its
// PID and command and say to close it, as root and as an unprivileged user (also one who may
// not see the holder's open files); and a tkv40ctl ended by SIGINT, SIGTERM or SIGHUP leaves
// no lock file behind.

#include "CtlProcess.h"
#include "NamedRow.h"
#include "PseudoTerminal.h"
#include "SerialLockFiles.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <grp.h>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using tkv::test::ChildProcess;
using tkv::test::CtlRun;
using tkv::test::runCtl;
using tkv::test::ScratchDir;

const std::vector<std::string> AsNobody {"setpriv", "--reuid=nobody", "--regid=nogroup",
                                         "--clear-groups"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Qt Serial Port's lock file of device, wherever it is; "" when there is none.
std::string lockFileOf(const std::string &device)
{
    const QString name = SerialLockFiles::fileName(QString::fromStdString(device));
    for (const QString &folder : SerialLockFiles::folders()) {
        const std::string path = (folder + '/' + name).toStdString();
        struct stat st
        {
        };
        if (::lstat(path.c_str(), &st) == 0)
            return path;
    }
    return {};
}

// Waits up to 20 s for pid's lock file of device to appear; "" when it does not.
std::string awaitLockFile(const std::string &device, pid_t pid)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        const std::string path = lockFileOf(device);
        std::ifstream file(path);
        std::string firstLine;
        if (!path.empty() && std::getline(file, firstLine) && firstLine == std::to_string(pid))
            return path;
        if (std::chrono::steady_clock::now() > deadline)
            return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// This test's own configuration and runtime folders, with a port table that names device COM9;
// readable by every user, so that a run as nobody reads the same table.
class OwnFolders
{
public:
    explicit OwnFolders(const std::string &device)
    {
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
            const char *old = std::getenv(name);
            m_old.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        }
        ::mkdir(m_config.file("tkv40").c_str(), 0755);
        std::ofstream(m_config.file("tkv40/ports.conf")) << "9=" << device << "\n";
        ::chmod(m_config.path().c_str(), 0755);
        ::chmod(m_config.file("tkv40/ports.conf").c_str(), 0644);
        ::setenv("XDG_CONFIG_HOME", m_config.path().c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", m_runtime.path().c_str(), 1);
    }
    ~OwnFolders()
    {
        for (const auto &[name, value] : m_old) {
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
    }

private:
    ScratchDir m_config {"tkv40ctl-held-config"};
    ScratchDir m_runtime {"tkv40ctl-held-runtime"};
    std::vector<std::pair<const char *, std::optional<std::string>>> m_old;
};

QJsonObject checkNamed(const QJsonObject &report, const char *name)
{
    for (const QJsonValue &c : report.value("checks").toArray()) {
        if (c.toObject().value("check").toString() == QLatin1String(name))
            return c.toObject();
    }
    return {};
}

QJsonObject portNumbered(const QJsonObject &listing, int com)
{
    for (const QJsonValue &p : listing.value("ports").toArray()) {
        if (p.toObject().value("com").toInt() == com)
            return p.toObject();
    }
    return {};
}

struct HolderRow : tkv::test::NamedRow
{
    bool holderUnprivileged; // the watch runs as nobody
    bool checkerUnprivileged; // get, ports and doctor run as nobody
};

class HeldPort
    : public testing::Test
    , public testing::WithParamInterface<HolderRow>
{
};

TEST_P(HeldPort, IsNamedByItsHolderNotAsAPermissionProblem)
{
    const HolderRow &row = GetParam();
    const bool drops = row.holderUnprivileged || row.checkerUnprivileged;
    if (drops && ::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the programs as nobody";
    tkv::test::PseudoTerminal line;
    ASSERT_TRUE(line.valid());
    const std::string device = line.devicePath();
    if (drops) {
        const passwd *nobody = ::getpwnam("nobody");
        const group *nogroup = ::getgrnam("nogroup");
        ASSERT_TRUE(nobody && nogroup);
        // Nobody's own terminal; or root's, which nobody may open too.
        if (row.holderUnprivileged) {
            ASSERT_EQ(::chown(device.c_str(), nobody->pw_uid, nogroup->gr_gid), 0);
        }
        ASSERT_EQ(::chmod(device.c_str(), row.holderUnprivileged ? 0600 : 0666), 0);
    }
    const OwnFolders folders(device);
    ScratchDir dir("tkv40ctl-holder");
    ChildProcess watch;
    ASSERT_TRUE(watch.start(with(row.holderUnprivileged ? AsNobody : std::vector<std::string> {},
                                 {TKV40CTL_PATH, "-p", device, "--timeout", "100", "watch",
                                  "temperature", "--interval", "100"}),
                            dir.file("stderr")));
    // Its first sample: the port is open.
    ASSERT_FALSE(watch.firstLine(30'000).empty()) << watch.errorOutput();
    const std::vector<std::string> checker
        = row.checkerUnprivileged ? AsNobody : std::vector<std::string> {};
    const std::string heldBy = "held by PID " + std::to_string(watch.pid()) + " (tkv40ctl";

    const CtlRun get = runCtl({"-p", device, "get", "temperature"}, checker);
    EXPECT_EQ(get.exitCode, 3) << get.err;
    EXPECT_NE(get.err.find("cannot open " + device + ": " + heldBy), std::string::npos) << get.err;
    EXPECT_NE(get.err.find("; fix: close it first\n"), std::string::npos) << get.err;
    EXPECT_EQ(get.err.find("permission"), std::string::npos) << get.err;

    const CtlRun ports = runCtl({"--json", "ports"}, checker);
    ASSERT_EQ(ports.exitCode, 0) << ports.err;
    const QJsonObject com9 = portNumbered(ports.json(), 9);
    EXPECT_FALSE(com9.value("available").toBool(true)) << ports.outText();
    EXPECT_EQ(com9.value("problem").toString().toStdString().rfind(heldBy, 0), 0u)
        << ports.outText();
    EXPECT_EQ(com9.value("fix").toString(), "close it first");

    const CtlRun doctor = runCtl({"--json", "doctor", device}, checker);
    EXPECT_EQ(doctor.exitCode, 3) << doctor.outText() << doctor.err;
    const QJsonObject report = doctor.json();
    EXPECT_TRUE(checkNamed(report, "permission").value("ok").toBool()) << doctor.outText();
    const QJsonObject held = checkNamed(report, "held");
    EXPECT_FALSE(held.value("ok").toBool(true));
    EXPECT_NE(held.value("says").toString().toStdString().find(device + " is " + heldBy),
              std::string::npos)
        << doctor.outText();
    EXPECT_EQ(held.value("fix").toString(), "close it first");
    EXPECT_EQ(report.value("verdict").toString().toStdString().rfind(
                  "cannot open " + device + ": " + device + " is " + heldBy, 0),
              0u)
        << doctor.outText();

    EXPECT_EQ(watch.stop(SIGTERM, 20'000), 0) << watch.errorOutput();
}

INSTANTIATE_TEST_SUITE_P(
    Users, HeldPort,
    testing::Values(HolderRow {"ByThisUser", false, false},
                    HolderRow {"ByAnUnprivilegedUser", true, true},
                    // nobody may not read root's open files: the lock file names the holder.
                    HolderRow {"ByRootSeenByAnUnprivilegedUser", false, true}),
    [](const testing::TestParamInfo<HolderRow> &row) { return std::string(row.param.name); });

struct SignalRow : tkv::test::NamedRow
{
    int signal;
};

class WatchEndedBy
    : public testing::Test
    , public testing::WithParamInterface<SignalRow>
{
};

// As Ctrl-C: the summary, exit 0, and the port free for any user afterwards.
TEST_P(WatchEndedBy, TheSignalLeavesNoLockFile)
{
    tkv::test::PseudoTerminal line;
    ASSERT_TRUE(line.valid());
    const std::string device = line.devicePath();
    ASSERT_EQ(::chmod(device.c_str(), 0666), 0);
    ScratchDir dir("tkv40ctl-watch");
    ChildProcess watch;
    ASSERT_TRUE(watch.start({TKV40CTL_PATH, "-p", device, "--timeout", "100", "watch",
                             "temperature", "--interval", "100"},
                            dir.file("stderr")));
    ASSERT_FALSE(watch.firstLine(30'000).empty()) << watch.errorOutput();
    const std::string lock = awaitLockFile(device, watch.pid());
    ASSERT_FALSE(lock.empty()) << "the watch has a lock file while it runs";
    EXPECT_EQ(watch.stop(GetParam().signal, 20'000), 0) << watch.errorOutput();
    std::string summary;
    for (const std::string &text : watch.outputLines())
        summary += text + '\n';
    EXPECT_NE(summary.find("requests:"), std::string::npos) << summary;
    EXPECT_EQ(lockFileOf(device), "") << "left behind: " << lock;
    // A user who may not remove another's lock file opens the port all the same.
    const CtlRun get = runCtl({"-p", device, "--timeout", "100", "get", "temperature"},
                              ::geteuid() == 0 ? AsNobody : std::vector<std::string> {});
    EXPECT_EQ(get.exitCode, 4) << get.err;
}

INSTANTIATE_TEST_SUITE_P(Signals, WatchEndedBy,
                         testing::Values(SignalRow {"Sigint", SIGINT},
                                         SignalRow {"Sigterm", SIGTERM},
                                         SignalRow {"Sighup", SIGHUP}),
                         [](const testing::TestParamInfo<SignalRow> &row) {
                             return std::string(row.param.name);
                         });

// Any other command ends at once, by the signal, as without a handler; its lock file goes too.
TEST(CtlEndedBySignal, AWaitingGetEndsAtOnceAndLeavesNoLockFile)
{
    tkv::test::PseudoTerminal line;
    ASSERT_TRUE(line.valid());
    const std::string device = line.devicePath();
    ScratchDir dir("tkv40ctl-get");
    ChildProcess get;
    ASSERT_TRUE(get.start({TKV40CTL_PATH, "-p", device, "--timeout", "60000", "get", "temperature"},
                          dir.file("stderr")));
    // Its request on the line: the port is open, and the reply is waited for.
    pollfd request {line.master(), POLLIN, 0};
    ASSERT_EQ(::poll(&request, 1, 20'000), 1) << get.errorOutput();
    const std::string lock = awaitLockFile(device, get.pid());
    ASSERT_FALSE(lock.empty()) << get.errorOutput();
    EXPECT_EQ(get.stop(SIGTERM, 20'000), 128 + SIGTERM);
    EXPECT_EQ(lockFileOf(device), "") << "left behind: " << lock;
}

} // namespace
