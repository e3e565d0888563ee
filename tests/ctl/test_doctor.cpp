// The doctor's reading of /dev, /sys, /proc, /run/udev and the kernel log on fixture trees with
// accounts of their own, its sentences from those facts, and its report and exit code from a
// line tester that a test plays.

#include "Doctor.h"
#include "NamedRow.h"
#include "SystemTree.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace tkv::ctl;
namespace fs = std::filesystem;

// Checks how the doctor turns a system's files into facts, facts into named checks, and checks
// with a line test into a verdict and an exit code. Tree builds a small file system from the
// switches in System, so the readers can run without an adapter. gatherFacts() collects what it
// holds together with a user and an open's outcome that the test supplies; systemChecks() makes
// sentences and fixes of it and says whether the port is blocked. doctorReport() adds the echo and
// probe checks through a LineTester, unless the port is blocked. Other tests fill PortFacts by
// hand to reach combinations directly.
const char *const KernelLog
    = "6,300,1000,-;usbcore: registered new interface driver usbserial_generic\n"
      "6,301,1001,-;usbserial: USB Serial support registered for FTDI USB Serial Device\n"
      "6,310,2000,-;ftdi_sio 1-1:1.0: FTDI USB Serial Device converter detected\n"
      " SUBSYSTEM=usb\n"
      " DEVICE=c189:1\n"
      "6,311,2001,-;usb 1-1: FTDI USB Serial Device converter now attached to ttyUSB0\n"
      "6,312,2500,-;e1000e 0000:00:19.0 eth0: NIC Link is Up\n"
      "6,320,9000,-;ftdi_sio ttyUSB0: FTDI USB Serial Device converter now disconnected from "
      "ttyUSB0\n";

// What a fixture system holds.
struct System
{
    bool node = true; // /dev/ttyUSB0 is there
    // Written to the adapter's product file. The text decides whether it counts as an RS-485
    // adapter: USB-RS485 Cable does, FT232R USB UART does not.
    std::string product = "FT232R USB UART";
    // At 16 the latency check fails and offers a fix; at 1 it passes.
    int latencyMs = 16;
    bool modemManager = false;
    bool mmTag = false; // udev's ID_MM_DEVICE_IGNORE on the node
    bool holder = false; // minicom (PID 4242) has it open
    bool socatPair = false; // /dev/pts/3, one end of a pair that socat (PID 300) makes
    std::string kernelLog; // /dev/kmsg; none when empty
    // Matters only when node is false, because a system with the adapter gets this folder anyway.
    bool serialDriverLoaded = false; // /sys/bus/usb-serial/drivers/ftdi_sio
};

// A system with an FTDI adapter at /dev/ttyUSB0, root:dialout 0660, and ann in dialout.
class Tree : public tkv::test::SystemTree
{
public:
    // Builds the tree in two parts. The process list, the kernel log, the driver folder and the
    // socat pair come first and do not need the adapter. The adapter with what surrounds it
    // follows only if node is true, so product, latencyMs, modemManager, mmTag and holder have no
    // effect without it.
    explicit Tree(const System &s = {})
        : SystemTree("tkv40ctl-doctor")
    {
        const std::string r = root();
        fs::create_directories(r + "/dev");
        fs::create_directories(r + "/proc/1");
        write("/proc/1/comm", "init\n");
        // An empty text creates no file at all, which stands for a log that cannot be read. That
        // is a different case from a readable log without a word on USB serial adapters.
        if (!s.kernelLog.empty())
            write("/dev/kmsg", s.kernelLog);
        if (s.serialDriverLoaded)
            fs::create_directories(r + "/sys/bus/usb-serial/drivers/ftdi_sio");
        // Descriptor 5 is the master side, and its tty-index of 3 is what ties it to /dev/pts/3.
        // Descriptor 6 is the same process having the other side open, so the tests can show that
        // this does not count as another program holding the port.
        if (s.socatPair) {
            node("/dev/pts/3");
            write("/proc/300/comm", "socat\n");
            link("/proc/300/fd/5", "/dev/ptmx");
            write("/proc/300/fdinfo/5", "pos:\t0\nflags:\t02100002\ntty-index:\t3\n");
            link("/proc/300/fd/6", "/dev/pts/3");
            write("/proc/300/fdinfo/6", "pos:\t0\nflags:\t02\n");
        }
        if (!s.node)
            return;
        serialNode();
        const std::string usb = "/sys/devices/pci0/usb1/1-1";
        write(usb + "/idVendor", "0403\n");
        write(usb + "/idProduct", "6001\n");
        write(usb + "/manufacturer", "FTDI\n");
        write(usb + "/product", s.product + "\n");
        // The tty lies two levels below the USB device, under the interface 1-1:1.0, so a reader
        // has to climb from the port to find idVendor and its neighbours.
        const std::string port = usb + "/1-1:1.0/ttyUSB0";
        fs::create_directories(r + "/sys/bus/usb-serial/drivers/ftdi_sio");
        fs::create_directories(r + port);
        // Relative, as in a real /sys, so the link stays inside the fixture: six steps up from the
        // port folder lead to the tree's own sys folder. An absolute target would point into the
        // machine's /sys.
        fs::create_symlink("../../../../../../bus/usb-serial/drivers/ftdi_sio",
                           r + port + "/driver");
        fs::create_directories(r + "/sys/class/tty/ttyUSB0");
        fs::create_symlink("../../../devices/pci0/usb1/1-1/1-1:1.0/ttyUSB0",
                           r + "/sys/class/tty/ttyUSB0/device");
        // The device number is the key to the udev entry: 188:0 here belongs to the file c188:0
        // below, so the two have to be changed together.
        write("/sys/class/tty/ttyUSB0/dev", "188:0\n");
        fs::create_directories(r + "/sys/bus/usb-serial/devices");
        fs::create_symlink("../../../devices/pci0/usb1/1-1/1-1:1.0/ttyUSB0",
                           r + "/sys/bus/usb-serial/devices/ttyUSB0");
        // Written once in the port folder and also reached through the link under
        // /sys/bus/usb-serial/devices, the path the doctor reports.
        write(port + "/latency_timer", std::to_string(s.latencyMs) + "\n");
        // Only the lines that start with E: hold properties. The I: and G: lines are there so that
        // a reader which does not filter them out fails.
        write("/run/udev/data/c188:0",
              std::string("I:1234\nE:ID_VENDOR=FTDI\n")
                  + (s.mmTag ? "E:ID_MM_DEVICE_IGNORE=1\n" : "") + "G:systemd\n");
        if (s.modemManager)
            write("/proc/900/comm", "ModemManager\n");
        if (s.holder) {
            fs::create_directories(r + "/proc/4242/fd");
            // The link's target is the path as a process would show it, without the fixture's root
            // in front.
            fs::create_symlink("/dev/ttyUSB0", r + "/proc/4242/fd/3");
            write("/proc/4242/comm", "minicom\n");
        }
    }
};

