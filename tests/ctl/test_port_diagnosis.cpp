// The port diagnosis on fixture trees of /dev, /sys, /proc and /etc/group.

#include "NamedRow.h"
#include "PortDiagnosis.h"
#include "SystemTree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace tkv::ctl;
namespace fs = std::filesystem;

// A system with one USB adapter, /dev/ttyUSB0, root:dialout 0660, held by minicom as PID 4242.
class Tree : public tkv::test::SystemTree
{
public:
    // Paths given to write() are absolute inside the fixture, while the std::filesystem calls take
    // the same paths with root() put before them. Everything diagnose() reads is therefore built
    // under root(), never in the host's own /dev, /sys or /proc.
    Tree()
        : SystemTree("tkv40ctl-tree")
    {
        const std::string r = root();
        serialNode();
        fs::create_directories(r + "/dev/serial/by-id");
        // The target is relative to the folder holding the link: two levels up from
        // /dev/serial/by-id is the fixture's /dev.
        fs::create_symlink("../../ttyUSB0", r + "/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0");
        // The adapter's two texts lie at the USB device, two levels above the ttyUSB0 folder that
        // the tty's device link points to. Their trailing newlines must not reach the description,
        // which is manufacturer, a space, then product.
        const std::string usb = "/sys/devices/pci0/usb1/1-1";
        write(usb + "/product", "FT232R USB UART\n");
        write(usb + "/manufacturer", "FTDI\n");
        fs::create_directories(r + usb + "/1-1:1.0/ttyUSB0");
        fs::create_directories(r + "/sys/class/tty/ttyUSB0");
        fs::create_symlink("../../../devices/pci0/usb1/1-1/1-1:1.0/ttyUSB0",
                           r + "/sys/class/tty/ttyUSB0/device");
        fs::create_directories(r + "/proc/4242/fd");
        // The target is the device's name as seen inside the tree, without root() before it, so it
        // matches by its text and does not lead to the fixture's node.
        fs::create_symlink("/dev/ttyUSB0", r + "/proc/4242/fd/3");
        write("/proc/4242/comm", "minicom\n");
        // A second process with an open file that is not the adapter;
        // NamesTheAdapterItsByIdLinkAndItsHolders expects a single holder, so this one must be
        // passed over.
        fs::create_directories(r + "/proc/77/fd");
        fs::create_symlink("/dev/null", r + "/proc/77/fd/0");
    }
};

// Builds an ordinary user: the uid is not 0, so the device's mode applies. groups stands for what
// the running session has, which may differ from what /etc/group lists for name.
Identity user(const char *name, QList<gid_t> groups)
{
    Identity who;
    who.uid = 1000;
    who.gid = 1000;
    who.groups = groups;
    who.userName = name;
    return who;
}

struct DiagnosisRow : tkv::test::NamedRow
{
    const char *userName;
    // Whether the session already carries the device's group. Set apart from userName, because a
    // membership added after the login is in /etc/group but not yet in the session.
    bool inGroupNow;
    // What opening the device is said to have given; no row opens anything.
    OpenResult tried;
    const char *device;
    bool available;
    OpenResult result;
    // Compared as the beginning of the report's problem, while fix has to match in full.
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
        = user(row.userName, row.inGroupNow ? QList<gid_t> {tree.gid()} : QList<gid_t> {});
    const PortReport r = diagnose(tree.files(), who, row.device, row.tried);
    EXPECT_EQ(r.available, row.available);
    EXPECT_EQ(r.result, row.result);
    EXPECT_EQ(r.problem.toStdString().rfind(row.problem, 0), 0u) << r.problem.toStdString();
    EXPECT_EQ(r.fix.toStdString(), row.fix);
}

// NotInTheGroup and InTheGroupSinceTheLogin differ in the user alone: neither session has the
// group, but the fixture's /etc/group lists ann in dialout and not bob. So bob is told to join the
// group and ann to log in again.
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
                      OpenResult::Busy, "in use by PID 4242 (minicom)", "close PID 4242 (minicom)"},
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
    const PortReport r
        = diagnose(tree.files(), user("bob", {tree.gid()}), "/dev/ttyUSB0", OpenResult::Opened);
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
    // The node is root:dialout 0660 and bob has no group, so the reported Failed becomes
    // NoPermission. With uid 0 and the same empty groups the mode does not stand in the way, and
    // Busy stays Busy.
    Tree tree;
    const PortReport r
        = diagnose(tree.files(), user("bob", {}), "/dev/ttyUSB0", OpenResult::Failed);
    EXPECT_EQ(r.result, OpenResult::NoPermission);
    Identity root = user("root", {});
    root.uid = 0;
    EXPECT_EQ(diagnose(tree.files(), root, "/dev/ttyUSB0", OpenResult::Busy).result,
              OpenResult::Busy);
    EXPECT_EQ(groupMembers(tree.files(), "dialout"), QStringList {"ann"});
    // A group id without an entry in /etc/group comes back as its number in text.
    EXPECT_EQ(groupName(tree.files(), 4321), QStringLiteral("4321"));
}

} // namespace
