// The port diagnosis on fixture trees of /dev, /sys, /proc and the lock folders, with accounts
// of the test's own.

#include "NamedRow.h"
#include "PortDiagnosis.h"
#include "SystemTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace tkv::client;
namespace fs = std::filesystem;

// A system with one USB adapter, /dev/ttyUSB0, root:dialout 0660, held by minicom as PID 4242.
class Tree : public tkv::test::SystemTree
{
public:
    Tree()
        : SystemTree("tkv40ctl-tree")
    {
        const std::string r = root();
        serialNode();
        fs::create_directories(r + "/dev/serial/by-id");
        fs::create_symlink("../../ttyUSB0", r + "/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0");
        const std::string usb = "/sys/devices/pci0/usb1/1-1";
        write(usb + "/product", "FT232R USB UART\n");
        write(usb + "/manufacturer", "FTDI\n");
        fs::create_directories(r + usb + "/1-1:1.0/ttyUSB0");
        fs::create_directories(r + "/sys/class/tty/ttyUSB0");
        fs::create_symlink("../../../devices/pci0/usb1/1-1/1-1:1.0/ttyUSB0",
                           r + "/sys/class/tty/ttyUSB0/device");
        fs::create_directories(r + "/proc/4242/fd");
        fs::create_symlink("/dev/ttyUSB0", r + "/proc/4242/fd/3");
        write("/proc/4242/comm", "minicom\n");
        fs::create_directories(r + "/proc/77/fd");
        fs::create_symlink("/dev/null", r + "/proc/77/fd/0");
    }
};

using tkv::test::person;

struct DiagnosisRow : tkv::test::NamedRow
{
    const char *userName;
    bool inGroupNow;
    OpenResult tried;
    const char *device;
    bool available;
    OpenResult result;
    const char *problem;
    const char *fix;
};

class Diagnosis
    : public testing::Test
    , public testing::WithParamInterface<DiagnosisRow>
{
};

TEST_P(Diagnosis, SaysWhyAndTheFix)
{
    const DiagnosisRow &row = GetParam();
    Tree tree;
    const Identity who
        = person(row.userName, row.inGroupNow ? QList<gid_t> {tree.gid()} : QList<gid_t> {});
    const PortReport r = diagnose(tree.files(), tree.accounts(), who, row.device, row.tried);
    EXPECT_EQ(r.available, row.available);
    EXPECT_EQ(r.result, row.result);
    EXPECT_EQ(r.problem.toStdString().rfind(row.problem, 0), 0u) << r.problem.toStdString();
    EXPECT_EQ(r.fix.toStdString(), row.fix);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Diagnosis,
    testing::Values(
        DiagnosisRow {"Available", "bob", true, OpenResult::Opened, "/dev/ttyUSB0", true,
                      OpenResult::Opened, "", ""},
        DiagnosisRow {"NotInTheGroup", "bob", false, OpenResult::NoPermission, "/dev/ttyUSB0",
                      false, OpenResult::NoPermission, "permission denied: owned by root:dialout",
                      "sudo usermod -aG dialout $USER, then log in again"},
        DiagnosisRow {"InTheGroupSinceTheLogin", "ann", false, OpenResult::NoPermission,
                      "/dev/ttyUSB0", false, OpenResult::NoPermission, "permission denied",
                      "log in again: you are in group dialout, this session is not yet"},
        DiagnosisRow {"HeldByAnotherProgram", "bob", true, OpenResult::Busy, "/dev/ttyUSB0", false,
                      OpenResult::Busy, "held by PID 4242 (minicom)", "close it first"},
        // Qt Serial Port calls a lock file it cannot take a permission error; a user who may
        // open the device is refused it because another program holds it.
        DiagnosisRow {"RefusedToRootIsHeld", "root", false, OpenResult::NoPermission,
                      "/dev/ttyUSB0", false, OpenResult::Busy, "held by PID 4242 (minicom)",
                      "close it first"},
        DiagnosisRow {"RefusedToAGroupMemberIsHeld", "ann", true, OpenResult::NoPermission,
                      "/dev/ttyUSB0", false, OpenResult::Busy, "held by PID 4242 (minicom)",
                      "close it first"},
        DiagnosisRow {"Missing", "bob", true, OpenResult::Missing, "/dev/ttyUSB1", false,
                      OpenResult::Missing, "missing: /dev/ttyUSB1 does not exist",
                      "plug the adapter in, or check the path and the port table"},
        // The fixture's node is a plain file: it exists and may be opened, but has no line.
        DiagnosisRow {"NotASerialPort", "ann", true, OpenResult::Failed, "/dev/ttyUSB0", false,
                      OpenResult::Failed, "/dev/ttyUSB0 is not a serial port",
                      "name the adapter's device (/dev/ttyUSB0, /dev/ttyACM0, a /dev/serial/by-id "
                      "link) or its COM number; tkv40ctl ports lists them"}),
    [](const testing::TestParamInfo<DiagnosisRow> &row) { return std::string(row.param.name); });