// Starts from the defaults and lets the caller change single fields, so a test or row names only
// what is different about its system.
System sys(const std::function<void(System &)> &change)
{
    System s;
    change(s);
    return s;
}

using tkv::test::person;

TEST(DoctorFacts, ReadTheUsbAdapterAboveItsTty)
{
    const Tree tree(sys([](System &s) { s.product = "USB-RS485 Cable"; }));
    const auto a = usbAdapter(tree.files(), "/dev/ttyUSB0");
    // The checks below dereference the result, so an adapter that was not found has to end the
    // test here.
    ASSERT_TRUE(a);
    EXPECT_EQ(a->driver, QStringLiteral("ftdi_sio"));
    EXPECT_EQ(a->vendorId, QStringLiteral("0403"));
    EXPECT_EQ(a->productId, QStringLiteral("6001"));
    EXPECT_EQ(a->manufacturer, QStringLiteral("FTDI"));
    EXPECT_EQ(a->latencyTimerMs, 16);
    // The short path by the bus is expected, not the long one through the PCI and USB folders,
    // since the suggested command for the latency timer contains it.
    EXPECT_EQ(a->latencyTimerPath,
              QStringLiteral("/sys/bus/usb-serial/devices/ttyUSB0/latency_timer"));
    EXPECT_TRUE(isRs485Adapter(*a));
    // The same tree with the default product name, so the different answer can only come from that
    // name.
    EXPECT_FALSE(isRs485Adapter(*usbAdapter(Tree().files(), "/dev/ttyUSB0")));
    // No USB device above it: a built-in port or a pseudo-terminal.
    EXPECT_FALSE(usbAdapter(tree.files(), "/dev/ttyS0"));
    EXPECT_FALSE(usbAdapter(tree.files(), "/dev/pts/3"));
}

TEST(DoctorFacts, TheKernelLogsWordOnUsbSerialAdapters)
{
    // The temporary tree lives until the end of this whole statement, so its files are still there
    // while kernelWord() reads them.
    const KernelWord log = kernelWord(Tree(sys([](System &s) {
                                          s.node = false;
                                          s.kernelLog = KernelLog;
                                      })).files());
    EXPECT_TRUE(log.logReadable);
    // Four messages remain, in their order and without the numbers before the semicolon. The
    // usbcore line, the network card's line and the two indented continuation lines are left out.
    EXPECT_EQ(log.lines,
              QStringList({"usbserial: USB Serial support registered for FTDI USB Serial Device",
                           "ftdi_sio 1-1:1.0: FTDI USB Serial Device converter detected",
                           "usb 1-1: FTDI USB Serial Device converter now attached to ttyUSB0",
                           "ftdi_sio ttyUSB0: FTDI USB Serial Device converter now disconnected "
                           "from ttyUSB0"}));
    // Named once although two messages start with it; usbserial and usb also begin messages but
    // are not listed as drivers.
    EXPECT_EQ(log.drivers, QStringList {"ftdi_sio"});
    // Without a readable log, the drivers /sys lists.
    const KernelWord fromSys = kernelWord(Tree(sys([](System &s) {
                                              s.node = false;
                                              s.serialDriverLoaded = true;
                                          })).files());
    EXPECT_FALSE(fromSys.logReadable);
    EXPECT_TRUE(fromSys.lines.isEmpty());
    EXPECT_EQ(fromSys.drivers, QStringList {"ftdi_sio"});
    // With neither a log nor a driver folder the list is empty, not an error.
    EXPECT_TRUE(kernelWord(Tree(sys([](System &s) { s.node = false; })).files()).drivers.isEmpty());
}

