// The translations against the code: lupdate run over the window's sources into a copy of each
// .ts file finds no text the file lacks and none it holds in vain; no entry is unfinished; every
// translation keeps its source's placeholders and its spaces and line breaks at both ends and
// holds no Chinese character; and the program's embedded translation gives exactly the .ts
// file's texts.

#include "Language.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>

namespace {

struct Message
{
    QString context;
    QString source;
    QString comment;
    QString translation;
    QString type; // "" for a finished entry; "unfinished", "vanished", "obsolete"
};

using Key = std::tuple<QString, QString, QString>;

Key keyOf(const Message &m)
{
    return {m.context, m.source, m.comment};
}

// The text of the element the reader stands on, with lupdate's <byte value="xd"/> for bytes that
// XML cannot carry read back as the characters.
QString elementText(QXmlStreamReader &xml)
{
    QString text;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isCharacters()) {
            text += xml.text();
        } else if (xml.isStartElement() && xml.name() == u"byte") {
            text
                += QChar(xml.attributes().value(QLatin1String("value")).mid(1).toUInt(nullptr, 16));
            xml.skipCurrentElement();
        } else if (xml.isEndElement()) {
            break;
        }
    }
    return text;
}

std::vector<Message> readTs(const QString &path, QString *error)
{
    std::vector<Message> messages;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return messages;
    }
    QXmlStreamReader xml(&file);
    QString context;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == u"name") {
            context = xml.readElementText();
        } else if (xml.name() == u"message") {
            Message m;
            m.context = context;
            while (xml.readNextStartElement()) {
                if (xml.name() == u"source") {
                    m.source = elementText(xml);
                } else if (xml.name() == u"comment") {
                    m.comment = elementText(xml);
                } else if (xml.name() == u"translation") {
                    m.type = xml.attributes().value(QLatin1String("type")).toString();
                    m.translation = elementText(xml);
                } else {
                    xml.skipCurrentElement();
                }
            }
            messages.push_back(m);
        }
    }
    if (xml.hasError())
        *error = xml.errorString();
    return messages;
}

// A list the build passes in, its items separated by '|'.
QStringList words(const char *list)
{
    return QString::fromUtf8(list).split(u'|', Qt::SkipEmptyParts);
}

QStringList tsFiles()
{
    return words(TKV_TS_FILES);
}

std::vector<std::string> tsPaths()
{
    std::vector<std::string> paths;
    for (const QString &file : tsFiles())
        paths.push_back(file.toStdString());
    return paths;
}

std::string describe(const Message &m)
{
    return (m.context + QStringLiteral(" \"") + m.source + QStringLiteral("\"")
            + (m.comment.isEmpty() ? QString() : QStringLiteral(" (") + m.comment + u')'))
        .toStdString();
}

class TsFile : public testing::TestWithParam<std::string>
{
};

