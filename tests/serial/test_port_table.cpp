#include "NamedRow.h"
#include "PortTable.h"
#include "Settings.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace {

using Mapping = std::map<int, QString>;

// Every numbered port of the table, to compare whole tables at once.
Mapping mappingOf(const PortTable &table)
{
    Mapping m;
    for (int port = PortTable::FirstPort; port <= PortTable::LastPort; ++port) {
        const QString path = table.devicePath(port);
        if (!path.isEmpty())
            m[port] = path;
    }
    return m;
}

struct ConfCase : tkv::test::NamedRow
{
    const char *text;
    Mapping expected;
};

const ConfCase confCases[] = {
    {"Empty", "", {}},
    {"OneAbsolutePath", "3=/dev/ttyUSB0\n", {{3, "/dev/ttyUSB0"}}},
    {"PseudoTerminalLink",
     "2=/run/user/1000/tkv40-sim-1000",
     {{2, "/run/user/1000/tkv40-sim-1000"}}},
    {"BareNameIsUnderDev", "5=ttyACM1", {{5, "/dev/ttyACM1"}}},
    {"SpacesAroundNumberAndPath", "  7 =   /dev/ttyS1  \n", {{7, "/dev/ttyS1"}}},
    {"CommentsAndBlankLines",
     "# my adapters\n\n1=/dev/ttyUSB3\n   # 2=/dev/ttyUSB4\n",
     {{1, "/dev/ttyUSB3"}}},
    {"WindowsLineEnds",
     "1=/dev/ttyUSB0\r\n2=/dev/ttyUSB1\r\n",
     {{1, "/dev/ttyUSB0"}, {2, "/dev/ttyUSB1"}}},
    {"NumberZeroAndAboveHundredIgnored",
     "0=/dev/a\n101=/dev/b\n100=/dev/c\n1=/dev/d\n",
     {{1, "/dev/d"}, {100, "/dev/c"}}},
    {"NegativeNumberIgnored", "-1=/dev/ttyUSB0\n", {}},
    {"NotANumberIgnored", "COM3=/dev/ttyUSB0\nx=/dev/ttyUSB1\n=/dev/ttyUSB2\n", {}},
    {"EmptyPathIgnored", "4=\n4=   \n", {}},
    {"LineWithoutEqualsIgnored", "/dev/ttyUSB0\n6=/dev/ttyUSB6\n", {{6, "/dev/ttyUSB6"}}},
    {"LaterLineForOneNumberCounts", "3=/dev/ttyUSB0\n3=/dev/ttyUSB1\n", {{3, "/dev/ttyUSB1"}}},
    {"EqualsInsidePathKept", "8=/tmp/a=b\n", {{8, "/tmp/a=b"}}},
};

class PortTableText : public testing::TestWithParam<ConfCase>
{
};

