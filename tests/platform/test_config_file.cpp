// Reading the program's small configuration files: only a regular file of sane size holding
// UTF-8 text is read; anything else at the path is refused at once without being opened.

#include "ConfigFile.h"
#include "NamedRow.h"
#include "ScratchDir.h"
#include "Settings.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using tkv::ConfigFileRead;

// The bound is inclusive: a file of exactly 65536 bytes is read and one of 65537 is refused. Rows
// build their files from this constant, but the reason "larger than 64 KiB" is spelled out in the
// table and has to change with it.
constexpr qint64 Bound = 64 * 1024;

// One path to try and what reading it must give. The maker is a plain function pointer, so the
// lambdas in the table cannot capture anything and get the path as their argument.
struct OddFile : tkv::test::NamedRow
{
    // Makes the thing at path; false when it cannot be made here (a device needs root).
    bool (*make)(const std::string &path);
    ConfigFileRead::Outcome outcome;
    // A part of the reason, or of the text when read.
    const char *expected;
};

// The temporary stream is flushed and closed at the end of its statement, so the bytes are in the
// file before a caller links to it or changes a mode. The constant true lets the call stand in a
// chain of && steps.
bool writeFile(const std::string &path, const std::string &content)
{
    std::ofstream(path, std::ios::binary) << content;
    return true;
}

// The Missing row makes nothing yet returns true, because false would skip the row instead of
// testing it. The NulByte row passes the length 6 to std::string: without it the text would end at
// the NUL and only the three bytes "1=a" would be written.
const OddFile oddFiles[] = {
    {"Missing", [](const std::string &) { return true; }, ConfigFileRead::Missing, ""},
    {"DanglingLink",
     [](const std::string &p) { return ::symlink((p + ".gone").c_str(), p.c_str()) == 0; },
     ConfigFileRead::Missing, ""},
    {"Text", [](const std::string &p) { return writeFile(p, "3=ttyUSB0\n# 串口\n"); },
     ConfigFileRead::Read, "# 串口"},
    {"LinkToText",
     [](const std::string &p) {
         // The target is made beside the link in the same scratch folder. Here a link to a regular
         // file is followed and read, whereas readPrivateFile refuses one.
         return writeFile(p + ".real", "7=ttyS0\n")
             && ::symlink((p + ".real").c_str(), p.c_str()) == 0;
     },
     ConfigFileRead::Read, "7=ttyS0"},
    {"AtTheBound", [](const std::string &p) { return writeFile(p, std::string(Bound, '#')); },
     ConfigFileRead::Read, "###"},
    {"PastTheBound", [](const std::string &p) { return writeFile(p, std::string(Bound + 1, '#')); },
     ConfigFileRead::Refused, "larger than 64 KiB"},
    {"Fifo", [](const std::string &p) { return ::mkfifo(p.c_str(), 0600) == 0; },
     ConfigFileRead::Refused, "a FIFO, not a regular file"},
    {"EndlessDevice",
     [](const std::string &p) { return ::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0; },
     ConfigFileRead::Refused, "a character device, not a regular file"},
    {"LinkToADevice", [](const std::string &p) { return ::symlink("/dev/null", p.c_str()) == 0; },
     ConfigFileRead::Refused, "a character device, not a regular file"},
    {"Folder", [](const std::string &p) { return ::mkdir(p.c_str(), 0700) == 0; },
     ConfigFileRead::Refused, "a folder, not a regular file"},
    {"NulByte", [](const std::string &p) { return writeFile(p, std::string("1=a\0b\n", 6)); },
     ConfigFileRead::Refused, "holds a NUL byte"},
    {"NotUtf8", [](const std::string &p) { return writeFile(p, "1=/dev/tty\xff\xfe\n"); },
     ConfigFileRead::Refused, "not valid UTF-8"},
};

class ConfigFileKinds : public testing::TestWithParam<OddFile>
{
};

