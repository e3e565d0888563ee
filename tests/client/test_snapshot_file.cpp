// Snapshot files on disk: apply reads only a regular file of bounded size, and dump -o writes
// only a regular file, whole or not at all. The odd files (FIFOs, sockets, folders, links, device
// nodes) are made by each test in a scratch folder of its own.

#include "NamedRow.h"
#include "OddFiles.h"
#include "ScratchDir.h"
#include "SnapshotFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace tkv::client;
using namespace tkv::test;

// Paths and text are kept here as std::string, while the functions under test take QString.
// fromStdString reads the bytes as UTF-8.
QString q(const std::string &s)
{
    return QString::fromStdString(s);
}

// The stream is a temporary that is flushed and closed when the statement ends, so the bytes are
// on file before the caller's next step. An existing file is emptied first. A failure is not
// reported here.
void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A file that can't be opened reads as an empty string, so comparing with a non-empty text also
// proves that the file exists.
std::string contentOf(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The names in a folder, sorted.
std::vector<std::string> namesIn(const std::string &folder)
{
    std::vector<std::string> names;
    // The iterator leaves out "." and ".." and gives names in no fixed order, hence the sort
    // below. Any leftover temporary file, hidden or not, shows up in the list.
    for (const auto &e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Follows links, so for a link this is its target's mode. Only the permission bits are kept, which
// means the failure value mode_t(-1) can't equal the mode of a real file.
mode_t modeOf(const std::string &path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

// ---------------------------------------------------------------------------------------------
// Reading

TEST(SnapshotFileRead, ARegularFileOfUpToTheLimitIsReadWhole)
{
    ScratchDir dir("tkv40ctl-read");
    // Spaces are no snapshot, yet they are read without complaint: reading checks only the kind
    // and size of the file, not its text. This is the last size accepted; the row
    // OneBytePastTheLimit holds the first one refused.
    const std::string atLimit(MostSnapshotBytes, ' ');
    writeFile(dir.file("at-limit.json"), atLimit);
    const SnapshotFileRead whole = readSnapshotFile(q(dir.file("at-limit.json")));
    ASSERT_TRUE(whole.bytes) << whole.reason.toStdString();
    EXPECT_EQ(whole.bytes->size(), MostSnapshotBytes);

    // Through a symbolic link, as any program reads a file.
    writeFile(dir.file("s.json"), "{}");
    // A link's relative text is resolved from the folder that holds the link, so "s.json" is found
    // in the scratch folder whatever the working directory is.
    ASSERT_EQ(::symlink("s.json", dir.file("link.json").c_str()), 0);
    const SnapshotFileRead linked = readSnapshotFile(q(dir.file("link.json")));
    ASSERT_TRUE(linked.bytes) << linked.reason.toStdString();
    EXPECT_EQ(*linked.bytes, "{}");
}

// An odd file in the snapshot's place, and a part of the one line that refuses it.
struct OddReadRow : tkv::test::NamedRow
{
    // Makes the odd file and returns its path. An empty path with the skip text set means that
    // this machine or user can't make it; an empty path alone means that making it failed, with
    // the cause in errno.
    OddFileMaker make;
    const char *reason;
};

class OddSnapshotFile
    : public testing::Test
    , public testing::WithParamInterface<OddReadRow>
{
};

TEST_P(OddSnapshotFile, IsRefusedWithItsKindNamed)
{
    ScratchDir dir("tkv40ctl-read");
    std::string skip;
    const std::string path = GetParam().make(dir, skip);
    // GTEST_SKIP returns from the test, so the order matters: a file that can't be made here is
    // skipped, and only an unexplained empty path gets as far as the assertion below, which fails
    // with errno's text.
    if (path.empty() && !skip.empty())
        GTEST_SKIP() << skip;
    ASSERT_FALSE(path.empty()) << std::strerror(errno);
    const SnapshotFileRead read = readSnapshotFile(q(path));
    EXPECT_FALSE(read.bytes);
    EXPECT_NE(read.reason.indexOf(QLatin1String(GetParam().reason)), -1)
        << read.reason.toStdString();
    // The reason is to fit on one line of output, so it must hold no line break, not even at its
    // end.
    EXPECT_FALSE(read.reason.contains('\n'));
}

// Each row pairs a way to make the file with the words expected in the reason. /dev/zero never
// ends, so a reader that did not check the kind first would be stopped by nothing but its size
// limit. A missing file is reported in the system's own words.
INSTANTIATE_TEST_SUITE_P(
    Rows, OddSnapshotFile,
    testing::Values(
        OddReadRow {"Fifo", makeFifo, "a FIFO, not a regular file"},
        OddReadRow {"Folder", makeFolder, "a folder, not a regular file"},
        OddReadRow {"Socket", makeSocket, "a socket, not a regular file"},
        OddReadRow {"ZeroDevice",
                    [](const ScratchDir &, std::string &) { return std::string("/dev/zero"); },
                    "a character device, not a regular file"},
        OddReadRow {"OneBytePastTheLimit",
                    [](const ScratchDir &dir, std::string &) {
                        const std::string path = dir.file("big.json");
                        writeFile(path, std::string(MostSnapshotBytes + 1, ' '));
                        return path;
                    },
                    "larger than 1 MiB"},
        OddReadRow {"Missing",
                    [](const ScratchDir &dir, std::string &) { return dir.file("none.json"); },
                    "No such file or directory"}),
    [](const testing::TestParamInfo<OddReadRow> &row) { return std::string(row.param.name); });

// A FIFO with bytes waiting in it: refused at once, without blocking and without taking any of
// them, whether by path or on a descriptor that a swapped path would have given.
TEST(SnapshotFileRead, AFifoHoldingBytesIsLeftUnread)
{
    ScratchDir dir("tkv40ctl-read");
    const std::string path = dir.file("fifo");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // On Linux, opening a FIFO for both reading and writing succeeds without waiting for another
    // process. Keeping this descriptor open also keeps the pipe's buffer alive, so the bytes
    // written next are still there at the end of the test.
    const int holder = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(holder, 0);
    const std::string waiting = "{\"format\": \"tkv40-snapshot\"}";
    ASSERT_EQ(::write(holder, waiting.data(), waiting.size()), ssize_t(waiting.size()));

    EXPECT_FALSE(readSnapshotFile(q(path)).bytes);
    // With O_NONBLOCK a FIFO opens for reading at once. This gives readSnapshotFrom a descriptor
    // that is already on the FIFO, so the refusal must come from checking the descriptor and can't
    // rest on an earlier look at the path.
    const int opened = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(opened, 0);
    const SnapshotFileRead onDescriptor = readSnapshotFrom(opened);
    ::close(opened);
    EXPECT_FALSE(onDescriptor.bytes);
    EXPECT_NE(onDescriptor.reason.indexOf("a FIFO"), -1) << onDescriptor.reason.toStdString();

    char back[256];
    // The holder gets back the full 28 bytes it wrote, which shows that neither read above took
    // any. The buffer is larger than the text, so a wrong count would not be hidden.
    EXPECT_EQ(::read(holder, back, sizeof back), ssize_t(waiting.size()));
    ::close(holder);
}

// A file whose size says 0 but that holds more (as /proc's do): no more than the limit and one
// byte are read, and it is refused as too large.
TEST(SnapshotFileRead, NoMoreThanTheLimitAndOneByteIsRead)
{
    const int fd = ::open("/proc/self/status", O_RDONLY);
    ASSERT_GE(fd, 0);
    // The small limit makes the few hundred bytes or more of this file too many. The size reported
    // by the system is 0, so only counting the bytes as they are read can find this out.
    const SnapshotFileRead read = readSnapshotFrom(fd, 16);
    // readSnapshotFrom leaves the descriptor open for its caller, and the offset tells how far it
    // read. This has to come before the close. With a limit of 16 the offset may be 17 at most:
    // the one extra byte is what proves that the file is too large.
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    ::close(fd);
    EXPECT_FALSE(read.bytes);
    EXPECT_NE(read.reason.indexOf("larger than 16 bytes"), -1) << read.reason.toStdString();
    EXPECT_LE(at, 17);
}

// ---------------------------------------------------------------------------------------------
// Where dump -o writes

struct OddTargetRow : tkv::test::NamedRow
{
    // Same contract as in OddReadRow: an empty path means skipped if the skip text is set, and
    // failed if it is not.
    OddFileMaker make;
    // Passed on as --force. It allows following a link, but the rows below show that it does not
    // allow writing to a FIFO or device at the link's end.
    bool force;
    const char *refusal;
};

class OddOutputFile
    : public testing::Test
    , public testing::WithParamInterface<OddTargetRow>
{
};

TEST_P(OddOutputFile, IsRefusedNamingWhatStandsThere)
{
    ScratchDir dir("tkv40ctl-out");
    std::string skip;
    const std::string path = GetParam().make(dir, skip);
    if (path.empty() && !skip.empty())
        GTEST_SKIP() << skip;
    ASSERT_FALSE(path.empty()) << std::strerror(errno);
    // The answer is either a path to write or a refusal. An empty path is the sign of a refusal,
    // and nothing has been written at this point.
    const OutputFile out = outputFileFor(q(path), GetParam().force);
    EXPECT_TRUE(out.path.isEmpty()) << out.path.toStdString();
    EXPECT_NE(out.refusal.indexOf(QLatin1String(GetParam().refusal)), -1)
        << out.refusal.toStdString();
    EXPECT_FALSE(out.refusal.contains('\n'));
}

// Without force a link is refused for being a link, even when it leads to a plain file. With force
// the link is followed and what stands at its end is judged, so the rows with force expect the
// words for the FIFO, the device or the missing folder instead.
INSTANTIATE_TEST_SUITE_P(
    Rows, OddOutputFile,
    testing::Values(
        OddTargetRow {"Fifo", makeFifo, false, "is a FIFO, not a regular file"},
        OddTargetRow {"Socket", makeSocket, false, "is a socket, not a regular file"},
        OddTargetRow {"Folder", makeFolder, false, "is a folder, not a regular file"},
        OddTargetRow {"DeviceNode", makeDevice, false, "is a character device"},
        OddTargetRow {"LinkToAFile",
                      [](const ScratchDir &dir, std::string &) {
                          writeFile(dir.file("s.json"), "{}");
                          return makeLinkTo(dir, "s.json");
                      },
                      false, "is a symbolic link to " /* its target */},
        OddTargetRow {
            "DanglingLink",
            [](const ScratchDir &dir, std::string &) { return makeLinkTo(dir, "gone.json"); },
            false, "which does not exist: give --force to create it"},
        OddTargetRow {"LinkToAFifoWithForce",
                      [](const ScratchDir &dir, std::string &skip) {
                          // If the FIFO can't be made, the empty path is passed on together with
                          // the skip text or errno that makeFifo left, so the test skips or fails
                          // for the true cause and makes no link to nothing.
                          return makeFifo(dir, skip).empty() ? "" : makeLinkTo(dir, "fifo");
                      },
                      true, "is a FIFO, not a regular file"},
        OddTargetRow {"LinkToADeviceWithForce",
                      [](const ScratchDir &dir, std::string &skip) {
                          return makeDevice(dir, skip).empty() ? "" : makeLinkTo(dir, "zero");
                      },
                      true, "is a character device"},
        OddTargetRow {
            "LinkIntoAMissingFolderWithForce",
            [](const ScratchDir &dir, std::string &) { return makeLinkTo(dir, "no-such/s.json"); },
            true, "no folder"},
        OddTargetRow {"LinksInALoop",
                      [](const ScratchDir &dir, std::string &) {
                          // The link names itself, so following it never ends and the system gives
                          // up with ELOOP. Force is set so that the refusal comes from following
                          // the link and not from its being one.
                          return ::symlink("link.json", dir.file("link.json").c_str()) == 0
                              ? dir.file("link.json")
                              : "";
                      },
                      true, "Too many levels of symbolic links"},
        OddTargetRow {"MissingFolder",
                      [](const ScratchDir &dir, std::string &) { return dir.file("no/s.json"); },
                      false, "no folder"},
        OddTargetRow {"ReadOnlyFile",
                      [](const ScratchDir &dir, std::string &skip) {
                          // Permission bits don't stop root, so the file would be accepted and the
                          // row would fail for no fault of the code. The skip text with an empty
                          // path makes the test skip instead.
                          if (::geteuid() == 0) {
                              skip = "root may write any file";
                              return std::string();
                          }
                          writeFile(dir.file("s.json"), "{}");
                          ::chmod(dir.file("s.json").c_str(), 0444);
                          return dir.file("s.json");
                      },
                      false, "Permission denied"},
        OddTargetRow {"TrailingSlash",
                      [](const ScratchDir &dir, std::string &) { return dir.file("s.json/"); },
                      false, "names a folder"}),
    [](const testing::TestParamInfo<OddTargetRow> &row) { return std::string(row.param.name); });

TEST(OutputFile, AFileOrNoneIsWrittenInPlaceAndALinkWithForceAtItsEnd)
{
    ScratchDir dir("tkv40ctl-out");
    const OutputFile none = outputFileFor(q(dir.file("new.json")), false);
    EXPECT_EQ(none.path, q(dir.file("new.json"))) << none.refusal.toStdString();
    // No mode means that no file stands there yet, so the one for a new file is left to the umask
    // when it is written.
    EXPECT_FALSE(none.mode);

    writeFile(dir.file("s.json"), "{}");
    // Set by chmod because the mode of a newly created file depends on the umask of whoever runs
    // the tests.
    ASSERT_EQ(::chmod(dir.file("s.json").c_str(), 0640), 0);
    const OutputFile file = outputFileFor(q(dir.file("s.json")), false);
    EXPECT_EQ(file.path, q(dir.file("s.json"))) << file.refusal.toStdString();
    EXPECT_EQ(file.mode, mode_t(0640));

    // A chain of links, relative ones among them, leads to the file at its end.
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
    // Each link is resolved from its own folder: link.json leads to sub/hop, and "../s.json" seen
    // from sub is s.json in the scratch folder. Resolving it from the folder of link.json would
    // look outside the scratch folder.
    ASSERT_EQ(::symlink("../s.json", dir.file("sub/hop").c_str()), 0);
    ASSERT_EQ(::symlink("sub/hop", dir.file("link.json").c_str()), 0);
    const OutputFile linked = outputFileFor(q(dir.file("link.json")), true);
    // Both sides are made canonical because the path found may still hold a part such as "sub/..".
    // The next test step compares the text itself, since canonical needs a file that exists.
    EXPECT_EQ(std::filesystem::canonical(linked.path.toStdString()),
              std::filesystem::canonical(dir.file("s.json")))
        << linked.refusal.toStdString();
    EXPECT_EQ(linked.mode, mode_t(0640));

    // A dangling chain, with --force: the missing name at its end, created as > would.
    ASSERT_EQ(::symlink("later.json", dir.file("sub/next").c_str()), 0);
    ASSERT_EQ(::symlink("sub/next", dir.file("dangling.json").c_str()), 0);
    const OutputFile dangling = outputFileFor(q(dir.file("dangling.json")), true);
    // "later.json" belongs beside sub/next, the link that names it, and not beside dangling.json
    // where the chain starts.
    EXPECT_EQ(dangling.path, q(dir.file("sub/later.json"))) << dangling.refusal.toStdString();
    EXPECT_FALSE(dangling.mode);
}

// ---------------------------------------------------------------------------------------------
// Writing

TEST(SnapshotFileWrite, ReplacesTheFileWholeKeepingItsMode)
{
    ScratchDir dir("tkv40ctl-write");
    writeFile(dir.file("s.json"), "old old old old");
    // An unusual mode on purpose: a new file under the common umask 022 would get 0644, so 0604
    // afterwards can only have been carried over from the old file.
    ASSERT_EQ(::chmod(dir.file("s.json").c_str(), 0604), 0);
    QString error;
    // The new text is shorter than the old one, so writing over the old bytes without cutting the
    // file would leave a tail and show in the comparison below.
    ASSERT_TRUE(writeSnapshotFile(outputFileFor(q(dir.file("s.json")), false), "new", error))
        << error.toStdString();
    EXPECT_EQ(contentOf(dir.file("s.json")), "new");
    EXPECT_EQ(modeOf(dir.file("s.json")), mode_t(0604));
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string> {"s.json"});
}

TEST(SnapshotFileWrite, ANewFileGetsTheModeTheShellWouldGiveIt)
{
    ScratchDir dir("tkv40ctl-write");
    // The umask belongs to the whole process. It is put back before the first assertion, since a
    // failed ASSERT returns at once and would leave it changed for later tests. A new file asks
    // for 0666, and 0666 without the bits of 027 is 0640.
    const mode_t before = ::umask(027);
    QString error;
    const bool written
        = writeSnapshotFile(outputFileFor(q(dir.file("s.json")), false), "{}", error);
    ::umask(before);
    ASSERT_TRUE(written) << error.toStdString();
    EXPECT_EQ(modeOf(dir.file("s.json")), mode_t(0640));
}

TEST(SnapshotFileWrite, WithForceTheLinksTargetIsWrittenAndTheLinkStays)
{
    ScratchDir dir("tkv40ctl-write");
    ASSERT_EQ(::mkdir(dir.file("data").c_str(), 0755), 0);
    writeFile(dir.file("data/golden.json"), "old");
    ASSERT_EQ(::chmod(dir.file("data/golden.json").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("data/golden.json", dir.file("link.json").c_str()), 0);
    QString error;
    ASSERT_TRUE(writeSnapshotFile(outputFileFor(q(dir.file("link.json")), true), "new", error))
        << error.toStdString();
    // Renaming a new file onto the link's own path would replace the link with a plain file, so
    // the rename must go to the path at its end.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.json")));
    EXPECT_EQ(contentOf(dir.file("data/golden.json")), "new");
    EXPECT_EQ(modeOf(dir.file("data/golden.json")), mode_t(0600));
    // The new file was made beside the target, not beside the link.
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string> {"data", "link.json"}));
    EXPECT_EQ(namesIn(dir.file("data")), std::vector<std::string> {"golden.json"});
}

// The system's calls with one of them failing, as a full or failing disk makes it fail.
class FailingCalls : public FileCalls
{
public:
    // Names the call that fails. WriteAfterSomeBytes lets one short write through first, so the
    // failure comes when part of the data is already in the new file.
    enum Step { Write, WriteAfterSomeBytes, Fsync, Close, Rename };
    FailingCalls(Step step, int error)
        : m_step(step)
        , m_error(error)
    { }

    ssize_t write(int fd, const void *data, size_t size) override
    {
        // The first call writes half and reports it, as the system may do, so the caller must come
        // back for the rest and then meets the error. Of 4096 bytes, 2048 are written before the
        // failure. The count only moves for this step, because the first condition is tested
        // first.
        if (m_step == WriteAfterSomeBytes && m_writes++ == 0)
            return FileCalls::write(fd, data, size / 2);
        if (m_step == Write || m_step == WriteAfterSomeBytes)
            return fail();
        return FileCalls::write(fd, data, size);
    }
    int fsync(int fd) override { return m_step == Fsync ? fail() : FileCalls::fsync(fd); }
    int close(int fd) override
    {
        // The descriptor is gone even when close reports an error.
        const int closed = FileCalls::close(fd);
        // The error is set after the real close, so that close can't overwrite errno.
        return m_step == Close ? fail() : closed;
    }
    int rename(const char *from, const char *to) override
    {
        // The real rename is not made, so the new file still lies under its temporary name and the
        // writer has to remove it.
        return m_step == Rename ? fail() : FileCalls::rename(from, to);
    }

private:
    // Fails as a system call does, with -1 and the cause in errno, which is where the writer takes
    // its error text from.
    int fail()
    {
        errno = m_error;
        return -1;
    }
    Step m_step;
    int m_error;
    // Never reset, so an object serves for one file only; a second attempt needs a new one to get
    // its short write again.
    int m_writes = 0;
};

struct FailureRow : tkv::test::NamedRow
{
    FailingCalls::Step step;
    int error;
};

class FailedWrite
    : public testing::Test
    , public testing::WithParamInterface<FailureRow>
{
};

TEST_P(FailedWrite, LeavesTheOldFileAsItWasAndNothingBeside)
{
    ScratchDir dir("tkv40ctl-write");
    const std::string old = "{\"format\": \"tkv40-snapshot\", \"values\": {\"led\": \"on\"}}\n";
    writeFile(dir.file("s.json"), old);
    ASSERT_EQ(::chmod(dir.file("s.json").c_str(), 0640), 0);
    FailingCalls calls(GetParam().step, GetParam().error);
    QString error;
    // The data is larger than the old text and differs from its first byte on, so any of it
    // reaching s.json would show.
    EXPECT_FALSE(writeSnapshotFile(outputFileFor(q(dir.file("s.json")), false),
                                   QByteArray(4096, 'x'), error, calls));
    EXPECT_EQ(error.toStdString(), std::strerror(GetParam().error));
    EXPECT_EQ(contentOf(dir.file("s.json")), old);
    EXPECT_EQ(modeOf(dir.file("s.json")), mode_t(0640));
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string> {"s.json"});

    // Where there was no file, none is made.
    FailingCalls again(GetParam().step, GetParam().error);
    EXPECT_FALSE(
        writeSnapshotFile(outputFileFor(q(dir.file("new.json")), false), "{}", error, again));
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string> {"s.json"});
}