TEST_P(PortTableText, GivesTheMapping)
{
    const ConfCase &c = GetParam();
    EXPECT_EQ(mappingOf(PortTable::fromText(QString::fromUtf8(c.text))), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Conf, PortTableText, testing::ValuesIn(confCases),
                         [](const testing::TestParamInfo<ConfCase> &row) {
                             return std::string(row.param.name);
                         });

struct DeviceCase : tkv::test::NamedRow
{
    const char *conf;
    QStringList devices;
    Mapping expected;
};

const DeviceCase deviceCases[] = {
    {"NoDevices", "", {}, {}},
    {"NaturalNumericOrder",
     "",
     {"/dev/ttyUSB10", "/dev/ttyUSB2", "/dev/ttyUSB1"},
     {{1, "/dev/ttyUSB1"}, {2, "/dev/ttyUSB2"}, {3, "/dev/ttyUSB10"}}},
    {"UsbAndAcmBeforeOthers",
     "",
     {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyACM0", "/dev/ttyUSB0"},
     {{1, "/dev/ttyACM0"}, {2, "/dev/ttyUSB0"}, {3, "/dev/ttyS0"}, {4, "/dev/ttyS1"}}},
    {"ManyPlatformPortsDoNotPushAdapterPastSixteen",
     "",
     {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3", "/dev/ttyS4", "/dev/ttyS5",
      "/dev/ttyS6", "/dev/ttyS7", "/dev/ttyS8", "/dev/ttyS9", "/dev/ttyS10", "/dev/ttyS11",
      "/dev/ttyS12", "/dev/ttyS13", "/dev/ttyS14", "/dev/ttyS15", "/dev/ttyS16", "/dev/ttyUSB0"},
     {{1, "/dev/ttyUSB0"},
      {2, "/dev/ttyS0"},
      {3, "/dev/ttyS1"},
      {4, "/dev/ttyS2"},
      {5, "/dev/ttyS3"},
      {6, "/dev/ttyS4"},
      {7, "/dev/ttyS5"},
      {8, "/dev/ttyS6"},
      {9, "/dev/ttyS7"},
      {10, "/dev/ttyS8"},
      {11, "/dev/ttyS9"},
      {12, "/dev/ttyS10"},
      {13, "/dev/ttyS11"},
      {14, "/dev/ttyS12"},
      {15, "/dev/ttyS13"},
      {16, "/dev/ttyS14"},
      {17, "/dev/ttyS15"},
      {18, "/dev/ttyS16"}}},
    {"LowestFreeNumberAroundNamedOnes",
     "1=/dev/ttyS9\n3=/tmp/sim-link\n",
     {"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyS0"},
     {{1, "/dev/ttyS9"},
      {2, "/dev/ttyUSB0"},
      {3, "/tmp/sim-link"},
      {4, "/dev/ttyUSB1"},
      {5, "/dev/ttyS0"}}},
    {"DeviceNamedInFileNotNumberedTwice",
     "7=/dev/ttyUSB0\n",
     {"/dev/ttyUSB0", "/dev/ttyUSB1"},
     {{1, "/dev/ttyUSB1"}, {7, "/dev/ttyUSB0"}}},
    {"DeviceReportedTwiceNumberedOnce",
     "",
     {"/dev/ttyUSB0", "/dev/ttyUSB0"},
     {{1, "/dev/ttyUSB0"}}},
    {"LeadingZerosCompareByValue",
     "",
     {"/dev/ttyUSB010", "/dev/ttyUSB9"},
     {{1, "/dev/ttyUSB9"}, {2, "/dev/ttyUSB010"}}},
};

class PortTableDevices : public testing::TestWithParam<DeviceCase>
{
};

TEST_P(PortTableDevices, NumbersTheSystemDevices)
{
    const DeviceCase &c = GetParam();
    PortTable table = PortTable::fromText(QString::fromUtf8(c.conf));
    table.addSystemDevices(c.devices);
    EXPECT_EQ(mappingOf(table), c.expected);
}

INSTANTIATE_TEST_SUITE_P(System, PortTableDevices, testing::ValuesIn(deviceCases),
                         [](const testing::TestParamInfo<DeviceCase> &row) {
                             return std::string(row.param.name);
                         });

TEST(PortTableDevices, EveryNumberTakenLeavesTheRestUnnumbered)
{
    PortTable table;
    QStringList devices;
    for (int i = 0; i < 105; ++i)
        devices << QStringLiteral("/dev/ttyUSB%1").arg(i);
    table.addSystemDevices(devices);
    EXPECT_EQ(table.devicePath(1), "/dev/ttyUSB0");
    EXPECT_EQ(table.devicePath(100), "/dev/ttyUSB99");
    EXPECT_EQ(mappingOf(table).size(), 100u);
}

// A device that the file names through a link is the same device: it gets no second number.
TEST(PortTableDevices, DeviceNamedThroughALinkIsSkipped)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString device = dir.filePath("ttyUSB0");
    const QString other = dir.filePath("ttyUSB1");
    const QString link = dir.filePath("adapter-link");
    for (const QString &path : {device, other}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QFile::link(device, link));

    PortTable table;
    table.set(2, link);
    table.addSystemDevices({device, other});
    EXPECT_EQ(mappingOf(table), (Mapping {{1, other}, {2, link}}));
}

// Names for the order's axioms: runs of ASCII digits with and without leading zeros, letters
// on both sides of the digits' code range, and characters that the toolkit counts as digits
// although they are not ASCII (NKo six, Arabic-Indic three, fullwidth one), which must sort as
// the plain characters they are.
const QStringList orderNames {
    QString(),
    QStringLiteral("0"),
    QStringLiteral("00"),
    QStringLiteral("13"),
    QStringLiteral("013"),
    QStringLiteral("a"),
    QStringLiteral("A"),
    QStringLiteral("a1"),
    QStringLiteral("a01"),
    QStringLiteral("a1b"),
    QStringLiteral("a01b"),
    QStringLiteral("a10"),
    QStringLiteral("ttyUSB2"),
    QStringLiteral("ttyUSB10"),
    QStringLiteral("ttyS0"),
    QStringLiteral("tty/"),
    QStringLiteral("tty~"),
    QString::fromUtf8("\u07C6"),
    QString::fromUtf8("a\u07C6"),
    QString::fromUtf8("\u07C61"),
    QString::fromUtf8("ttyUSB\u0663"),
    QString::fromUtf8("ttyUSB\uFF11"),
    QString::fromUtf8("ttyUSB1\u0663"),
    QString::fromUtf8("\u00E9"),
    QString::fromUtf8("\U0001F600"),
};

bool equivalent(const QString &a, const QString &b)
{
    return !PortTable::naturalLess(a, b) && !PortTable::naturalLess(b, a);
}

// A strict weak order, as std::sort needs: irreflexive, asymmetric, transitive, and with
// transitive equivalence; checked over every pair and triple of the names.
TEST(PortTableOrder, IsAStrictWeakOrder)
{
    for (const QString &a : orderNames) {
        EXPECT_FALSE(PortTable::naturalLess(a, a)) << a.toStdString();
        for (const QString &b : orderNames) {
            if (PortTable::naturalLess(a, b)) {
                EXPECT_FALSE(PortTable::naturalLess(b, a))
                    << a.toStdString() << " / " << b.toStdString();
            }
            for (const QString &c : orderNames) {
                const std::string names
                    = a.toStdString() + " / " + b.toStdString() + " / " + c.toStdString();
                if (PortTable::naturalLess(a, b) && PortTable::naturalLess(b, c)) {
                    EXPECT_TRUE(PortTable::naturalLess(a, c)) << "less: " << names;
                }
                if (equivalent(a, b) && equivalent(b, c)) {
                    EXPECT_TRUE(equivalent(a, c)) << "equivalent: " << names;
                }
            }
        }
    }
}

// Only the digits 0 to 9 make numbers: other digits sort by their character, after every
// ASCII name.
TEST(PortTableOrder, OnlyAsciiDigitsCompareByValue)
{
    EXPECT_TRUE(PortTable::naturalLess("ttyUSB2", "ttyUSB10"));
    EXPECT_TRUE(equivalent("ttyUSB010", "ttyUSB10"));
    EXPECT_TRUE(PortTable::naturalLess("13", "a"));
    EXPECT_TRUE(PortTable::naturalLess("a", QString::fromUtf8("\u07C6")));
    EXPECT_TRUE(PortTable::naturalLess("13", QString::fromUtf8("\u07C6")));
    EXPECT_TRUE(PortTable::naturalLess("ttyUSB10", QString::fromUtf8("ttyUSB\u0663")));
}

TEST(PortTableSet, EmptyPathAndOutOfRangeNumbers)
{
    PortTable table;
    table.set(0, "/dev/a");
    table.set(101, "/dev/b");
    table.set(4, "/dev/c");
    EXPECT_EQ(mappingOf(table), (Mapping {{4, "/dev/c"}}));
    table.set(4, QString());
    EXPECT_TRUE(mappingOf(table).empty());
}

TEST(PortTableSet, DescribeListsNumberedPortsAscending)
{
    PortTable table;
    table.set(12, "/dev/ttyS0");
    table.set(3, "/dev/ttyUSB0");
    EXPECT_EQ(table.describe(), "COM3 = /dev/ttyUSB0\nCOM12 = /dev/ttyS0\n");
}

// The program's table reads the user's ports.conf beside the settings file.
TEST(PortTableLoad, ReadsPortsConfBesideTheSettings)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
    const QString appKey = QStringLiteral("tkv40-porttable-test");
    const QString folder = tkv::configDirectory(appKey);
    ASSERT_TRUE(folder.startsWith(dir.path())) << folder.toStdString();
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile conf(folder + "/ports.conf");
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write("# the virtual module\n99=/run/user/1000/tkv40-sim-1000\n");
    conf.close();

    const PortTable table = PortTable::load(appKey);
    EXPECT_EQ(table.devicePath(99), "/run/user/1000/tkv40-sim-1000");

    // Entries for one run go over the file's and leave the file as it was; the file's other
    // numbers stay.
    PortTable run;
    run.set(99, "/tmp/run-module");
    run.set(7, "/tmp/other");
    const PortTable withRun = PortTable::load(appKey, run);
    EXPECT_EQ(withRun.devicePath(99), "/tmp/run-module");
    EXPECT_EQ(withRun.devicePath(7), "/tmp/other");
    ASSERT_TRUE(conf.open(QIODevice::ReadOnly));
    EXPECT_EQ(conf.readAll(), "# the virtual module\n99=/run/user/1000/tkv40-sim-1000\n");
}