// Each row gets its own scratch folder, reads the path once, and then checks that the read left
// the thing at the path as it was.
TEST_P(ConfigFileKinds, AreReadOnlyWhenTheyAreSmallTextFiles)
{
    const tkv::test::ScratchDir dir;
    ASSERT_TRUE(dir.valid());
    const std::string path = dir.file("ports.conf");
    if (!GetParam().make(path))
        GTEST_SKIP() << "cannot be made here";
    struct stat before
    {
    };
    // lstat looks at the link itself and not at its target, so a dangling link counts as existing
    // and is compared again after the read. Only the Missing row leaves this false.
    const bool existed = ::lstat(path.c_str(), &before) == 0;
    // The Fifo row has no writer, so a reader that opened it in the ordinary blocking way would
    // hang here instead of failing an expectation.
    const ConfigFileRead read = tkv::readConfigFile(QString::fromStdString(path), Bound);
    EXPECT_EQ(read.outcome, GetParam().outcome) << read.reason.toStdString();
    if (GetParam().outcome == ConfigFileRead::Read) {
        EXPECT_TRUE(read.text.contains(QString::fromUtf8(GetParam().expected)))
            << read.text.left(80).toStdString();
    } else if (GetParam().outcome == ConfigFileRead::Refused) {
        EXPECT_TRUE(read.reason.contains(QString::fromUtf8(GetParam().expected)))
            << read.reason.toStdString();
        EXPECT_TRUE(read.text.isEmpty());
    }
    if (existed) {
        struct stat after
        {
        };
        ASSERT_EQ(::lstat(path.c_str(), &after), 0);
        // The mode holds the file type as well as the permissions, so a FIFO or link replaced by a
        // regular file would show here too.
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_size, before.st_size);
    }
}

// The row's name becomes part of the test's name, so names must be unique in the table and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Paths, ConfigFileKinds, testing::ValuesIn(oddFiles),
                         [](const testing::TestParamInfo<OddFile> &row) {
                             return std::string(row.param.name);
                         });

// A file under a folder of the shared /tmp: read only from a folder that no other user can
// have made, swapped or written into, and never through a link.
struct PrivateFolderRow : tkv::test::NamedRow
{
    // Makes the folder at path, and what it holds; false when it cannot be made here.
    bool (*make)(const std::string &path);
    ConfigFileRead::Outcome outcome;
    const char *expected; // a part of the reason, or of the text when read
};

// The mode is set last and by chmod because mkdir's mode is cut by the umask: with umask 022, a
// mkdir asking for 0770 would give 0750, and the group-writable row would not be group-writable.
bool folderWithTable(const std::string &path, mode_t mode)
{
    return ::mkdir(path.c_str(), 0700) == 0 && writeFile(path + "/ports.conf", "1=/tmp/m\n")
        && ::chmod(path.c_str(), mode) == 0;
}

// The write bits for group and others decide, not the read bits: 0755 is read, while 0770 is
// refused, and so is 01777 in spite of its sticky bit.
const PrivateFolderRow privateFolders[] = {
    {"OwnFolder", [](const std::string &p) { return folderWithTable(p, 0700); },
     ConfigFileRead::Read, "1=/tmp/m"},
    {"NoFolder", [](const std::string &) { return true; }, ConfigFileRead::Missing, ""},
    {"NoFileInTheFolder", [](const std::string &p) { return ::mkdir(p.c_str(), 0700) == 0; },
     ConfigFileRead::Missing, ""},
    {"ReadableByOthers", [](const std::string &p) { return folderWithTable(p, 0755); },
     ConfigFileRead::Read, "1=/tmp/m"},
    {"WritableByTheGroup", [](const std::string &p) { return folderWithTable(p, 0770); },
     ConfigFileRead::Refused, "may be written by other users"},
    {"WritableByAllLikeTmp", [](const std::string &p) { return folderWithTable(p, 01777); },
     ConfigFileRead::Refused, "may be written by other users"},
    {"FolderIsALink",
     [](const std::string &p) {
         // The folder behind the link would pass by itself, with mode 0700 and a good table, so
         // the link is the only ground for refusal.
         return folderWithTable(p + ".real", 0700)
             && ::symlink((p + ".real").c_str(), p.c_str()) == 0;
     },
     ConfigFileRead::Refused, "its folder is a symbolic link"},
    {"FolderIsAFile", [](const std::string &p) { return writeFile(p, "1=/tmp/m\n"); },
     ConfigFileRead::Refused, "its folder is not a folder"},
    {"FileIsALink",
     [](const std::string &p) {
         // The link's target lies beside the folder, outside what the folder's mode protects.
         return ::mkdir(p.c_str(), 0700) == 0 && writeFile(p + ".table", "1=/tmp/m\n")
             && ::symlink((p + ".table").c_str(), (p + "/ports.conf").c_str()) == 0;
     },
     ConfigFileRead::Refused, "a symbolic link, not a regular file"},
    {"FileIsAFifo",
     [](const std::string &p) {
         return ::mkdir(p.c_str(), 0700) == 0 && ::mkfifo((p + "/ports.conf").c_str(), 0600) == 0;
     },
     ConfigFileRead::Refused, "a FIFO, not a regular file"},
    {"FileIsBinary",
     [](const std::string &p) {
         return ::mkdir(p.c_str(), 0700) == 0
             && writeFile(p + "/ports.conf", std::string("1=a\0b\n", 6));
     },
     ConfigFileRead::Refused, "holds a NUL byte"},
    // Another user's folder, as one planted before this user's first run would be: only root
    // can make it here.
    {"FolderOfAnotherUser",
     [](const std::string &p) {
         // The user is checked first, so without root nothing is made and the row is skipped. The
         // owner changes last and for the folder alone; the table inside stays root's.
         return ::geteuid() == 0 && folderWithTable(p, 0700)
             && ::chown(p.c_str(), 65534, 65534) == 0;
     },
     ConfigFileRead::Refused, "its folder belongs to another user (uid 65534)"},
};