TEST(DoctorFacts, AModemManagerAndTheUdevTagThatKeepsItAway)
{
    const Tree tree(sys([](System &s) {
        s.modemManager = true;
        s.mmTag = true;
    }));
    const QList<Holder> mm = modemManagers(tree.files());
    ASSERT_EQ(mm.size(), 1);
    EXPECT_EQ(mm[0].pid, 900);
    const QStringList udev = udevProperties(tree.files(), "/dev/ttyUSB0");
    // The E: prefix is removed and the order of the file is kept.
    EXPECT_EQ(udev, QStringList({"ID_VENDOR=FTDI", "ID_MM_DEVICE_IGNORE=1"}));
    EXPECT_TRUE(modemManagerIgnores(udev));
    // The same adapter without the tag, so the answer above rests on the tag and not on the
    // adapter.
    EXPECT_FALSE(modemManagerIgnores(udevProperties(Tree().files(), "/dev/ttyUSB0")));
    EXPECT_TRUE(modemManagers(Tree().files()).isEmpty());
    EXPECT_EQ(usbSerialNodes(tree.files()), QStringList {"/dev/ttyUSB0"});
}

// One check of the system's part, on a fixture system, for a user and an open's outcome.
struct CheckRow : tkv::test::NamedRow
{
    System system;
    const char *device;
    const char *userName;
    bool inGroupNow; // dialout among the session's groups
    // Supplied by the row and not tried on the fixture, so refusals and busy ports can be tested
    // without real devices or rights.
    OpenResult tried;
    const char *check;
    bool ok;
    const char *says; // a part of the sentence
    const char *fix; // a part of the fix; "" for none
    // Expected for the system as a whole, not for the one check the row looks at.
    bool blocked;
};

class SystemCheck
    : public testing::Test
    , public testing::WithParamInterface<CheckRow>
{
};

// Gives a pointer into the caller's list, so that list has to outlive it and stay unchanged; a
// temporary list would leave it dangling. The result is null when no check has the name.
const Check *findCheck(const QList<Check> &checks, const char *name)
{
    for (const Check &c : checks) {
        if (c.check == QLatin1String(name))
            return &c;
    }
    return nullptr;
}

TEST_P(SystemCheck, SaysWhatItFoundAndTheFix)
{
    const CheckRow &row = GetParam();
    const Tree tree(row.system);
    // Membership in this session is played by giving the person the tree's own group ID. The
    // account files are read separately, which is how ann can be in dialout and yet not in this
    // session.
    const Identity who
        = person(row.userName, row.inGroupNow ? QList<gid_t> {tree.gid()} : QList<gid_t> {});
    const PortFacts facts = gatherFacts(tree.files(), tree.accounts(), who, row.device, row.tried);
    bool blocked = false;
    const QList<Check> checks = systemChecks(facts, blocked);
    EXPECT_EQ(blocked, row.blocked);
    const Check *c = findCheck(checks, row.check);
    // A check may be absent, for example after a missing device, so the pointer is tested before
    // it is used.
    ASSERT_TRUE(c) << row.check;
    EXPECT_EQ(c->ok, row.ok);
    EXPECT_TRUE(c->says.contains(QString::fromUtf8(row.says))) << c->says.toStdString();
    // Emptiness has its own branch because contains("") is true for any text: a row that expects
    // no fix would otherwise pass with one.
    if (*row.fix)
        EXPECT_TRUE(c->fix.contains(QString::fromUtf8(row.fix))) << c->fix.toStdString();
    else
        EXPECT_TRUE(c->fix.isEmpty()) << c->fix.toStdString();
}