TEST(DiagnosisFacts, NamesTheAdapterItsByIdLinkAndItsHolders)
{
    Tree tree;
    const PortReport r = diagnose(tree.files(), tree.accounts(), person("bob", {tree.gid()}),
                                  "/dev/ttyUSB0", OpenResult::Opened);
    EXPECT_EQ(r.byId, QStringList {"usb-FTDI_FT232R_A1-if00-port0"});
    EXPECT_EQ(r.description, QStringLiteral("FTDI FT232R USB UART"));
    EXPECT_EQ(r.group, QStringLiteral("dialout"));
    ASSERT_EQ(r.holders.size(), 1);
    EXPECT_EQ(r.holders[0].pid, 4242);
    EXPECT_EQ(r.holders[0].command, QStringLiteral("minicom"));
}

// The system's facts alone tell a permission problem, also when the open said something else.
TEST(DiagnosisFacts, ModeAndGroupsDecideAccess)
{
    Tree tree;
    const PortReport r = diagnose(tree.files(), tree.accounts(), person("bob", {}), "/dev/ttyUSB0",
                                  OpenResult::Failed);
    EXPECT_EQ(r.result, OpenResult::NoPermission);
    EXPECT_EQ(diagnose(tree.files(), tree.accounts(), person("root", {}), "/dev/ttyUSB0",
                       OpenResult::Busy)
                  .result,
              OpenResult::Busy);
}

} // namespace

// A system with a pseudo-terminal /dev/pts/3 and the processes a test puts there.
class ProcTree : public tkv::test::SystemTree
{
public:
    ProcTree()
        : SystemTree("tkv40ctl-procs")
    {
        node("/dev/pts/3");
        node("/dev/ttyUSB0");
        std::filesystem::create_directories(root() + "/proc/self");
    }
    // Process pid named comm, with its arguments ("" for none, as a kernel thread) and its open
    // files: descriptor number, target and what its fdinfo adds.
    struct Fd
    {
        int number;
        std::string target;
        std::string info; // "tty-index:\t3\n", "lock:\t1: FLOCK ...\n"
    };
    void process(int pid, const std::string &comm, const std::string &arguments,
                 const std::vector<Fd> &fds)
    {
        const std::string dir = "/proc/" + std::to_string(pid);
        write(dir + "/comm", comm + "\n");
        std::string nul = arguments;
        std::replace(nul.begin(), nul.end(), ' ', '\0');
        write(dir + "/cmdline", arguments.empty() ? "" : nul + '\0');
        std::filesystem::create_directories(root() + dir + "/fd");
        for (const Fd &fd : fds) {
            link(dir + "/fd/" + std::to_string(fd.number), fd.target);
            write(dir + "/fdinfo/" + std::to_string(fd.number),
                  "pos:\t0\nflags:\t02\nmnt_id:\t34\n" + fd.info);
        }
    }
    // As another user's process looks to an unprivileged one: its command, not its files.
    void hiddenFiles(int pid, const std::string &comm, const std::string &arguments)
    {
        process(pid, comm, arguments, {});
        std::filesystem::remove(root() + "/proc/" + std::to_string(pid) + "/fd");
    }
    void lockFile(const std::string &name, const std::string &text)
    {
        write("/var/lock/" + name, text);
    }
};

const char *const Locked = "lock:\t1: FLOCK  ADVISORY  WRITE 400 00:1e:3 0 EOF\n";

QList<int> pidsOf(const QList<Holder> &holders)
{
    QList<int> pids;
    for (const Holder &h : holders)
        pids << h.pid;
    return pids;
}

// Who holds /dev/pts/3 among the processes of a row.
struct UsersRow : tkv::test::NamedRow
{
    std::vector<ProcTree::Fd> fds; // of PID 400
    QList<int> holders;
    QList<int> farEnds;
};

class PseudoTerminalUsers
    : public testing::Test
    , public testing::WithParamInterface<UsersRow>
{
};