TEST_P(TsFile, HoldsEveryTextOfTheCodeAndNoOther)
{
    QString error;
    const std::vector<Message> kept = readTs(QString::fromStdString(GetParam()), &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_FALSE(kept.empty());

    // lupdate as update_translations runs it, into a copy.
    const QTemporaryDir dir;
    const QString copy = dir.filePath(QFileInfo(QString::fromStdString(GetParam())).fileName());
    ASSERT_TRUE(QFile::copy(QString::fromStdString(GetParam()), copy));
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
    QProcess lupdate;
    lupdate.setProcessChannelMode(QProcess::MergedChannels);
    lupdate.start(QStringLiteral(TKV_LUPDATE),
                  words(TKV_LUPDATE_OPTIONS) + words(TKV_TRANSLATED_SOURCES)
                      + QStringList {QStringLiteral("-ts"), copy});
    ASSERT_TRUE(lupdate.waitForFinished(120'000));
    const QString log = QString::fromLocal8Bit(lupdate.readAll());
    ASSERT_EQ(lupdate.exitCode(), 0) << log.toStdString();
    const std::vector<Message> updated = readTs(copy, &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();

    std::map<Key, Message> before;
    for (const Message &m : kept)
        before[keyOf(m)] = m;
    for (const Message &m : updated) {
        EXPECT_TRUE(before.count(keyOf(m)))
            << "the code has a text the file lacks: " << describe(m);
        EXPECT_TRUE(m.type.isEmpty()) << m.type.toStdString() << ": " << describe(m);
    }
    std::map<Key, Message> after;
    for (const Message &m : updated)
        after[keyOf(m)] = m;
    for (const Message &m : kept) {
        EXPECT_TRUE(after.count(keyOf(m))) << "the code no longer has: " << describe(m);
        EXPECT_TRUE(m.type.isEmpty()) << m.type.toStdString() << ": " << describe(m);
        EXPECT_FALSE(m.translation.isEmpty()) << "no translation: " << describe(m);
    }
}

// The placeholders %1 ... %9 of a text, in order of their numbers.
QStringList placeholders(const QString &text)
{
    static const QRegularExpression marker(QStringLiteral("%[1-9]"));
    QStringList found;
    for (auto it = marker.globalMatch(text); it.hasNext();)
        found << it.next().captured();
    found.sort();
    return found;
}

// The line breaks a text starts with and the spaces and line breaks it ends with, by which the
// monitor's lines and the messages are joined. (A translation may start with a space where the
// source's full-width punctuation needs none.)
std::pair<QString, QString> ends(const QString &text)
{
    qsizetype head = 0;
    while (head < text.size() && (text[head] == u'\r' || text[head] == u'\n'))
        ++head;
    qsizetype tail = text.size();
    while (tail > head && text[tail - 1].isSpace())
        --tail;
    return {text.left(head), text.mid(tail)};
}

bool hasChinese(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        return c.script() == QChar::Script_Han || (c.unicode() >= 0x3000 && c.unicode() <= 0x303F)
            || (c.unicode() >= 0xFF00 && c.unicode() <= 0xFFEF);
    });
}

TEST_P(TsFile, TranslationsKeepPlaceholdersAndEndsAndHoldNoChinese)
{
    QString error;
    const std::vector<Message> messages = readTs(QString::fromStdString(GetParam()), &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    for (const Message &m : messages) {
        SCOPED_TRACE(describe(m));
        EXPECT_EQ(placeholders(m.translation), placeholders(m.source));
        EXPECT_EQ(ends(m.translation), ends(m.source));
        EXPECT_EQ(m.translation.count(QLatin1String("\r\n")),
                  m.source.count(QLatin1String("\r\n")));
        EXPECT_FALSE(hasChinese(m.translation)) << m.translation.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, TsFile, testing::ValuesIn(tsPaths()),
    [](const testing::TestParamInfo<std::string> &row) {
        return QFileInfo(QString::fromStdString(row.param)).completeBaseName().toStdString();
    });

// The program's embedded English gives each text of the .ts file as the file has it (a build
// that left a stale .qm behind would not), and Chinese gives the sources.
TEST(EmbeddedTranslation, GivesTheTsFilesTextsAndChineseTheSources)
{
    QString error;
    const QStringList files = tsFiles();
    const auto english = std::find_if(files.begin(), files.end(), [](const QString &f) {
        return f.endsWith(QLatin1String("_en.ts"));
    });
    ASSERT_NE(english, files.end());
    const QString path = *english;
    const std::vector<Message> messages = readTs(path, &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_FALSE(messages.empty());
    auto translate = [](const Message &m) {
        const QByteArray context = m.context.toUtf8();
        const QByteArray source = m.source.toUtf8();
        const QByteArray comment = m.comment.toUtf8();
        return QCoreApplication::translate(context.constData(), source.constData(),
                                           comment.isEmpty() ? nullptr : comment.constData());
    };

    ASSERT_TRUE(tkv::applyLanguage(tkv::Language::English));
    for (const Message &m : messages)
        EXPECT_EQ(translate(m), m.translation) << describe(m);
    ASSERT_TRUE(tkv::applyLanguage(tkv::Language::Chinese));
    for (const Message &m : messages)
        EXPECT_EQ(translate(m), m.source) << describe(m);
}

} // namespace