// Failed device, permission and held checks block the port in these rows, while a failed
// modem-manager or latency check is only advice and leaves blocked false. Some systems appear
// twice to look at two sides of one result. The pair for root has the same refused open: its
// permission check passes and its held check fails.
INSTANTIATE_TEST_SUITE_P(
    Rows, SystemCheck,
    testing::Values(
        CheckRow {"NotPluggedIn", sys([](System &s) {
                      // The unrelated network line matters: it makes the log readable but silent
                      // on adapters. With an empty text there would be no log, and the sentence
                      // would have to rest on the drivers that /sys lists.
                      s.node = false;
                      s.kernelLog = "6,1,1,-;eth0: Link is Up\n";
                  }),
                  "/dev/ttyUSB0", "ann", true, OpenResult::Missing, "device", false,
                  "/dev/ttyUSB0 does not exist, there is no /dev/ttyUSB* or /dev/ttyACM*, and the "
                  "kernel log names no USB serial driver: the adapter is not plugged in",
                  "plug the adapter in", true},
        CheckRow {
            "PulledOut", sys([](System &s) {
                s.node = false;
                s.kernelLog = KernelLog;
            }),
            "/dev/ttyUSB0", "ann", true, OpenResult::Missing, "device", false,
            "the kernel log's last word on USB serial adapters is: ftdi_sio ttyUSB0: FTDI USB "
            "Serial Device converter now disconnected from ttyUSB0",
            "plug the adapter in again", true},
        CheckRow {"NoLogButADriver", sys([](System &s) {
                      // No log is given, so the sentence has to come from the driver folder and
                      // has to say that the log could not be read.
                      s.node = false;
                      s.serialDriverLoaded = true;
                  }),
                  "/dev/ttyUSB0", "ann", true, OpenResult::Missing, "device", false,
                  "the loaded USB serial drivers (ftdi_sio) have no adapter (the kernel log is not "
                  "readable here)",
                  "plug the adapter in", true},
        CheckRow {"AnotherAdapterThere",
                  {},
                  "/dev/ttyUSB3",
                  "ann",
                  true,
                  OpenResult::Missing,
                  "device",
                  false,
                  "/dev/ttyUSB3 does not exist, but /dev/ttyUSB0 does",
                  "tkv40ctl ports",
                  true},
        CheckRow {"Exists",
                  {},
                  "/dev/ttyUSB0",
                  "ann",
                  true,
                  OpenResult::Opened,
                  "device",
                  true,
                  "/dev/ttyUSB0 exists",
                  "",
                  false},
        CheckRow {"NotInTheGroup",
                  {},
                  "/dev/ttyUSB0",
                  "bob",
                  false,
                  OpenResult::NoPermission,
                  "permission",
                  false,
                  "bob may not open /dev/ttyUSB0: it belongs to group dialout (mode 0660), and bob "
                  "is not in dialout",
                  "sudo usermod -aG dialout bob, then log out and log in again",
                  true},
        CheckRow {
            "InTheGroupButNotInThisSession",
            {},
            "/dev/ttyUSB0",
            "ann",
            false,
            OpenResult::NoPermission,
            "permission",
            false,
            "ann may not open /dev/ttyUSB0 yet: ann is in group dialout, but not in this login "
            "session",
            "log out and log in again",
            true},
        // The system's facts alone tell, whatever the open said.
        CheckRow {"InTheGroupAndTheSession",
                  {},
                  "/dev/ttyUSB0",
                  "ann",
                  true,
                  OpenResult::Opened,
                  "permission",
                  true,
                  "ann may read and write /dev/ttyUSB0",
                  "",
                  false},
        CheckRow {"RefusedOpenOfAnOutsider",
                  {},
                  "/dev/ttyUSB0",
                  "bob",
                  false,
                  OpenResult::Failed,
                  "permission",
                  false,
                  "bob is not in dialout",
                  "usermod",
                  true},
        CheckRow {"HeldByMinicom", sys([](System &s) { s.holder = true; }), "/dev/ttyUSB0", "ann",
                  true, OpenResult::Busy, "held", false,
                  "/dev/ttyUSB0 is held by PID 4242 (minicom)", "close it first", true},
        // Without a lock the open succeeds, but the other program still takes the replies.
        CheckRow {"HeldWithoutALock", sys([](System &s) { s.holder = true; }), "/dev/ttyUSB0",
                  "ann", true, OpenResult::Opened, "held", false, "PID 4242 (minicom)",
                  "close it first", true},
        // Qt Serial Port's refusal of a port it cannot lock reads as a permission error: root
        // may open every device, so another program holds it.
        CheckRow {"RefusedToRootIsNoPermissionProblem", sys([](System &s) { s.holder = true; }),
                  "/dev/ttyUSB0", "root", false, OpenResult::NoPermission, "permission", true,
                  "root may open every device", "", true},
        CheckRow {"RefusedToRootIsHeld", sys([](System &s) { s.holder = true; }), "/dev/ttyUSB0",
                  "root", false, OpenResult::NoPermission, "held", false,
                  "/dev/ttyUSB0 is held by PID 4242 (minicom)", "close it first", true},
        CheckRow {"HeldByAnUnseenProcess",
                  {},
                  "/dev/ttyUSB0",
                  "ann",
                  true,
                  OpenResult::Busy,
                  "held",
                  false,
                  "held by another program, whose process this user cannot see",
                  "sudo fuser -v /dev/ttyUSB0",
                  true},
        CheckRow {"NotHeld",
                  {},
                  "/dev/ttyUSB0",
                  "ann",
                  true,
                  OpenResult::Opened,
                  "held",
                  true,
                  "no other program has /dev/ttyUSB0 open",
                  "",
                  false},
        CheckRow {"ModemManagerProbes", sys([](System &s) { s.modemManager = true; }),
                  "/dev/ttyUSB0", "ann", true, OpenResult::Opened, "modem-manager", false,
                  "ModemManager (PID 900) probes new serial devices and nothing tells it to leave "
                  "/dev/ttyUSB0 alone",
                  "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6001\", "
                  "ENV{ID_MM_DEVICE_IGNORE}=\"1\"",
                  false},
        CheckRow {"ModemManagerKeptAway", sys([](System &s) {
                      // The modem manager does run here; the check passes because of the tag
                      // alone.
                      s.modemManager = true;
                      s.mmTag = true;
                  }),
                  "/dev/ttyUSB0", "ann", true, OpenResult::Opened, "modem-manager", true,
                  "udev tags /dev/ttyUSB0 ID_MM_DEVICE_IGNORE", "", false},
        CheckRow {"NoModemManager",
                  {},
                  "/dev/ttyUSB0",
                  "ann",
                  true,
                  OpenResult::Opened,
                  "modem-manager",
                  true,
                  "no modem manager runs",
                  "",
                  false},
        CheckRow {"UsbAdapter",
                  {},
                  "/dev/ttyUSB0",
                  "ann",
                  true,
                  OpenResult::Opened,
                  "adapter",
                  true,
                  "FTDI FT232R USB UART (0403:6001), driver ftdi_sio",
                  "",
                  false},
        CheckRow {"Rs485AdapterMayEcho", sys([](System &s) { s.product = "USB-RS485 Cable"; }),
                  "/dev/ttyUSB0", "ann", true, OpenResult::Opened, "adapter", true,
                  "an RS-485 adapter, half-duplex: some hand each request back", "", false},
        CheckRow {"LatencyTimerAtItsDefault",
                  {},
                  "/dev/ttyUSB0",
                  "ann",
                  true,
                  OpenResult::Opened,
                  "latency",
                  false,
                  "the adapter's latency timer is 16 ms",
                  "share/doc/tkv40/examples/99-tkv40-ftdi-latency.rules /etc/udev/rules.d/",
                  false},
        CheckRow {"LatencyTimerSetNow",
                  {},
                  "/dev/ttyUSB0",
                  "ann",
                  true,
                  OpenResult::Opened,
                  "latency",
                  false,
                  "16 ms",
                  "echo 1 | sudo tee /sys/bus/usb-serial/devices/ttyUSB0/latency_timer",
                  false},
        CheckRow {"LatencyTimerAtOne", sys([](System &s) { s.latencyMs = 1; }), "/dev/ttyUSB0",
                  "ann", true, OpenResult::Opened, "latency", true,
                  "the adapter's latency timer is 1 ms", "", false}),
    [](const testing::TestParamInfo<CheckRow> &row) { return std::string(row.param.name); });