class PrivateFolders : public testing::TestWithParam<PrivateFolderRow>
{
};

// The folder and the file name are passed apart, so the folder can be judged as well as the file.
// The test only picks the folder's path; the row's maker creates it, or leaves it missing.
TEST_P(PrivateFolders, AreReadOnlyWhenTheyAreThisUsersAlone)
{
    const tkv::test::ScratchDir dir;
    ASSERT_TRUE(dir.valid());
    const std::string folder = dir.file("tkv40");
    if (!GetParam().make(folder))
        GTEST_SKIP() << "cannot be made here (another user's folder needs root)";
    const ConfigFileRead read
        = tkv::readPrivateFile(QString::fromStdString(folder), "ports.conf", Bound);
    EXPECT_EQ(read.outcome, GetParam().outcome) << read.reason.toStdString();
    if (GetParam().outcome == ConfigFileRead::Read) {
        EXPECT_TRUE(read.text.contains(QString::fromUtf8(GetParam().expected)))
            << read.text.toStdString();
    } else {
        // This branch takes Missing as well as Refused, so neither may hand back any text.
        EXPECT_TRUE(read.reason.contains(QString::fromUtf8(GetParam().expected)))
            << read.reason.toStdString();
        EXPECT_TRUE(read.text.isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, PrivateFolders, testing::ValuesIn(privateFolders),
                         [](const testing::TestParamInfo<PrivateFolderRow> &row) {
                             return std::string(row.param.name);
                         });

// XDG_RUNTIME_DIR as the test sets it, put back afterwards.
class RuntimeVariable
{
public:
    explicit RuntimeVariable(const char *value)
    {
        // The old value is copied into a string before the variable changes, since the pointer
        // from getenv may no longer be valid after setenv.
        if (const char *old = std::getenv("XDG_RUNTIME_DIR"))
            m_old = old;
        if (value)
            ::setenv("XDG_RUNTIME_DIR", value, 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
    ~RuntimeVariable()
    {
        if (m_old)
            ::setenv("XDG_RUNTIME_DIR", m_old->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }

private:
    // Empty when the variable was not set at all, which the destructor restores by unsetting it; a
    // variable set to an empty text is kept apart from that.
    std::optional<std::string> m_old;
};

struct RuntimeRow : tkv::test::NamedRow
{
    const char *variable; // nullptr: unset
    const char *expected; // nullptr: the folder under /tmp
};

class RuntimeDirectory : public testing::TestWithParam<RuntimeRow>
{
};

TEST_P(RuntimeDirectory, IsTheSessionsFolderElseOneOfThisUsersUnderTmp)
{
    // This must be a named local: a temporary would put the old value back at the end of its own
    // statement, before runtimeDirectory is called.
    const RuntimeVariable variable(GetParam().variable);
    // The fallback carries the effective user id, so user 1000 expects /tmp/tkv40-1000 and two
    // users never share a folder name.
    const QString expected = GetParam().expected ? QString::fromUtf8(GetParam().expected)
                                                 : QStringLiteral("/tmp/tkv40-%1").arg(::geteuid());
    EXPECT_EQ(tkv::runtimeDirectory("tkv40"), expected);
}

// Only an absolute path is taken from the variable, with the name added as a subfolder; unset,
// empty and relative values all lead to the folder under /tmp. The folder in the Set row need not
// exist where the test runs.
INSTANTIATE_TEST_SUITE_P(
    Variables, RuntimeDirectory,
    testing::Values(RuntimeRow {{"Set"}, "/run/user/1000", "/run/user/1000/tkv40"},
                    RuntimeRow {{"Unset"}, nullptr, nullptr}, RuntimeRow {{"Empty"}, "", nullptr},
                    RuntimeRow {{"Relative"}, "run/user", nullptr}),
    [](const testing::TestParamInfo<RuntimeRow> &row) { return std::string(row.param.name); });

} // namespace