TEST_P(PseudoTerminalUsers, TheMasterSideIsTheFarEndNotAHolder)
{
    ProcTree tree;
    tree.process(400, "socat", "socat PTY,link=A PTY,link=B", GetParam().fds);
    // Beside it in every row: a process of another terminal, and one with nothing open.
    tree.process(500, "bash", "bash", {{0, "/dev/pts/7", ""}, {3, "/dev/ptmx", "tty-index:\t7\n"}});
    tree.process(501, "gone", "gone", {});
    const DeviceUsers users = deviceUsers(tree.files(), "/tmp/A", "/dev/pts/3", 1);
    EXPECT_EQ(pidsOf(users.holders), GetParam().holders);
    EXPECT_EQ(pidsOf(users.farEnds), GetParam().farEnds);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PseudoTerminalUsers,
    testing::Values(
        // socat holds the master and the slave of each end of its pair.
        UsersRow {
            "SocatPair", {{5, "/dev/ptmx", "tty-index:\t3\n"}, {6, "/dev/pts/3", ""}}, {}, {400}},
        UsersRow {"MasterAlone", {{5, "/dev/ptmx", "tty-index:\t3\n"}}, {}, {400}},
        UsersRow {"MasterThroughTheDevptsNode",
                  {{5, "/dev/pts/ptmx", "tty-index:\t3\n"}, {6, "/dev/pts/3", ""}},
                  {},
                  {400}},
        // The terminal without its master: a rival for the replies.
        UsersRow {"SlaveAlone", {{6, "/dev/pts/3", ""}}, {400}, {}},
        UsersRow {"SlaveByTheNameGiven", {{6, "/tmp/A", ""}}, {400}, {}},
        UsersRow {"MasterOfAnotherTerminal",
                  {{5, "/dev/ptmx", "tty-index:\t4\n"}, {6, "/dev/pts/3", ""}},
                  {400},
                  {}},
        // A lock on the terminal is a claim to it, whoever holds the master.
        UsersRow {"MasterAndALockedSlave",
                  {{5, "/dev/ptmx", "tty-index:\t3\n"}, {6, "/dev/pts/3", Locked}},
                  {400},
                  {400}}),
    [](const testing::TestParamInfo<UsersRow> &row) { return std::string(row.param.name); });

TEST(PseudoTerminalUsers, ThisProcessAndAnUnreadableOneAreLeftOut)
{
    ProcTree tree;
    tree.process(400, "tkv40ctl", "tkv40ctl doctor", {{6, "/dev/pts/3", ""}});
    tree.hiddenFiles(600, "minicom", "minicom");
    const DeviceUsers users = deviceUsers(tree.files(), "/dev/pts/3", "/dev/pts/3", 400);
    EXPECT_TRUE(users.holders.isEmpty());
    EXPECT_TRUE(users.farEnds.isEmpty());
}

// How a holder is named, from its command line or, without one, its command.
struct CommandRow : tkv::test::NamedRow
{
    const char *comm;
    const char *arguments;
    const char *text;
};

class HolderNames
    : public testing::Test
    , public testing::WithParamInterface<CommandRow>
{
};

TEST_P(HolderNames, ShowTheProgramAndItsArguments)
{
    ProcTree tree;
    tree.process(4711, GetParam().comm, GetParam().arguments, {});
    const std::optional<Holder> h = process(tree.files(), 4711);
    ASSERT_TRUE(h);
    EXPECT_EQ(holderText(*h).toStdString(), GetParam().text);
    EXPECT_FALSE(process(tree.files(), 4712));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HolderNames,
    testing::Values(CommandRow {"ByItsFileName", "tkv40ctl", "/usr/bin/tkv40ctl -p COM1 watch",
                                "PID 4711 (tkv40ctl -p COM1 watch)"},
                    CommandRow {"WithoutArguments", "kworker/0:1", "", "PID 4711 (kworker/0:1)"},
                    CommandRow {"CutAtAWord", "tkv40ctl",
                                "tkv40ctl -p /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00 "
                                "watch temperature",
                                "PID 4711 (tkv40ctl -p ...)"}),
    [](const testing::TestParamInfo<CommandRow> &row) { return std::string(row.param.name); });

// A refused open that no process in /proc explains: Qt Serial Port's lock file names the
// holder, or shows that its process has ended.
struct LockRow : tkv::test::NamedRow
{
    std::string lockText; // of /var/lock/LCK..ttyUSB0; none when empty
    bool hiddenHolder; // PID 5150 runs, its files unreadable
    const char *problem;
    const char *fix;
};

class HeldByALockFile
    : public testing::Test
    , public testing::WithParamInterface<LockRow>
{
};