// The order a service engineer goes through them; a missing device ends it at once.
TEST(SystemChecks, ComeInTheEngineersOrder)
{
    const Tree tree;
    // Starts as true, so the EXPECT_FALSE below shows that systemChecks() sets it and does not
    // merely leave it alone.
    bool blocked = true;
    QStringList names;
    for (const Check &c :
         systemChecks(gatherFacts(tree.files(), tree.accounts(), person("ann", {tree.gid()}),
                                  "/dev/ttyUSB0", OpenResult::Opened),
                      blocked))
        names << c.check;
    EXPECT_EQ(names,
              QStringList({"device", "permission", "held", "modem-manager", "adapter", "latency"}));
    EXPECT_FALSE(blocked);
    // The tree has ttyUSB0 but not ttyUSB9. Without the device the other five checks would have
    // nothing to look at, so a single check is returned and blocked is set.
    const QList<Check> missing
        = systemChecks(gatherFacts(tree.files(), tree.accounts(), person("ann", {}), "/dev/ttyUSB9",
                                   OpenResult::Missing),
                       blocked);
    ASSERT_EQ(missing.size(), 1);
    EXPECT_EQ(missing[0].check, QStringLiteral("device"));
    EXPECT_TRUE(blocked);
}

// The line's part as a test plays it.
class FakeTester : public LineTester
{
public:
    ProbeResult probeGives;
    EchoResult echoGives;
    // Counts the calls, so a test can show that the line was left alone.
    int probes = 0;
    // Empty until the echo test runs. Afterwards it holds the line settings doctorReport() chose,
    // which the canned result cannot tell.
    std::optional<LineSettings> echoAt;