// A full disk or quota need not show at the write: some file systems report it only when the data
// is flushed or the file is closed. Each of these must therefore be checked before the rename puts
// the new file in place.
INSTANTIATE_TEST_SUITE_P(
    Rows, FailedWrite,
    testing::Values(FailureRow {"FullAtTheFirstWrite", FailingCalls::Write, ENOSPC},
                    FailureRow {"FullPartWay", FailingCalls::WriteAfterSomeBytes, ENOSPC},
                    FailureRow {"FullWhenFlushed", FailingCalls::Fsync, ENOSPC},
                    FailureRow {"IoErrorWhenFlushed", FailingCalls::Fsync, EIO},
                    FailureRow {"QuotaAtTheClose", FailingCalls::Close, EDQUOT},
                    FailureRow {"RenameRefused", FailingCalls::Rename, EBUSY}),
    [](const testing::TestParamInfo<FailureRow> &row) { return std::string(row.param.name); });

// Something else put in the file's place while the module was read is not replaced.
TEST(SnapshotFileWrite, AFifoPutInThePlaceMeanwhileStays)
{
    ScratchDir dir("tkv40ctl-write");
    writeFile(dir.file("s.json"), "{}");
    // The plan is made while a regular file stands there, so it holds a path and no refusal. The
    // swap below comes after it, which leaves only a second check inside writeSnapshotFile to
    // notice the FIFO. A plain rename would replace it without an error.
    const OutputFile planned = outputFileFor(q(dir.file("s.json")), false);
    ASSERT_EQ(::unlink(dir.file("s.json").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.file("s.json").c_str(), 0644), 0);
    QString error;
    EXPECT_FALSE(writeSnapshotFile(planned, "new", error));
    EXPECT_NE(error.indexOf("it is now a FIFO"), -1) << error.toStdString();
    struct stat st
    {
    };
    // lstat looks at the name itself, so a link put there would not pass for the FIFO.
    ASSERT_EQ(::lstat(dir.file("s.json").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string> {"s.json"});
}

} // namespace
