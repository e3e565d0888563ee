// The per-user settings store in a configuration folder of the test's own. The toolkit reads
// XDG_CONFIG_HOME once per process, at its first settings access, so the folder is set before
// any store is used and this program does nothing else with settings.

#include "Settings.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Every test gets a fresh store object, but the folder and the files in it last for the whole
// suite. The tests therefore keep apart by application key: "roundtrip", the "keys" family and
// "tkv40".
class IniSettingsStoreTest : public testing::Test
{
protected:
    // Runs once, before the first test's fixture and thus before the first store object is built,
    // so that the variable is in place at the first settings access. Setting it per test would
    // come too late for the second test onwards.
    static void SetUpTestSuite()
    {
        s_home = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(s_home->isValid());
        // encodeName turns the path into the 8-bit form used for file names, which is what an
        // environment variable holds.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(s_home->path()));
    }
    // Deletes the folder with its contents while the program is still running normally, rather
    // than during the destruction of statics.
    static void TearDownTestSuite() { s_home.reset(); }

    static QString home() { return s_home->path(); }

    tkv::IniSettingsStore store;

private:
    static std::unique_ptr<QTemporaryDir> s_home;
};

std::unique_ptr<QTemporaryDir> IniSettingsStoreTest::s_home;

TEST_F(IniSettingsStoreTest, ReadsBackEveryTextSaved)
{
    struct Case
    {
        const char *name;
        QString value;
    } cases[] = {
        {"ListIndex", "3"},
        {"Zero", "0"},
        {"Empty", ""},
        {"Comma", "1,2"},
        {"SpacesAtBothEnds", "  7  "},
        {"EqualsSign", "a=b"},
        {"CommentCharacters", "#x;y"},
        {"Quotes", "\"q\""},
        {"Backslash", "C:\\tkv\\port"},
        {"Chinese", "串口"},
        {"LineBreak", "one\r\ntwo"},
        {"SectionLookalike", "[Config]"},
    };
    for (const Case &c : cases) {
        // The row's name serves as the key, so each row has its own entry and no row overwrites
        // another.
        const QString key = QString::fromLatin1(c.name);
        store.save("roundtrip", "Config", key, c.value);
        // The default equals none of the saved values. An entry that got lost would read
        // "default", which matters above all for the row Empty: a saved empty text must come back
        // as empty and not count as absent.
        EXPECT_EQ(store.read("roundtrip", "Config", key, "default"), c.value) << c.name;
    }
}

TEST_F(IniSettingsStoreTest, ReadGivesTheDefaultOnlyForWhatWasNeverSaved)
{
    // The same key is saved under two sections and two applications with different values, so a
    // store that mixed them up would return the wrong number. The fallback "0" used below is none
    // of the three.
    store.save("keys", "Config", "ComPort", "2");
    store.save("keys", "Other", "ComPort", "5");
    store.save("keysToo", "Config", "ComPort", "9");
    struct Case
    {
        const char *name;
        QString appKey;
        QString section;
        QString key;
        QString expected;
    } cases[] = {
        {"Saved", "keys", "Config", "ComPort", "2"},
        {"OtherSection", "keys", "Other", "ComPort", "5"},
        {"OtherApplication", "keysToo", "Config", "ComPort", "9"},
        {"KeyNeverSaved", "keys", "Config", "Baudrate", "0"},
        {"SectionNeverSaved", "keys", "Nowhere", "ComPort", "0"},
        {"ApplicationNeverSaved", "keysNever", "Config", "ComPort", "0"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(store.read(c.appKey, c.section, c.key, "0"), c.expected) << c.name;
    // A saved value replaces the earlier one.
    store.save("keys", "Config", "ComPort", "4");
    EXPECT_EQ(store.read("keys", "Config", "ComPort", "0"), "4");
}

TEST_F(IniSettingsStoreTest, TheFileIsAppKeyIniInAFolderNamedAfterTheAppKey)
{
    store.save("tkv40", "Config", "ComPort", "3");
    store.save("tkv40", "Config", "Baudrate", "11");
    const QString folder = QDir(home()).filePath("tkv40");
    // Canonical paths have symbolic links resolved, so the comparison also holds where the
    // temporary folder is reached through a link.
    EXPECT_EQ(QDir(tkv::configDirectory("tkv40")).canonicalPath(), QDir(folder).canonicalPath());

    // Read as text, not through the toolkit, so that its in-process cache cannot stand in for
    // the file.
    QFile file(QDir(folder).filePath("tkv40.ini"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    const QByteArray text = file.readAll();
    const QList<QByteArray> lines = text.split('\n');
    const QList<QByteArray> trimmed = [&] {
        QList<QByteArray> out;
        // Splitting at the line feed leaves a carriage return on lines that end in both; trimming
        // removes it, so the exact matches below work with either line ending.
        for (const QByteArray &line : lines)
            out << line.trimmed();
        return out;
    }();
    const qsizetype section = trimmed.indexOf("[Config]");
    // Must stop the test: indexOf gives -1 for a missing header, and any position found below
    // would then count as coming after it.
    ASSERT_GE(section, 0) << text.toStdString();
    // The two entries may stand in either order, as long as both follow the header. A missing
    // entry has position -1 and fails.
    EXPECT_GT(trimmed.indexOf("ComPort=3"), section) << text.toStdString();
    EXPECT_GT(trimmed.indexOf("Baudrate=11"), section) << text.toStdString();
}

} // namespace
