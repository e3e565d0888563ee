// tkv40ctl's dump, apply and watch end to end on pseudo-terminals against virtual modules,
// each started and stopped by its process id.

#include "Codec.h"
#include "CtlProcess.h"
#include "NamedRow.h"
#include "OddFiles.h"
#include "PseudoTerminal.h"
#include "SerialLockFiles.h"

#include <QFile>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using tkv::test::CtlRun;
using tkv::test::runCtl;
using tkv::test::ScratchDir;
using tkv::test::SimModule;

// Replaces what the file held. The stream is a temporary that closes at the end of the statement,
// so a program started next reads the whole text.
void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream(path) << text;
}

// Reads the bytes unchanged, for comparing a file before and after a run. A file that cannot be
// opened gives an empty string.
std::string contentOf(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The kind of file at path, the link itself for a link (S_IFMT bits; 0 when nothing is there).
mode_t kindAt(const std::string &path)
{
    struct stat st
    {
    };
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

// Removes the lock file of the device behind link that pid, killed by SIGKILL, could not take
// away itself. Left in the machine's lock folder it would keep the device from a user who may not
// remove another's file, such as a suite run as nobody that is given that pseudo-terminal next.
void removeLockFileLeftBy(pid_t pid, const std::string &link)
{
    // The lock is named after the real device, so the link has to be resolved while it still
    // exists. If it is gone, no name can be formed and nothing is removed.
    std::error_code error;
    const std::string device = std::filesystem::canonical(link, error).string();
    if (error)
        return;
    const QString name = SerialLockFiles::fileName(QString::fromStdString(device));
    // The lock may lie in any of several folders, so each is tried; one without a readable file of
    // that name is passed over.
    for (const QString &folder : SerialLockFiles::folders()) {
        QFile file(folder + '/' + name);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const auto content = SerialLockFiles::parse(file.read(4096));
        file.close();
        // The process id in the file decides: a lock that another process has taken on the same
        // device since then stays, and so does a file that does not parse.
        if (content && content->pid == pid)
            file.remove();
    }
}

std::size_t lineCount(const std::string &text)
{
    // Counts newlines, so a last line without one is not counted. Tests that expect 1 thereby also
    // check that the message ends its line.
    return std::size_t(std::count(text.begin(), text.end(), '\n'));
}

// How many of the frames start with prefix ("00 06 00 25" for a restart to station 0).
std::size_t framesStartingWith(const std::vector<std::string> &frames, const std::string &prefix)
{
    // rfind with position 0 compares at the start only, so the same bytes further into a frame do
    // not count.
    return std::size_t(std::count_if(frames.begin(), frames.end(), [&](const std::string &f) {
        return f.rfind(prefix, 0) == 0;
    }));
}

// How many times part occurs in text.
std::size_t count(const std::string &text, const std::string &part)
{
    std::size_t n = 0;
    // The search goes on one character after the last hit, so overlapping hits count too: "aa"
    // occurs twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Checks condition every 10 ms until it holds or timeoutMs have passed; returns condition().
bool until(const std::function<bool()> &condition, int timeoutMs)
{
    // The condition is tried before the first sleep and once more when the time is up, so a
    // time-out of 0 still checks once. Only the sleeps are counted: a slow condition makes the
    // real wait longer than timeoutMs.
    for (int waited = 0; !condition(); waited += 10) {
        if (waited >= timeoutMs)
            return false;
        ::usleep(10'000);
    }
    return true;
}

// A file that is missing or holds no JSON object gives an empty object, so the caller's
// comparisons fail on the absent values.
QJsonObject jsonFile(const std::string &path)
{
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

TEST(Dump, WritesEveryParameterWithTheModulesOwnStation)
{
    ScratchDir dir("tkv40ctl-dump");
    // Line and address both differ from the defaults. The runs below give the line but no -a, and
    // station 0 reaches the module whatever its own address is.
    SimModule sim({"--seed", "5", "--temperature", "-3.5", "--address", "12", "--baud", "19200",
                   "--parity", "even"});
    ASSERT_TRUE(sim.started());
    const std::string file = dir.file("golden.json");
    const CtlRun run
        = runCtl({"-p", sim.link(), "-b", "19200", "--parity", "even", "dump", "-o", file});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(run.out.empty());
    const QJsonObject o = jsonFile(file);
    EXPECT_EQ(o.value("format").toString(), "tkv40-snapshot");
    EXPECT_EQ(o.value("version").toInt(), 1);
    EXPECT_TRUE(o.value("program").toString().startsWith("tkv40ctl "));
    EXPECT_TRUE(o.value("time").toString().endsWith('Z'))
        << o.value("time").toString().toStdString();
    EXPECT_EQ(o.value("port").toString().toStdString(), sim.link());
    EXPECT_EQ(o.value("station").toInt(), 12) << "the module's own address, though -a was 0";
    const QJsonObject line = o.value("line").toObject();
    EXPECT_EQ(line.value("baud").toInt(), 19200);
    EXPECT_EQ(line.value("parity").toString(), "even");
    EXPECT_EQ(line.value("stop_bits").toString(), "1");
    const QJsonObject values = o.value("values").toObject();
    // The eleven writable parameters that apply reports on, plus temperature and id, which can
    // only be read.
    EXPECT_EQ(values.size(), 13);
    EXPECT_EQ(values.value("temperature").toDouble(), -3.5);
    EXPECT_EQ(values.value("station").toInt(), 12);
    EXPECT_EQ(values.value("baud").toInt(), 19200);
    EXPECT_EQ(values.value("parity").toString(), "even");
    EXPECT_EQ(values.value("led_mode").toString(), "mode1");
    // The id's value comes from the simulated module, so its type is checked here and its value
    // against the second dump below.
    EXPECT_TRUE(values.value("id").isDouble());

    // Without -o the same snapshot goes to standard output.
    const CtlRun out = runCtl({"-p", sim.link(), "-b", "19200", "--parity", "even", "dump"});
    ASSERT_EQ(out.exitCode, 0) << out.err;
    EXPECT_EQ(out.json().value("values").toObject().value("id"), values.value("id"));
}

TEST(Dump, ASilentModuleWritesNoFile)
{
    ScratchDir dir("tkv40ctl-dump");
    SimModule sim({"--fault", "silent"});
    ASSERT_TRUE(sim.started());
    const std::string file = dir.file("none.json");
    // The short time-out keeps the wait for a module that never answers brief.
    const CtlRun run = runCtl({"-p", sim.link(), "--timeout", "100", "dump", "-o", file});
    EXPECT_EQ(run.exitCode, 4);
    // The message names both keys because temperature and station are fetched by one read, the
    // first of the dump.
    EXPECT_NE(run.err.find("dump: get temperature station"), std::string::npos) << run.err;
    // The output file may not be created until the reads have succeeded, or a failed dump would
    // leave an empty or partial snapshot.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(file)));
}

// Something other than a regular file as dump's -o, and a part of the one line refusing it.
struct OddTargetRow : tkv::test::NamedRow
{
    // Creates the odd file in the scratch folder and returns its path. An empty path means it
    // could not be made: with the reason in the string argument the test is skipped, without one
    // it fails and shows errno.
    tkv::test::OddFileMaker make;
    const char *message;
};

class OddDumpTarget
    : public testing::Test
    , public testing::WithParamInterface<OddTargetRow>
{
};

// Refused before anything is sent, and what stands there is left as it is.
TEST_P(OddDumpTarget, IsRefusedBeforeAnythingIsSent)
{
    ScratchDir dir("tkv40ctl-dump");
    std::string skip;
    const std::string target = GetParam().make(dir, skip);
    // A machine that does not let the test make this kind of file is no failure of dump, so the
    // row is skipped with the maker's reason.
    if (target.empty() && !skip.empty())
        GTEST_SKIP() << skip;
    ASSERT_FALSE(target.empty()) << std::strerror(errno);
    // Taken before the run and compared afterwards. The type is that of the path itself, so a link
    // replaced by a regular file would show.
    const mode_t kind = kindAt(target);
    SimModule sim({"--seed", "1"});
    ASSERT_TRUE(sim.started());
    const CtlRun run = runCtl({"-p", sim.link(), "dump", "-o", target});
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_EQ(run.err.rfind("tkv40ctl: dump: " + target + " is ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    EXPECT_EQ(lineCount(run.err), 1u) << run.err;
    EXPECT_TRUE(run.out.empty());
    EXPECT_EQ(kindAt(target), kind);
    // Checked at the far end: a read reaches the module, the refused dump did not.
    EXPECT_EQ(runCtl({"-p", sim.link(), "get", "id"}).exitCode, 0);
    // The module is stopped before its record is read, so the count of one frame is final. That
    // frame is the get's, which also proves that the record would have shown a request from the
    // dump.
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_EQ(sim.received().size(), 1u);
}

// The two link rows differ in whether the target exists. Both are refused without --force, with
// different words: one would write over golden.json, the other would create gone.json.
INSTANTIATE_TEST_SUITE_P(
    Rows, OddDumpTarget,
    testing::Values(OddTargetRow {"Fifo", tkv::test::makeFifo, "a FIFO, not a regular file"},
                    OddTargetRow {"Socket", tkv::test::makeSocket, "a socket, not a regular file"},
                    OddTargetRow {"Folder", tkv::test::makeFolder, "a folder, not a regular file"},
                    OddTargetRow {"DeviceNode", tkv::test::makeDevice,
                                  "a character device, not a regular file"},
                    OddTargetRow {"LinkWithoutForce",
                                  [](const ScratchDir &dir, std::string &) {
                                      writeFile(dir.file("golden.json"), "{}");
                                      return tkv::test::makeLinkTo(dir, "golden.json");
                                  },
                                  "golden.json: give --force to write "},
                    OddTargetRow {"DanglingLinkWithoutForce",
                                  [](const ScratchDir &dir, std::string &) {
                                      return tkv::test::makeLinkTo(dir, "gone.json");
                                  },
                                  "gone.json, which does not exist: give --force to create it"}),
    [](const testing::TestParamInfo<OddTargetRow> &row) { return std::string(row.param.name); });

TEST(Dump, WithForceALinksTargetIsWrittenWithItsModeAndTheLinkStays)
{
    ScratchDir dir("tkv40ctl-dump");
    SimModule sim({"--seed", "5", "--address", "12"});
    ASSERT_TRUE(sim.started());
    // Old content and a mode of its own let the test see both that the target was rewritten and
    // that its permissions were carried over.
    writeFile(dir.file("golden.json"), "old");
    ASSERT_EQ(::chmod(dir.file("golden.json").c_str(), 0640), 0);
    const std::string link = tkv::test::makeLinkTo(dir, "golden.json");
    ASSERT_FALSE(link.empty());
    const CtlRun run = runCtl({"-p", sim.link(), "dump", "-o", link, "--force"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // kindAt does not follow links, so this fails if dump put a regular file in the link's place
    // and left golden.json alone.
    EXPECT_EQ(kindAt(link), S_IFLNK);
    EXPECT_EQ(jsonFile(dir.file("golden.json")).value("station").toInt(), 12);
    struct stat st
    {
    };
    ASSERT_EQ(::stat(dir.file("golden.json").c_str(), &st), 0);
    // The mask drops the file type bits: a regular file's 0100640 becomes 0640.
    EXPECT_EQ(st.st_mode & 07777, mode_t(0640));

    // A link to a file not there yet: --force makes it, as the shell's > would.
    ASSERT_EQ(::symlink("later.json", dir.file("dangling.json").c_str()), 0);
    const CtlRun dangling
        = runCtl({"-p", sim.link(), "dump", "-o", dir.file("dangling.json"), "--force"});
    ASSERT_EQ(dangling.exitCode, 0) << dangling.err;
    // The link is still a link, and its relative target was created beside it in the scratch
    // folder, not in the working folder of the run.
    EXPECT_EQ(kindAt(dir.file("dangling.json")), S_IFLNK);
    EXPECT_EQ(jsonFile(dir.file("later.json")).value("station").toInt(), 12);
}

// A small tmpfs of the test's own, mounted on a folder of its scratch folder and unmounted with
// the object. Only root may mount one, and not in every container.
class ScratchTmpfs
{
public:
    // Never fails outright: when the folder cannot be made or mounted on, mounted() stays false
    // and why() has the system's reason, so that a test can skip itself.
    ScratchTmpfs(const std::string &at, const char *options)
        : m_at(at)
    {
        if (::mkdir(at.c_str(), 0700) != 0)
            m_why = std::strerror(errno);
        else if (::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) != 0)
            m_why = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
        else
            m_mounted = true;
    }
    ~ScratchTmpfs()
    {
        // MNT_DETACH takes the mount out of the tree even while something on it is still open,
        // where a plain unmount would fail as busy.
        if (m_mounted)
            ::umount2(m_at.c_str(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    const std::string &why() const { return m_why; }

private:
    std::string m_at;
    std::string m_why;
    bool m_mounted = false;
};

// Fills the filesystem of path with a file of that name until it takes no more.
bool fillUp(const std::string &path)
{
    // The file has to lie on the filesystem to be filled. It stays there afterwards and holds the
    // space until the test unlinks it.
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const std::string block(4096, 'x');
    // Each block is flushed at once. Otherwise the C library would keep bytes in its buffer and
    // the lack of space would show later, or only at fclose.
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) { }
    // Read before fclose, which may change errno. Any other reason for the stop, such as an I/O
    // error, returns false, because the disk is then not known to be full.
    const bool full = errno == ENOSPC;
    std::fclose(f);
    return full;
}

TEST(Dump, AFullDiskLeavesTheOldSnapshotAsItWas)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    ScratchDir dir("tkv40ctl-full");
    ASSERT_TRUE(dir.valid());
    // Declared after dir and so destroyed before it: the tmpfs is unmounted before the scratch
    // folder's own destructor runs. 64 KiB is sixteen blocks of fillUp, so filling it takes a
    // moment.
    const ScratchTmpfs disk(dir.file("disk"), "size=64k,mode=0700");
    if (!disk.mounted())
        GTEST_SKIP() << disk.why();
    SimModule sim({"--seed", "5"});
    ASSERT_TRUE(sim.started());
    const std::string snapshot = dir.file("disk/s.json");
    ASSERT_EQ(runCtl({"-p", sim.link(), "dump", "-o", snapshot}).exitCode, 0);
    // The first dump ran with room to spare; its bytes are kept to show that the failed dumps
    // below change none of them.
    const std::string old = contentOf(snapshot);
    ASSERT_TRUE(fillUp(dir.file("disk/fill")));

    const CtlRun full = runCtl({"-p", sim.link(), "dump", "-o", snapshot});
    EXPECT_EQ(full.exitCode, 1) << full.err;
    EXPECT_NE(full.err.find("dump: cannot write " + snapshot
                            + ": No space left on device; the "
                              "file there is as it was"),
              std::string::npos)
        << full.err;
    EXPECT_EQ(lineCount(full.err), 1u) << full.err;
    EXPECT_EQ(contentOf(snapshot), old);
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir.file("disk")))
        names.push_back(e.path().filename().string());
    // directory_iterator gives no particular order, so the names are sorted before they are
    // compared. A temporary file left by the failed dump would appear here as a third name.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> {"fill", "s.json"})) << "nothing left beside it";
    // With --json the same failure is the error object.
    const CtlRun json = runCtl({"-p", sim.link(), "--json", "dump", "-o", snapshot});
    EXPECT_EQ(json.exitCode, 1) << json.err;
    const QJsonObject error = json.json().value("error").toObject();
    EXPECT_EQ(error.value("exit").toInt(), 1) << json.outText();
    EXPECT_TRUE(error.value("says").toString().contains("No space left on device"))
        << json.outText();
    EXPECT_EQ(contentOf(snapshot), old);

    // With room again, the same dump replaces it.
    ASSERT_EQ(::unlink(dir.file("disk/fill").c_str()), 0);
    // With the filler gone the same command succeeds, so the failures above came from the lack of
    // space and not from the path or the module.
    const CtlRun roomy = runCtl({"-p", sim.link(), "dump", "-o", snapshot});
    EXPECT_EQ(roomy.exitCode, 0) << roomy.err;
    EXPECT_EQ(jsonFile(snapshot).value("format").toString(), "tkv40-snapshot");
}

// A golden module and its replacement with other settings in every kind of parameter.
class Apply : public testing::Test
{
protected:
    // The state files hold the modules' raw settings, not the units of the command line:
    // offset=-25 is -2.5 °C. In otherState baud-index=6, parity=2 and stop-bits=2 are the 19200,
    // even and 2 that the tests pass to reach that module at first.
    void SetUp() override
    {
        ASSERT_TRUE(dir.valid());
        writeFile(goldenState,
                  "address=3\noffset=-25\nled=1\nled-flash-mode=2\nprotocol=1\n"
                  "auto-send-interval=60\nupdate-time=2\n");
        writeFile(otherState,
                  "address=9\nbaud-index=6\nparity=2\nstop-bits=2\n"
                  "led-flash-mode=0\nauto-send=0\n");
    }

    // Dumps the golden module into snapshot.
    void dumpGolden()
    {
        // The module lives only as long as this call; what the tests use of it afterwards is the
        // snapshot. An ASSERT here leaves just this function, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        SimModule golden({"--seed", "1", "--state", goldenState});
        ASSERT_TRUE(golden.started());
        const CtlRun dump = runCtl({"-p", golden.link(), "dump", "-o", snapshot});
        ASSERT_EQ(dump.exitCode, 0) << dump.err;
    }

    // Must stay the first member: the three paths below are initialised from dir.file(), and
    // members are initialised in the order of their declaration.
    ScratchDir dir {"tkv40ctl-apply"};
    std::string goldenState = dir.file("golden.state");
    std::string otherState = dir.file("other.state");
    std::string snapshot = dir.file("golden.json");
};

TEST_F(Apply, MakesTheReplacementLikeTheGoldenModule)
{
    ASSERT_NO_FATAL_FAILURE(dumpGolden());
    const QJsonObject golden = jsonFile(snapshot).value("values").toObject();
    SimModule other({"--seed", "2", "--state", otherState});
    ASSERT_TRUE(other.started());
    // The replacement is reached at its old line and, without -a, through station 0, so its
    // address need not be known.
    const CtlRun run = runCtl({"-p", other.link(), "-b", "19200", "--parity", "even", "--stop-bits",
                               "2", "--json", "apply", snapshot});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const QJsonObject results = run.json().value(QString::fromStdString(other.link())).toObject();
    EXPECT_EQ(results.size(), 11) << "every writable parameter, not temperature and id";
    for (const QString &key : results.keys()) {
        const QJsonObject r = results.value(key).toObject();
        EXPECT_TRUE(r.value("pass").toBool()) << key.toStdString();
        // What was read back from the module has to equal the golden value as JSON, so a result
        // that merely claims to pass is not enough.
        EXPECT_EQ(r.value("read"), golden.value(key)) << key.toStdString();
    }
    // Frames are hexadecimal bytes: station 0, Modbus function 06 (write one register), register
    // 00 25, value 5A A5. More than one would mean a restart for each changed setting.
    EXPECT_EQ(framesStartingWith(other.received(), "00 06 00 25 5A A5"), 1u)
        << "one restart for the new station and line";

    // The replacement answers at the golden line and station and holds every writable value.
    const CtlRun get = runCtl({"-p", other.link(), "-a", "3", "--json", "get", "all"});
    ASSERT_EQ(get.exitCode, 0) << get.err;
    const QJsonObject now = get.json();
    for (const char *key : {"station", "update_time", "baud", "offset", "led", "led_mode",
                            "auto_send", "send_interval", "protocol", "stop_bits", "parity"})
        EXPECT_EQ(now.value(key), golden.value(key)) << key;
    EXPECT_NE(now.value("id"), golden.value("id")) << "the id is the module's own";

    // Now alike, a second apply writes nothing; with --all it writes every writable value.
    const std::size_t before = other.received().size();
    const CtlRun again = runCtl({"-p", other.link(), "-q", "apply", snapshot});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_TRUE(again.out.empty());
    const std::vector<std::string> frames = other.received();
    // The prefix holds station and function only, so it matches a write to any register, the
    // restart included.
    EXPECT_EQ(framesStartingWith({frames.begin() + std::ptrdiff_t(before), frames.end()}, "00 06"),
              0u);
    const CtlRun all = runCtl({"-p", other.link(), "-q", "apply", "--all", snapshot});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    const std::vector<std::string> allFrames = other.received();
    // frames.size() is where the second apply ended, so the slice holds the frames of the --all
    // run alone.
    EXPECT_EQ(framesStartingWith(
                  {allFrames.begin() + std::ptrdiff_t(frames.size()), allFrames.end()}, "00 06"),
              11u)
        << "eleven writes and no restart: nothing changed";
}

TEST_F(Apply, AddressedByItsOwnStationItGoesOnAtTheNewOne)
{
    ASSERT_NO_FATAL_FAILURE(dumpGolden());
    SimModule other({"--seed", "2", "--state", otherState});
    ASSERT_TRUE(other.started());
    const CtlRun run = runCtl({"-p", other.link(), "-b", "19200", "--parity", "even", "--stop-bits",
                               "2", "-a", "9", "-q", "apply", snapshot});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> frames = other.received();
    // Finds the restart, sent to the old station 9. It splits the record in two: what comes before
    // went to 9, what follows must go to 3.
    const auto restart = std::find_if(frames.begin(), frames.end(), [](const std::string &f) {
        return f.rfind("09 06 00 25 5A A5", 0) == 0;
    });
    ASSERT_NE(restart, frames.end());
    EXPECT_EQ(framesStartingWith({frames.begin(), restart}, "09 03"), 4u) << "read at station 9";
    // The range begins with the restart itself, hence the minus one: with five frames from there
    // on, four must be reads at station 3. A write in that range would fail the check too.
    EXPECT_EQ(framesStartingWith({restart, frames.end()}, "03 03"),
              std::size_t(frames.end() - restart - 1))
        << "after the restart every request goes to station 3";
}

TEST_F(Apply, WithoutRestartTheNewStationAndLineWaitInTheModule)
{
    ASSERT_NO_FATAL_FAILURE(dumpGolden());
    SimModule other({"--seed", "2", "--state", otherState});
    ASSERT_TRUE(other.started());
    const CtlRun run = runCtl({"-p", other.link(), "-b", "19200", "--parity", "even", "--stop-bits",
                               "2", "-a", "9", "apply", "--no-restart", snapshot});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // A pass means that the register reads back the new value. The module goes on answering at its
    // old station and line, as the get below shows.
    EXPECT_NE(run.outText().find("  station:       PASS 3\n"), std::string::npos) << run.outText();
    EXPECT_NE(run.outText().find("  baud:          PASS 9600\n"), std::string::npos);
    EXPECT_EQ(framesStartingWith(other.received(), "09 06 00 25"), 0u);
    // Still at its old line and station until it restarts.
    const CtlRun get = runCtl({"-p", other.link(), "-b", "19200", "--parity", "even", "--stop-bits",
                               "2", "-a", "9", "-q", "get", "station", "led_mode"});
    EXPECT_EQ(get.exitCode, 0) << get.err;
    // Asked at station 9, the module already reports 3 as its station setting, while led_mode took
    // effect without a restart: mode2 is the golden module's.
    EXPECT_EQ(get.outText(), "3\nmode2\n");
}

TEST_F(Apply, ThreePortsAtOnceWithOneModuleSilent)
{
    ASSERT_NO_FATAL_FAILURE(dumpGolden());
    SimModule first({"--seed", "3"});
    SimModule silent({"--seed", "4", "--fault", "silent"});
    SimModule third({"--seed", "5"});
    ASSERT_TRUE(first.started() && silent.started() && third.started());
    // All three ports are given in one run, the silent one in the middle, so its failure must
    // neither stop the others nor disturb the order of the output.
    const CtlRun run
        = runCtl({"-p", first.link(), "-p", silent.link(), "-p", third.link(), "apply", snapshot});
    // One silent module decides the exit code, though the other two were written.
    EXPECT_EQ(run.exitCode, 4) << run.err;
    // The silent port's failure, then the pointer to scan and doctor for it alone.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
    EXPECT_NE(run.err.find(silent.link() + ": reading the module: get temperature"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(run.endsWithSilentPortHint(silent.link())) << run.err;
    // One block per port in the order given: a header and eleven results.
    const std::vector<std::string> &out = run.out;
    ASSERT_EQ(out.size(), 36u) << run.outText();
    const std::vector<std::pair<std::size_t, std::string>> blocks {
        {0, first.link()}, {12, silent.link()}, {24, third.link()}};
    for (const auto &[at, port] : blocks) {
        EXPECT_EQ(out[at], port + ":");
        // The silent port still gets its eleven lines, each a FAIL with the expected value, so the
        // blocks keep the same length whatever happened on the port.
        for (std::size_t i = at + 1; i < at + 12; ++i)
            EXPECT_NE(out[i].find(port == silent.link() ? " FAIL expected " : " PASS "),
                      std::string::npos)
                << out[i];
    }
    // The third module restarted at the golden station with the golden values.
    const CtlRun get = runCtl({"-p", third.link(), "-a", "3", "-q", "get", "led_mode"});
    EXPECT_EQ(get.exitCode, 0) << get.err;
    EXPECT_EQ(get.outText(), "mode2\n");
}

// apply -v writes each frame's line as it goes, so a run killed part-way leaves what it did.
TEST_F(Apply, VerboseLogIsWrittenAsItGoes)
{
    ASSERT_NO_FATAL_FAILURE(dumpGolden());
    // Slow replies, so that the apply is still at work when it is killed.
    SimModule other({"--seed", "2", "--state", otherState, "--fault", "delay=200"});
    ASSERT_TRUE(other.started());
    // Started as a child process and not through runCtl, which returns a finished run: this one
    // has to be killed while it works.
    tkv::test::ChildProcess apply;
    ASSERT_TRUE(apply.start({TKV40CTL_PATH, "-p", other.link(), "-b", "19200", "--parity", "even",
                             "--stop-bits", "2", "--timeout", "2000", "-v", "apply", snapshot},
                            dir.file("apply.err")));
    // Waits on the module's record and not on the log, so the kill comes after three writes have
    // reached the far end, whatever the log holds by then.
    ASSERT_TRUE(until([&] { return framesStartingWith(other.received(), "00 06") >= 3; }, 60'000))
        << apply.errorOutput();
    // Taken before the stop, since the lock file is recognised by this process id after the
    // process has gone.
    const pid_t applyPid = apply.pid();
    // The shell's way of giving a death by signal: 128 + 9 = 137. A run that had already finished
    // would give its own exit code.
    EXPECT_EQ(apply.stop(SIGKILL), 128 + SIGKILL) << "killed while at work";
    removeLockFileLeftBy(applyPid, other.link());
    const std::string log = apply.errorOutput();
    EXPECT_EQ(count(log, " RX 00 03 "), 4u) << "the four reads and their replies\n" << log;
    // Not an exact count, because more writes may go out between the check above and the kill. The
    // four reads come before the first write and are complete by then.
    EXPECT_GE(count(log, " TX 00 06 "), 3u) << log;
}

// The far end of a pseudo-terminal played by the test: a device that takes every write (its
// reply the request's copy) and keeps none, every register reading 0. With hangUpAt, it hangs
// up when that frame (counted from 1) arrives, leaving it unanswered.
class ForgetfulModule
{
public:
    // The thread starts in the initialiser list and uses the other members at once, which works
    // because m_thread is declared last. The default 0 never hangs up, since the first frame
    // already counts as 1.
    explicit ForgetfulModule(std::size_t hangUpAt = 0)
        : m_hangUpAt(hangUpAt)
        , m_thread([this] { serve(); })
    { }
    ~ForgetfulModule()
    {
        // The flag has to be set before the join, or serve() would go on for ever. It looks at the
        // flag after each poll, which waits 20 ms at most.
        m_stop = true;
        m_thread.join();
    }
    const std::string &device() const { return m_pty.devicePath(); }

private:
    // Runs on m_thread and answers one request at a time until the flag is set, the chosen frame
    // arrives or a reply cannot be written in full.
    void serve()
    {
        ByteArray frame;
        while (!m_stop) {
            pollfd p {m_pty.master(), POLLIN, 0};
            std::uint8_t buf[256];
            if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN))
                continue;
            const ssize_t n = ::read(m_pty.master(), buf, sizeof buf);
            if (n <= 0)
                continue;
            // A request may arrive in pieces, so bytes are gathered up to 8, the length of both
            // requests answered here: station, function, two bytes of register, two of count or
            // value, two of CRC.
            frame.insert(frame.end(), buf, buf + n);
            if (frame.size() < 8)
                continue;
            // Counts whole requests, not reads from the terminal. The hang-up leaves the request
            // unanswered and ends the thread; the destructor can still join it.
            if (++m_frames == m_hangUpAt) {
                m_pty.hangUp();
                return;
            }
            // The right answer to a write as it stands, because Modbus function 06 is confirmed by
            // repeating the request. For a read it is replaced below.
            ByteArray reply = frame;
            if (frame[1] == 0x03) {
                // The low byte of the register count. A read of 2 registers gets the station, 03,
                // a byte count of 4, four zero bytes and the CRC, 9 bytes in all.
                const std::uint8_t words = frame[5];
                reply = {frame[0], 0x03, std::uint8_t(2 * words)};
                reply.insert(reply.end(), 2 * words, 0);
                AppendCRC(reply);
            }
            frame.clear();
            if (::write(m_pty.master(), reply.data(), reply.size()) != ssize_t(reply.size()))
                return;
        }
    }

    // The members serve() uses stand before m_thread, so they exist before the thread starts.
    // m_frames is touched by that thread alone; m_stop is shared with the destructor and therefore
    // atomic.
    tkv::test::PseudoTerminal m_pty;
    const std::size_t m_hangUpAt;
    std::size_t m_frames = 0;
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};

TEST_F(Apply, AValueThatDoesNotStickFailsWithExitSeven)
{
    ASSERT_NO_FATAL_FAILURE(dumpGolden());
    ForgetfulModule module;
    // Every register reads 0, so the golden values other than 0 get written, and the module
    // confirms those writes. Only reading back afterwards can show that none was kept.
    const CtlRun run = runCtl({"-p", module.device(), "--no-restart", "apply", snapshot});
    EXPECT_EQ(run.exitCode, 7) << run.err;
    const std::string out = run.outText();
    // Written but read back as 0: a FAIL naming both; what the golden module holds as 0 passes.
    EXPECT_NE(out.find("  offset:        FAIL expected -2.5 °C, read 0.0 °C\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("  led:           FAIL expected on, read off\n"), std::string::npos);
    // The golden module has auto_send off, which is 0, so the module that forgets everything holds
    // the right value here.
    EXPECT_NE(out.find("  auto_send:     PASS off\n"), std::string::npos);
    EXPECT_NE(run.err.find(": offset: expected -2.5 °C, read 0.0 °C"), std::string::npos)
        << run.err;
}

// A bad snapshot file and a part of the one line that names its fault.
struct BadFileRow : tkv::test::NamedRow
{
    // The whole content of the file. A std::string and not a const char *, because most rows build
    // it from Head.
    std::string text;
    const char *message;
};

class BadSnapshotFile
    : public testing::Test
    , public testing::WithParamInterface<BadFileRow>
{
};

TEST_P(BadSnapshotFile, IsRefusedWithNothingSent)
{
    ScratchDir dir("tkv40ctl-bad");
    const std::string file = dir.file("bad.json");
    writeFile(file, GetParam().text);
    SimModule sim({"--seed", "1"});
    // A second port shows that the file is checked before any port is used, not once for each
    // port: there is a single line of error and neither module hears anything.
    SimModule second({"--seed", "2"});
    ASSERT_TRUE(sim.started() && second.started());
    const CtlRun run = runCtl({"-p", sim.link(), "-p", second.link(), "apply", file});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("nothing sent"), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_TRUE(run.out.empty());
    // Checked at the far end: a read reaches the modules, the refused apply did not.
    EXPECT_EQ(runCtl({"-p", sim.link(), "get", "id"}).exitCode, 0);
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_EQ(second.stop(), 0);
    // The one frame is the get's, sent to the first module alone. The second was not asked
    // anything, so its record must be empty.
    EXPECT_EQ(sim.received().size(), 1u);
    EXPECT_TRUE(second.received().empty());
}

// The start of a valid snapshot up to the values. The outer object is left open, so a row adds the
// values object and one more closing brace.
const std::string Head = "{\"format\": \"tkv40-snapshot\", \"version\": 1, \"values\": ";

// Several rows put a good led before the fault. An apply that sent values while still reading the
// file would write led first, and the test would see that frame at the module. 248 is the first
// station past the upper limit of 247.
INSTANTIATE_TEST_SUITE_P(
    Rows, BadSnapshotFile,
    testing::Values(BadFileRow {"NotJson", "led=on\n", "not JSON"},
                    BadFileRow {"Truncated", Head + "{\"led\": \"on\", \"offs", "truncated"},
                    BadFileRow {"AnotherFormat",
                                "{\"format\": \"modbus-dump\", \"version\": 1, \"values\": {}}",
                                "another format"},
                    BadFileRow {"AnotherVersion",
                                "{\"format\": \"tkv40-snapshot\", \"version\": 3, \"values\": {}}",
                                "version 3 is not"},
                    BadFileRow {"WrongType", Head + "{\"led\": \"on\", \"offset\": \"-2.5\"}}",
                                "values.offset must be a number"},
                    BadFileRow {"OutOfRange", Head + "{\"led\": \"on\", \"station\": 248}}",
                                "values.station must be 1 to 247"},
                    BadFileRow {"UnknownKey", Head + "{\"led\": \"on\", \"colour\": \"red\"}}",
                                "unknown key 'colour'"},
                    BadFileRow {"AKeyGivenTwice", Head + "{\"offset\": 0, \"offset\": -3.5}}",
                                "key 'offset' given twice in values"}),
    [](const testing::TestParamInfo<BadFileRow> &row) { return std::string(row.param.name); });

// Something other than a regular file of at most 1 MiB as apply's file.
struct OddApplyRow : tkv::test::NamedRow
{
    tkv::test::OddFileMaker make;
    // The reason alone, without the full stop or the rest of the sentence; the test builds the
    // message around it with the file's path and "nothing sent".
    const char *reason;
};

class OddApplyFile
    : public testing::Test
    , public testing::WithParamInterface<OddApplyRow>
{
};

// Refused at once in one line, with nothing sent: a FIFO without a writer would block the read
// for ever, the zero device feed it without end.
TEST_P(OddApplyFile, IsRefusedWithNothingSent)
{
    ScratchDir dir("tkv40ctl-odd");
    std::string skip;
    const std::string file = GetParam().make(dir, skip);
    // As for dump's odd targets: a reason skips the row, an empty path without one is an error
    // with errno.
    if (file.empty() && !skip.empty())
        GTEST_SKIP() << skip;
    ASSERT_FALSE(file.empty()) << std::strerror(errno);
    SimModule sim({"--seed", "1"});
    ASSERT_TRUE(sim.started());
    const CtlRun run = runCtl({"-p", sim.link(), "apply", file});
    EXPECT_EQ(run.exitCode, 2) << run.err;
    // The path, the reason and "nothing sent" are checked as one connected text, so a right reason
    // for another file would not pass.
    EXPECT_NE(
        run.err.find("apply: cannot read " + file + ": " + GetParam().reason + "; nothing sent"),
        std::string::npos)
        << run.err;
    EXPECT_EQ(lineCount(run.err), 1u) << run.err;
    EXPECT_TRUE(run.out.empty());
    EXPECT_EQ(runCtl({"-p", sim.link(), "get", "id"}).exitCode, 0);
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_EQ(sim.received().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OddApplyFile,
    testing::Values(
        OddApplyRow {"Fifo", tkv::test::makeFifo, "a FIFO, not a regular file"},
        OddApplyRow {"ZeroDevice",
                     [](const ScratchDir &, std::string &) { return std::string("/dev/zero"); },
                     "a character device, not a regular file"},
        OddApplyRow {"Folder", tkv::test::makeFolder, "a folder, not a regular file"},
        // A good snapshot, but padded past the most a snapshot may take.
        OddApplyRow {"PastOneMiB",
                     [](const ScratchDir &dir, std::string &) {
                         const std::string file = dir.file("padded.json");
                         // 1 << 20 is 1048576 spaces, exactly 1 MiB, so the JSON in front takes
                         // the file past the limit. Spaces after the object are valid JSON, which
                         // leaves the size as the one thing to refuse.
                         writeFile(file, Head + "{\"led\": \"on\"}}" + std::string(1 << 20, ' '));
                         return file;
                     },
                     "larger than 1 MiB, not a snapshot"}),
    [](const testing::TestParamInfo<OddApplyRow> &row) { return std::string(row.param.name); });

TEST(ApplyStopped, SaysWhatWasWrittenAndThatARerunFinishesIt)
{
    ScratchDir dir("tkv40ctl-stopped");
    const std::string file = dir.file("part.json");
    // All four values differ from the 0 that ForgetfulModule reads for everything, so each needs a
    // write. The writes go out in this order, with station last, before the restart.
    writeFile(file,
              Head
                  + "{\"update_time\": 5, \"offset\": -2.5, \"led\": \"on\", "
                    "\"station\": 7}}");
    // Four reads, the writes of update_time and offset answered; gone at the write of led.
    ForgetfulModule module(7);
    const CtlRun run = runCtl({"-p", module.device(), "apply", file});
    // The same code as for a port lost during a watch. led counts as not confirmed and not as
    // unwritten: its request went out, and whether the device acted on it cannot be known.
    EXPECT_EQ(run.exitCode, 3) << run.err;
    // One line: the failure that stopped the run, what it left, and the fix.
    EXPECT_NE(run.err.find(module.device()
                           + ": set led: port hung up; apply stopped part-way (written: "
                             "update_time, offset; not confirmed: led; not written: station, the "
                             "restart); fix: plug the adapter in again (or start what serves the "
                             "port); running the same apply again finishes it\n"),
              std::string::npos)
        << run.err;
}

// The JSON lines of a watch: every sample, then the summary.
struct Watched
{
    // In the order of output. A line that is not a JSON object lands here as an empty object and
    // so upsets the expected number of samples.
    std::vector<QJsonObject> samples;
    QJsonObject summary;
};

// Tells the lines apart by the key "summary" and not by their place, so it also serves a watch
// that ended early.
Watched watched(const CtlRun &run)
{
    Watched w;
    for (const std::string &line : run.out) {
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        if (o.contains("summary"))
            w.summary = o.value("summary").toObject();
        else
            w.samples.push_back(o);
    }
    return w;
}

// Overloads count() above for the summary's counters. A missing counter gives -1, so it cannot
// pass for a true count of 0.
int count(const QJsonObject &summary, const char *key)
{
    return summary.value(key).toInt(-1);
}

TEST(Watch, ADroppingLineGetsFourRepliesInFive)
{
    // One reply in five is dropped: of 100 requests about 80 are answered, and the limits of 70
    // and 90 below leave room for chance.
    SimModule sim({"--seed", "2", "--temperature", "25.3", "--fault", "drop=0.2"});
    ASSERT_TRUE(sim.started());
    // runCtl's time-out of a second: a reply late on a loaded machine is not taken for a drop.
    const CtlRun run = runCtl(
        {"-p", sim.link(), "--json", "watch", "temperature", "--interval", "0", "--count", "100"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Watched w = watched(run);
    ASSERT_EQ(w.samples.size(), 100u);
    EXPECT_EQ(run.out.back().rfind("{\"summary\"", 0), 0u) << "the summary is the last line";
    const int requests = count(w.summary, "requests");
    const int replies = count(w.summary, "replies");
    EXPECT_EQ(requests, 100);
    EXPECT_GE(replies, 70);
    EXPECT_LE(replies, 90);
    // Every request ends as either a reply or a time-out; with this fault nothing may be counted
    // as a bad CRC or an echo.
    EXPECT_EQ(count(w.summary, "timeouts"), requests - replies);
    EXPECT_EQ(count(w.summary, "crc_failures"), 0);
    EXPECT_EQ(count(w.summary, "echoes"), 0);
    int missing = 0;
    for (const QJsonObject &o : w.samples) {
        const QJsonValue t = o.value("values").toObject().value("temperature");
        EXPECT_TRUE(o.value("time").toString().endsWith('Z'));
        // A lost reading stays in the sample as null with its reason under errors, so the sample
        // is not left out and the two ways of counting can be compared.
        if (t.isNull()) {
            ++missing;
            EXPECT_EQ(o.value("errors").toObject().value("temperature").toString(), "no reply");
        } else {
            EXPECT_EQ(t.toDouble(), 25.3);
        }
    }
    EXPECT_EQ(missing, requests - replies);
    const QJsonObject trip = w.summary.value("round_trip_ms").toObject();
    // The defaults differ so that an absent figure on the right fails: it becomes -2, below
    // anything the left side can give.
    EXPECT_LE(trip.value("min").toInt(-1), trip.value("median").toInt(-2));
    EXPECT_LE(trip.value("median").toInt(-1), trip.value("p95").toInt(-2));
    EXPECT_LE(trip.value("p95").toInt(-1), trip.value("max").toInt(-2));
    // 8 bytes out and 7 back take 16 ms at 9600 baud, plus the module's 5 ms turnaround.
    EXPECT_GE(trip.value("min").toInt(), 21);
}

TEST(Watch, CountsCrcFailuresApart)
{
    // About one reply in ten is damaged, 12 of the 120 here. The test asks for at least one and
    // fewer than 30, and then that all counters agree with each other.
    SimModule sim({"--seed", "3", "--fault", "crc=0.1"});
    ASSERT_TRUE(sim.started());
    const CtlRun run = runCtl(
        {"-p", sim.link(), "--json", "watch", "offset", "led", "--interval", "0", "--count", "60"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Watched w = watched(run);
    ASSERT_EQ(w.samples.size(), 60u);
    const int failures = count(w.summary, "crc_failures");
    EXPECT_GT(failures, 0);
    EXPECT_LT(failures, 30);
    EXPECT_EQ(count(w.summary, "requests"), 120) << "offset and led are two reads";
    EXPECT_EQ(count(w.summary, "replies") + failures, 120);
    EXPECT_EQ(count(w.summary, "timeouts"), 0);
    int bad = 0;
    for (const QJsonObject &o : w.samples) {
        // offset and led come from separate reads, so a damaged reply spoils one key. Were they
        // read together, one failure would mark both keys and bad would exceed failures.
        for (const char *key : {"offset", "led"})
            bad += o.value("errors").toObject().value(key).toString() == "bad reply (crc)";
    }
    EXPECT_EQ(bad, failures);
}

TEST(Watch, ReadsThroughAnEchoingAdapter)
{
    SimModule sim({"--seed", "3", "--temperature", "-7.5", "--fault", "echo"});
    ASSERT_TRUE(sim.started());
    const CtlRun run = runCtl({"-p", sim.link(), "--echo", "auto", "--csv", "watch", "temperature",
                               "station", "led", "--interval", "5", "--count", "8"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The heading and eight samples. The summary is not among them, so the CSV on standard output
    // can be read by a program as it is.
    ASSERT_EQ(run.out.size(), 9u) << run.outText();
    EXPECT_EQ(run.out[0], "time,temperature,station,led");
    for (std::size_t i = 1; i < run.out.size(); ++i) {
        const std::string &row = run.out[i];
        // The time differs from run to run, so the row is compared from its first comma on.
        EXPECT_EQ(row.substr(row.find(',')), ",-7.5,1,off") << row;
    }
    // With --csv the summary goes to standard error: two reads a sample, each echoed.
    EXPECT_NE(run.err.find("requests:      16\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("replies:       16\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("echoes:        16\n"), std::string::npos) << run.err;
}

TEST(Watch, CtrlCEndsItWithTheSummary)
{
    SimModule sim({"--seed", "3"});
    ASSERT_TRUE(sim.started());
    ScratchDir dir("tkv40ctl-watch");
    tkv::test::ChildProcess watch;
    // A generous time-out, as runCtl gives: on a loaded machine every request gets its reply.
    ASSERT_TRUE(watch.start({TKV40CTL_PATH, "-p", sim.link(), "--timeout", "5000", "watch",
                             "temperature", "id", "--interval", "20"},
                            dir.file("stderr")));
    // Waiting for a sample makes sure that the watch is at work before the signal; without it
    // SIGINT could come while the program is still starting.
    const std::string first = watch.firstLine();
    EXPECT_NE(first.find("  temperature="), std::string::npos) << first;
    EXPECT_NE(first.find("  id="), std::string::npos) << first;
    EXPECT_EQ(watch.stop(SIGINT), 0) << watch.errorOutput();
    const std::vector<std::string> lines = watch.outputLines();
    // The summary takes eight lines: an empty one, six or more counts and figures, and the round
    // trip last. The check also keeps the unsigned subtraction below from wrapping around.
    ASSERT_GE(lines.size(), 8u);
    const std::size_t samples = lines.size() - 8;
    EXPECT_EQ(lines[samples], "");
    // temperature and id are not adjacent: two reads a sample.
    EXPECT_EQ(lines[samples + 1], "requests:      " + std::to_string(2 * samples));
    EXPECT_EQ(lines[samples + 2], "replies:       " + std::to_string(2 * samples));
    EXPECT_EQ(lines[samples + 7].rfind("round_trip_ms: min ", 0), 0u) << lines[samples + 7];
}

// A module unplugged mid-watch (its process killed, so the far end of its pseudo-terminal
// closes): the watch says so at once and in its summary, and ends with the code of a port that
// cannot be used.
TEST(Watch, AnUnpluggedModuleEndsItSayingSo)
{
    // Text and JSON output each get a module of their own, since the module is killed in each
    // round.
    for (const bool json : {false, true}) {
        SimModule sim({"--seed", "3"});
        ASSERT_TRUE(sim.started());
        ScratchDir dir("tkv40ctl-watch");
        tkv::test::ChildProcess watch;
        std::vector<std::string> args {TKV40CTL_PATH, "-p", sim.link(), "--timeout", "1000"};
        if (json)
            args.push_back("--json");
        args.insert(args.end(), {"watch", "temperature", "--interval", "20"});
        ASSERT_TRUE(watch.start(args, dir.file("stderr")));
        EXPECT_NE(watch.firstLine().find("temperature"), std::string::npos);
        // SIGKILL leaves the module no chance to end in good order, which comes closest to pulling
        // the plug.
        EXPECT_EQ(sim.stop(SIGKILL), 128 + SIGKILL);
        // The watch has no --count and gets no signal: it has to end by itself, within 30 seconds.
        EXPECT_EQ(watch.wait(30'000), 3) << watch.errorOutput();
        const std::string err = watch.errorOutput();
        EXPECT_EQ(count(err, "\n"), 1u) << err;
        EXPECT_EQ(err.rfind("tkv40ctl: watch: " + sim.link() + ": port hung up at ", 0), 0u) << err;
        const std::vector<std::string> lines = watch.outputLines();
        ASSERT_GE(lines.size(), 3u);
        if (json) {
            // watched() looks at the output lines alone, so the exit code 0 in this hand-made
            // CtlRun has no meaning.
            const Watched w = watched({0, lines, err});
            EXPECT_EQ(w.summary.value("lost").toObject().value("says").toString(), "port hung up")
                << lines.back();
            EXPECT_EQ(w.samples.back().value("errors").toObject().value("temperature"),
                      "port hung up");
        } else {
            EXPECT_EQ(lines.back().rfind("lost:          port hung up at ", 0), 0u) << lines.back();
            ASSERT_GE(lines.size(), 10u);
            // The loss adds a ninth line to the summary, so the last sample is the tenth line from
            // the end: with 12 lines, index 2. It still shows the key, with a dash and the reason.
            EXPECT_NE(lines[lines.size() - 10].find("  temperature=- (port hung up)"),
                      std::string::npos)
                << lines[lines.size() - 10];
        }
    }
}

TEST(Watch, AKeyWithoutAReplyIsEmptyInCsv)
{
    SimModule sim({"--fault", "silent"});
    ASSERT_TRUE(sim.started());
    const CtlRun run = runCtl({"-p", sim.link(), "--timeout", "50", "--csv", "watch", "temperature",
                               "id", "--interval", "0", "--count", "2"});
    EXPECT_EQ(run.exitCode, 4) << "not one reply";
    ASSERT_EQ(run.out.size(), 3u);
    // From the first comma on, the row is the two commas before two empty columns, so the columns
    // keep their places under the heading.
    EXPECT_EQ(run.out[1].substr(run.out[1].find(',')), ",,");
    // temperature and id are two reads, and two samples make four requests, all of them timed out.
    EXPECT_NE(run.err.find("timeouts:      4\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("round_trip_ms: - (no reply)"), std::string::npos) << run.err;
}

TEST(CommandLine, HelpNamesTheSnapshotCommandsAndTheirOptions)
{
    const CtlRun help = runCtl({"--help"});
    ASSERT_EQ(help.exitCode, 0);
    for (const char *part : {"dump [-o FILE]", "apply FILE [--all] [--no-restart]",
                             "watch KEY... [--interval MS] [--count N]", "--output", "--all",
                             "--no-restart", "--interval", "--count"})
        EXPECT_NE(help.outText().find(part), std::string::npos) << part;
    // /dev/null is no serial port, yet the message is about the interval: the options are checked
    // before the port is used. The upper limit of 86400000 ms is one day.
    const CtlRun bad = runCtl({"-p", "/dev/null", "watch", "id", "--interval", "-5"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("--interval must be 0 to 86400000 ms"), std::string::npos) << bad.err;
    const CtlRun misplaced = runCtl({"-p", "/dev/null", "get", "all", "--no-restart"});
    EXPECT_EQ(misplaced.exitCode, 2);
    EXPECT_NE(misplaced.err.find("--no-restart is an option of apply only"), std::string::npos)
        << misplaced.err;
}

TEST(CommandLine, ForceIsDumpsAndSaysWhatItDoes)
{
    const CtlRun help = runCtl({"dump", "--help"});
    ASSERT_EQ(help.exitCode, 0);
    EXPECT_NE(help.outText().find("--force"), std::string::npos) << help.outText();
    EXPECT_NE(help.outText().find("symbolic link"), std::string::npos) << help.outText();
    // An option that belongs to another command is refused, not ignored, so a user does not
    // believe that it had an effect.
    const CtlRun misplaced = runCtl({"-p", "/dev/null", "get", "id", "--force"});
    EXPECT_EQ(misplaced.exitCode, 2);
    EXPECT_NE(misplaced.err.find("--force is an option of dump only"), std::string::npos)
        << misplaced.err;
}

TEST(CommandLine, OnlyApplyTakesSeveralPorts)
{
    // Neither path is a serial port, but the refusal has to name the number of ports, which is
    // wrong for get whatever the devices are.
    const CtlRun run = runCtl({"-p", "/dev/null", "-p", "/dev/zero", "get", "id"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("get takes one -p"), std::string::npos) << run.err;
}

} // namespace