    ProbeResult probe(int) override
    {
        ++probes;
        return probeGives;
    }
    EchoResult echoTest(int, const LineSettings &line) override
    {
        echoAt = line;
        EchoResult e = echoGives;
        // The settings asked for replace those in the canned result, so the answer always matches
        // the line it was asked about.
        e.line = line;
        return e;
    }
};

constexpr LineSettings At9600 {9600, Parity::None, StopBits::One};
constexpr LineSettings At19200 {19200, Parity::None, StopBits::One};

// A pseudo-terminal root may open.
PortFacts openablePort()
{
    PortFacts f;
    f.device = QStringLiteral("/dev/pts/3");
    f.canonical = f.device;
    f.who.userName = QStringLiteral("root");
    f.access.device = f.device;
    f.access.result = OpenResult::Opened;
    f.access.available = true;
    return f;
}

TEST(SystemChecks, AModemManagerLeavesPseudoTerminalsAlone)
{
    PortFacts f = openablePort();
    f.modemManagers = {{900, QStringLiteral("ModemManager"), QStringLiteral("ModemManager")}};
    // Set to the opposite of what is expected, so that the check at the end cannot pass by
    // accident.
    bool blocked = true;
    const QList<Check> checks = systemChecks(f, blocked);
    const Check *mm = findCheck(checks, "modem-manager");
    ASSERT_TRUE(mm);
    EXPECT_TRUE(mm->ok);
    EXPECT_EQ(mm->says,
              QStringLiteral("ModemManager (PID 900) runs, but it leaves pseudo-terminals alone"));
    EXPECT_FALSE(blocked);
}

// The fix keeps the modem manager away from this adapter alone, so a modem elsewhere on the
// machine is still served: by the tag on the port's tty device, which the example rule sets for
// FTDI adapters; never by turning it off.
TEST(SystemChecks, AModemManagerIsKeptFromThisAdapterAlone)
{
    const Tree tree(sys([](System &s) { s.modemManager = true; }));
    // ann has no group in this session, yet the open is given as successful. A port that did open
    // is not blocked, so only the modem manager is left to report.
    const PortFacts facts = gatherFacts(tree.files(), tree.accounts(), person("ann", {}),
                                        "/dev/ttyUSB0", OpenResult::Opened);
    bool blocked = true;
    const QList<Check> checks = systemChecks(facts, blocked);
    const Check *mm = findCheck(checks, "modem-manager");
    ASSERT_TRUE(mm);
    EXPECT_FALSE(mm->ok);
    EXPECT_TRUE(mm->fix.contains(QLatin1String("share/doc/tkv40/examples/"
                                               "99-tkv40-ftdi-latency.rules has it")))
        << mm->fix.toStdString();
    EXPECT_FALSE(mm->fix.contains(QLatin1String("systemctl"))) << mm->fix.toStdString();
    EXPECT_FALSE(blocked);
}

// The program on a pseudo-terminal's master side is the line's far end: named in the device
// check, and the line is probed behind it.
TEST(SystemChecks, APseudoTerminalOfSocatIsProbedBehindIt)
{
    // Removes the adapter and leaves the pair, so the process with PID 300 can only be found
    // through the tty-index of its master side.
    const Tree tree(sys([](System &s) {
        s.node = false;
        s.socatPair = true;
    }));
    const PortFacts facts = gatherFacts(tree.files(), tree.accounts(), person("root", {}),
                                        "/dev/pts/3", OpenResult::Opened);
    bool blocked = true;
    const QList<Check> checks = systemChecks(facts, blocked);
    EXPECT_FALSE(blocked);
    ASSERT_TRUE(findCheck(checks, "device"));
    EXPECT_EQ(findCheck(checks, "device")->says,
              QStringLiteral("/dev/pts/3 exists; a pseudo-terminal of socat, PID 300: its far end "
                             "is whatever that program connects"));
    ASSERT_TRUE(findCheck(checks, "held"));
    // socat has /dev/pts/3 open itself, as descriptor 6. It must not be reported as a holder, or
    // the pair would be blocked by the very program that makes it.
    EXPECT_TRUE(findCheck(checks, "held")->ok) << findCheck(checks, "held")->says.toStdString();
}