TEST_P(HeldByALockFile, NamesItsProcessOrTheFileLeftBehind)
{
    ProcTree tree;
    if (GetParam().hiddenHolder)
        tree.hiddenFiles(5150, "tkv40ctl", "tkv40ctl -p COM1 watch temperature");
    if (!GetParam().lockText.empty())
        tree.lockFile("LCK..ttyUSB0", GetParam().lockText);
    const PortReport r = diagnose(tree.files(), tree.accounts(), person("ann", {tree.gid()}),
                                  "/dev/ttyUSB0", OpenResult::Busy);
    EXPECT_EQ(r.result, OpenResult::Busy);
    EXPECT_EQ(r.problem.toStdString(), GetParam().problem);
    EXPECT_EQ(r.fix.toStdString(), GetParam().fix);
}

// 4194400 lies above the highest pid_max the kernel allows: no process ever has it.
INSTANTIATE_TEST_SUITE_P(
    Rows, HeldByALockFile,
    testing::Values(
        LockRow {"OfAnotherUsersProcess", "5150\ntkv40ctl\nhost\n", true,
                 "held by PID 5150 (tkv40ctl -p COM1 watch temperature)", "close it first"},
        LockRow {"LeftByAnEndedProcess", "4194400\ntkv40ctl\nhost\n", false,
                 "held by the lock file /var/lock/LCK..ttyUSB0, which PID 4194400 (tkv40ctl) "
                 "left when it ended",
                 "remove it: sudo rm /var/lock/LCK..ttyUSB0"},
        LockRow {"NotALockFile", "garbage\n", false,
                 "held by another program, whose process this user cannot see",
                 "close it first; 'sudo fuser -v /dev/ttyUSB0' names it"},
        LockRow {"NoLockFile", "", true,
                 "held by another program, whose process this user cannot see",
                 "close it first; 'sudo fuser -v /dev/ttyUSB0' names it"}),
    [](const testing::TestParamInfo<LockRow> &row) { return std::string(row.param.name); });

TEST(HeldByALockFile, AFifoInTheLockFolderIsPassedOverWithoutWaiting)
{
    ProcTree tree;
    const std::string fifo = tree.files().at("/var/lock/LCK..ttyUSB0").toStdString();
    std::filesystem::create_directories(std::filesystem::path(fifo).parent_path());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    const PortReport r = diagnose(tree.files(), tree.accounts(), person("ann", {tree.gid()}),
                                  "/dev/ttyUSB0", OpenResult::Busy);
    EXPECT_EQ(r.problem,
              QStringLiteral("held by another program, whose process this user "
                             "cannot see"));
}

// The group lookup: a member by the account databases whose session predates it, and one who
// is not; the machine's own groups play no part.
TEST(DiagnosisAccounts, GroupStandingComesFromTheAccountLookup)
{
    ProcTree tree;
    tkv::test::FixtureAccounts ldap;
    ldap.users = {{::geteuid(), "root"}};
    ldap.groups = {{tree.gid(), "serial-users"}};
    ldap.memberships = {{"carol", {54000, tree.gid()}}};
    const PortReport member = diagnose(tree.files(), ldap, person("carol", {}), "/dev/ttyUSB0",
                                       OpenResult::NoPermission);
    EXPECT_EQ(member.result, OpenResult::NoPermission);
    EXPECT_EQ(member.group, QStringLiteral("serial-users"));
    EXPECT_EQ(member.problem,
              QStringLiteral("permission denied: owned by root:serial-users, "
                             "mode 0660"));
    EXPECT_EQ(
        member.fix,
        QStringLiteral("log in again: you are in group serial-users, this session is not yet"));
    const PortReport outsider = diagnose(tree.files(), ldap, person("dave", {}), "/dev/ttyUSB0",
                                         OpenResult::NoPermission);
    EXPECT_EQ(outsider.fix,
              QStringLiteral("sudo usermod -aG serial-users $USER, then log in again"));
}

// The system's own lookup on what every system has: root, and names it has not.
TEST(DiagnosisAccounts, TheSystemLookupKnowsRootAndNumbersTheUnknown)
{
    const SystemAccounts system;
    EXPECT_EQ(system.userName(0), QStringLiteral("root"));
    EXPECT_EQ(system.groupName(0), QStringLiteral("root"));
    EXPECT_EQ(system.groupName(4000000123u), QStringLiteral("4000000123"));
    EXPECT_TRUE(system.groupsOf(QStringLiteral("root")).contains(0));
    EXPECT_TRUE(system.groupsOf(QStringLiteral("tkv40-no-such-user")).isEmpty());
}