// A run's entries count before the system's devices are numbered: a device that they name gets
// no second number, and the numbers they take are not given away.
TEST(PortTableOverlay, RunEntriesComeBeforeTheSystemDevices)
{
    PortTable table = PortTable::fromText(QStringLiteral("1=/dev/ttyS0\n2=/dev/ttyS1\n"));
    PortTable run;
    run.set(2, "/dev/ttyUSB0");
    run.set(3, "/tmp/module");
    table.overlay(run);
    table.addSystemDevices({"/dev/ttyUSB0", "/dev/ttyUSB1"});
    EXPECT_EQ(
        mappingOf(table),
        (Mapping {
            {1, "/dev/ttyS0"}, {2, "/dev/ttyUSB0"}, {3, "/tmp/module"}, {4, "/dev/ttyUSB1"}}));
}

// The runtime table of a running scripts/run.sh, in a runtime folder of the test's own.
class RuntimeTable : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(config.isValid() && runtime.isValid());
        oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        hadRuntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config.path());
        ASSERT_TRUE(QDir().mkpath(tkv::configDirectory(appKey)));
        folder = runtime.path() + "/" + appKey;
        ASSERT_TRUE(QDir().mkdir(folder));
        ASSERT_TRUE(
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        module = runtime.path() + "/module";
        ASSERT_TRUE(write(module, ""));
        ASSERT_TRUE(QFile::link(runtime.path() + "/gone", runtime.path() + "/dangling"));
    }
    void TearDown() override
    {
        if (hadRuntime)
            qputenv("XDG_RUNTIME_DIR", oldRuntime);
        else
            qunsetenv("XDG_RUNTIME_DIR");
    }
    static bool write(const QString &path, const QByteArray &text)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
    }

    const QString appKey = QStringLiteral("tkv40-runtime-table-test");
    QTemporaryDir config;
    QTemporaryDir runtime;
    QString folder;
    QString module; // a path that exists
    QByteArray oldRuntime;
    bool hadRuntime = false;
};