// A blocked port's verdict names the check that blocks it, not a failed check before it that
// does not (a modem manager, which the refused open comes after).
TEST(SystemChecks, TheVerdictNamesTheFirstCheckThatBlocks)
{
    PortFacts f;
    f.device = f.canonical = QStringLiteral("/dev/ttyUSB0");
    f.who = person("ann", {});
    f.access.device = f.device;
    f.access.result = OpenResult::Failed;
    f.access.problem = QStringLiteral("the device refused to open");
    f.access.fix = QStringLiteral("unplug the adapter and plug it in again");
    // A failed check that comes earlier in the list but does not block. A verdict made from the
    // first failed check would name it wrongly.
    f.modemManagers = {{900, QStringLiteral("ModemManager"), QStringLiteral("ModemManager")}};
    // Fails the test when it is called at all. ADD_FAILURE() is used because these functions
    // return a value, which rules out the ASSERT macros.
    class Untouched : public LineTester
    {
    public:
        ProbeResult probe(int) override
        {
            ADD_FAILURE() << "a blocked port is not probed";
            return {};
        }
        EchoResult echoTest(int, const LineSettings &) override
        {
            ADD_FAILURE() << "a blocked port is not tested";
            return {};
        }
    } tester;
    const DoctorReport refused = doctorReport(f, tester, 3, {});
    EXPECT_EQ(refused.exitCode, 3);
    // The path stands twice: once from the verdict's opening and once from the sentence of the
    // check it quotes.
    EXPECT_EQ(refused.verdict,
              QStringLiteral("cannot open /dev/ttyUSB0: /dev/ttyUSB0: the device refused to open"));
    // Permission before held.
    f.access.result = OpenResult::NoPermission;
    // The same facts are changed further: now a refused permission and a holder are both present.
    // With mode 0600 the group has no rights, so ann's refusal has a cause of its own.
    f.access.holders = {{4242, QStringLiteral("minicom"), QStringLiteral("minicom")}};
    f.mode = 0600;
    const DoctorReport both = doctorReport(f, tester, 3, {});
    // Both checks block, and the verdict takes the first in the fixed order, which is permission.
    EXPECT_TRUE(
        both.verdict.startsWith(QStringLiteral("cannot open /dev/ttyUSB0: ann may not open")))
        << both.verdict.toStdString();
}

struct ReportRow : tkv::test::NamedRow
{
    ProbeResult probe;
    EchoResult echo;
    int exitCode;
    const char *verdict; // the start of the verdict
    const char *probeSays; // a part of the probe's sentence
    const char *probeFix; // a part of its fix, "" for none
    // The rate of the module when one was found, otherwise the 9600 that the test hands to
    // doctorReport().
    LineSettings echoAt; // where the echo test runs
    bool echoOk;
};

class Report
    : public testing::Test
    , public testing::WithParamInterface<ReportRow>
{
};

TEST_P(Report, VerdictAndExitCodeFollowTheProbe)
{
    const ReportRow &row = GetParam();
    FakeTester tester;
    tester.probeGives = row.probe;
    tester.echoGives = row.echo;
    // The port has no trouble of its own, so the result depends only on what the fake tester
    // gives.
    const DoctorReport r = doctorReport(openablePort(), tester, 3, At9600);
    EXPECT_EQ(r.exitCode, row.exitCode);
    EXPECT_TRUE(r.verdict.startsWith(QString::fromUtf8(row.verdict))) << r.verdict.toStdString();
    // Guards the index below: the echo check is the last but one and the probe the last, after the
    // system's own checks.
    ASSERT_GE(r.checks.size(), 2);
    const Check &echo = r.checks[r.checks.size() - 2];
    const Check &probe = r.checks.last();
    EXPECT_EQ(echo.check, QStringLiteral("echo"));
    EXPECT_EQ(echo.ok, row.echoOk) << echo.says.toStdString();
    // Has to be set before it is dereferenced; an empty value would mean that the echo test was
    // never run.
    ASSERT_TRUE(tester.echoAt);
    EXPECT_EQ(tester.echoAt->baud, row.echoAt.baud);
    EXPECT_EQ(probe.check, QStringLiteral("probe"));
    EXPECT_TRUE(probe.says.contains(QString::fromUtf8(row.probeSays))) << probe.says.toStdString();
    EXPECT_TRUE(probe.fix.contains(QString::fromUtf8(row.probeFix))) << probe.fix.toStdString();
    // Needed beside the line above, because an expected "" is contained in any fix. This line
    // makes a fix present exactly when the row names one.
    EXPECT_EQ(probe.fix.isEmpty(), !*row.probeFix);
}

// In the first two rows the probe found the module through station 0, and the 7 in the verdict
// comes from the echo test's result. The second row differs from the first in one flag, the
// returned request: its echo check fails, but the exit code stays 0 because a module did answer.
// Bytes without a valid reply give 5, silence gives 4.
INSTANTIATE_TEST_SUITE_P(
    Rows, Report,
    testing::Values(
        ReportRow {"Found",
                   {0, FoundModule {At19200, 0, 32769}, std::nullopt, "9600, 19200 baud 8N1"},
                   {true, false, true, At19200, 7},
                   0,
                   "module found: 19200 8N1, station 7, ID 32769",
                   "a module answers at 19200 8N1, station 7, ID 32769",
                   "",
                   At19200,
                   true},
        ReportRow {"FoundBehindAnEcho",
                   {0, FoundModule {At19200, 0, 32769}, std::nullopt, "9600, 19200 baud 8N1"},
                   {true, true, true, At19200, 7},
                   0,
                   "module found: 19200 8N1, station 7",
                   "a module answers",
                   "",
                   At19200,
                   false},
        ReportRow {"DubiousBytes",
                   {0, std::nullopt,
                    DubiousBytes {At9600, {0x00, 0x03, 0x02, 0x00}, "too few bytes for a reply"},
                    "9600, 19200 baud 8N1"},
                   {true, false, true, At9600, std::nullopt},
                   5,
                   "dubious bytes only: too few bytes for a reply",
                   "bytes came back at 9600 8N1 but no valid reply: 00 03 02 00; too few bytes",
                   "tkv40ctl scan --formats all --rates all",
                   At9600,
                   true},
        ReportRow {"Silence",
                   {0, std::nullopt, std::nullopt, "9600, 19200 baud 8N1, station 0"},
                   {true, false, false, At9600, std::nullopt},
                   4,
                   "silence",
                   "no reply on /dev/pts/3 at 9600, 19200 baud 8N1, station 0",
                   "check the A/B wiring",
                   At9600,
                   true}),
    [](const testing::TestParamInfo<ReportRow> &row) { return std::string(row.param.name); });

