// Reading the program's small configuration files: only a regular file of sane size holding
// UTF-8 text is read; anything else at the path is refused at once without being opened.

#include "ConfigFile.h"
#include "NamedRow.h"
#include "ScratchDir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using tkv::ConfigFileRead;

constexpr qint64 Bound = 64 * 1024;

struct OddFile : tkv::test::NamedRow
{
    // Makes the thing at path; false when it cannot be made here (a device needs root).
    bool (*make)(const std::string &path);
    ConfigFileRead::Outcome outcome;
    // A part of the reason, or of the text when read.
    const char *expected;
};

bool writeFile(const std::string &path, const std::string &content)
{
    std::ofstream(path, std::ios::binary) << content;
    return true;
}

const OddFile oddFiles[] = {
    {"Missing", [](const std::string &) { return true; }, ConfigFileRead::Missing, ""},
    {"DanglingLink",
     [](const std::string &p) { return ::symlink((p + ".gone").c_str(), p.c_str()) == 0; },
     ConfigFileRead::Missing, ""},
    {"Text", [](const std::string &p) { return writeFile(p, "3=ttyUSB0\n# 串口\n"); },
     ConfigFileRead::Read, "# 串口"},
    {"LinkToText",
     [](const std::string &p) {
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
    const bool existed = ::lstat(path.c_str(), &before) == 0;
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
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_size, before.st_size);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, ConfigFileKinds, testing::ValuesIn(oddFiles),
                         [](const testing::TestParamInfo<OddFile> &row) {
                             return std::string(row.param.name);
                         });

} // namespace