// Its entries go over the user's file and under the run's own; a network port is kept, and an
// entry whose path is gone (the link of a run that was killed) gives its number back.
TEST_F(RuntimeTable, GoesOverPortsConfWithoutItsStaleEntries)
{
    ASSERT_TRUE(write(tkv::configDirectory(appKey) + "/ports.conf",
                      "1=/dev/ttyS0\n2=/dev/ttyS1\n3=/dev/ttyS2\n"));
    ASSERT_TRUE(write(folder + "/ports.conf",
                      ("# run.sh\n1=" + module + "\n3=" + runtime.path()
                       + "/dangling\n4=" + runtime.path() + "/never\n5=tcp://box:4001\n")
                          .toUtf8()));

    EXPECT_EQ(mappingOf(PortTable::runtimeTable(appKey)),
              (Mapping {{1, module}, {5, "tcp://box:4001"}}));
    const PortTable table = PortTable::load(appKey);
    EXPECT_EQ(table.devicePath(1), module);
    EXPECT_EQ(table.devicePath(2), "/dev/ttyS1");
    EXPECT_EQ(table.devicePath(3), "/dev/ttyS2");
    EXPECT_EQ(table.devicePath(5), "tcp://box:4001");

    PortTable run;
    run.set(1, "/tmp/run-module");
    EXPECT_EQ(PortTable::load(appKey, run).devicePath(1), "/tmp/run-module");
}

// For one number that the user's tables name, the system's devices are not listed; for one they
// leave free, the table is the whole one, whose numbering the system's devices make.
TEST_F(RuntimeTable, ForOneNamedNumberTheSystemDevicesAreNotListed)
{
    ASSERT_TRUE(write(tkv::configDirectory(appKey) + "/ports.conf", "2=/dev/ttyS1\n"));
    ASSERT_TRUE(write(folder + "/ports.conf", ("7=" + module + "\n").toUtf8()));
    for (const int named : {2, 7})
        EXPECT_EQ(mappingOf(PortTable::loadFor(appKey, named)),
                  (Mapping {{2, "/dev/ttyS1"}, {7, module}}))
            << named;
    const PortTable whole = PortTable::load(appKey);
    EXPECT_EQ(mappingOf(PortTable::loadFor(appKey, 3)), mappingOf(whole));
    PortTable run;
    run.set(3, "/tmp/run-module");
    EXPECT_EQ(PortTable::loadFor(appKey, 3, run).devicePath(3), "/tmp/run-module");
}

// A table in a folder that other users may write to could be anyone's: it is not read.
TEST_F(RuntimeTable, InAFolderOthersMayWriteToIsIgnored)
{
    ASSERT_TRUE(write(folder + "/ports.conf", ("1=" + module + "\n").toUtf8()));
    ASSERT_TRUE(QFile::setPermissions(folder,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                          | QFile::WriteOther | QFile::ExeOther
                                          | QFile::ReadOther));
    EXPECT_TRUE(mappingOf(PortTable::runtimeTable(appKey)).empty());
    EXPECT_NE(PortTable::load(appKey).devicePath(1), module);
}

} // namespace