TEST(Report, EchoCheckSaysTheRequestComesBackAndTheFix)
{
    EchoResult e {true, true, true, At19200, 7};
    const Check c = echoCheck(e);
    EXPECT_FALSE(c.ok);
    EXPECT_TRUE(c.says.startsWith(QStringLiteral("the request comes back before the reply")));
    EXPECT_EQ(c.fix, QStringLiteral("--echo auto (the default) skips it"));
    // Built by hand with a single check, so the conversion to JSON is tested apart from the making
    // of a report.
    const QJsonObject o = jsonOf(DoctorReport {"/dev/ttyUSB0", {c}, "module found", 0});
    EXPECT_EQ(o.value("port").toString(), QStringLiteral("/dev/ttyUSB0"));
    const QJsonObject check = o.value("checks").toArray().first().toObject();
    EXPECT_EQ(check.value("check").toString(), QStringLiteral("echo"));
    // The default of true makes a missing or non-boolean member fail too, where the usual default
    // of false would hide it.
    EXPECT_FALSE(check.value("ok").toBool(true));
    EXPECT_EQ(check.value("fix").toString(), c.fix);
    EXPECT_EQ(o.value("verdict").toString(), QStringLiteral("module found"));
}

TEST(Report, ABlockedPortIsNeverProbed)
{
    FakeTester tester;
    PortFacts held = openablePort();
    // The open itself still counts as successful here; the holder alone is enough to block the
    // port.
    held.access.holders = {{4242, QStringLiteral("minicom"), QStringLiteral("minicom")}};
    const DoctorReport r = doctorReport(held, tester, 3, At9600);
    EXPECT_EQ(r.exitCode, 3);
    // Nothing may be sent on a port that another program uses, so neither the probe nor the echo
    // test is allowed to run.
    EXPECT_EQ(tester.probes, 0);
    EXPECT_FALSE(tester.echoAt);
    EXPECT_TRUE(r.verdict.startsWith(QStringLiteral("cannot open /dev/pts/3: /dev/pts/3 is held by "
                                                    "PID 4242 (minicom)")))
        << r.verdict.toStdString();
    // An open that fails for the probe is the same code.
    tester.probeGives.openResult = -1;
    EXPECT_EQ(doctorReport(openablePort(), tester, 3, At9600).exitCode, 3);
}

TEST(Report, OverSeveralPortsAnyModuleFoundWinsElseTheLowest)
{
    // Fills in nothing but the exit code, since the overall code is worked out from those alone.
    auto codes = [](std::initializer_list<int> list) {
        QList<DoctorReport> reports;
        for (int code : list)
            reports.append(DoctorReport {{}, {}, {}, code});
        return overallExitCode(reports);
    };
    EXPECT_EQ(codes({4, 0, 3}), 0);
    // Without a module the smallest code counts, wherever it stands: of 4, 5 and 3 it is 3, the
    // port that could not be opened.
    EXPECT_EQ(codes({4, 5, 3}), 3);
    EXPECT_EQ(codes({5, 4}), 4);
    EXPECT_EQ(codes({5}), 5);
}

TEST(Report, NoPortAtAllSaysWhetherAnAdapterIsPluggedIn)
{
    // With no port to name, the report is made from the files alone, without a user, an open or a
    // line test.
    const DoctorReport r = noPortReport(Tree(sys([](System &s) {
                                            s.node = false;
                                            s.kernelLog = KernelLog;
                                        })).files());
    EXPECT_EQ(r.exitCode, 3);
    ASSERT_EQ(r.checks.size(), 1);
    // Only the beginning is compared; what follows depends on what the kernel log of the tree says
    // about adapters.
    EXPECT_TRUE(r.checks[0].says.startsWith(QStringLiteral(
        "the port table has no serial port, there is no /dev/ttyUSB* or /dev/ttyACM*")))
        << r.checks[0].says.toStdString();
}

} // namespace
