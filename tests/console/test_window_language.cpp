// The window in its two languages: Chinese by default and after a switch back, English from the
// translation only (no Chinese character left, the caption as "TKV40 <name> <address>"), every
// caption and list entry of the main window and the splash fitting its control with the
// control's font in both, the language kept between runs beside the port choices, the
// messages and monitor lines translated, and the desktop's locale choosing the language when
// none is saved.

#include "ConsoleTestSupport.h"
#include "FakeSerialLibrary.h"
#include "Frames.h"
#include "Language.h"
#include "MainLayout.h"
#include "MonitorBox.h"
#include "NamedRow.h"
#include "Version.h"
#include "frmMain.h"
#include "frmSplash.h"
#include "frmTrend.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using tkv::Language;

// A character of Chinese writing: the Han script, or CJK and full-width punctuation.
bool isChinese(QChar c)
{
    const char16_t u = c.unicode();
    return c.script() == QChar::Script_Han || (u >= 0x3000 && u <= 0x303F)
        || (u >= 0xFF00 && u <= 0xFFEF);
}

bool hasChinese(const QString &text)
{
    return std::any_of(text.begin(), text.end(), isChinese);
}

// Makes language the run's one for the test's life, and Chinese again after.
struct LanguageScope
{
    explicit LanguageScope(Language language) { EXPECT_TRUE(tkv::applyLanguage(language)); }
    ~LanguageScope() { tkv::applyLanguage(Language::Chinese); }
};

struct Window
{
    explicit Window(Language language)
        : scope(language)
    {
        library.addPort(3);
        window = std::make_unique<frmMain>(env.platform, library);
        window->ensurePolished();
    }

    template<typename T>
    T *get(const char *name) const
    {
        return window->control<T>(QString::fromUtf8(name));
    }

    LanguageScope scope;
    consoletest::TestPlatform env;
    FakeSerialLibrary library {env.clock};
    std::unique_ptr<frmMain> window;
};

// A caption that does not fit: the control, the text, the room it has and the room it needs.
struct Overflow
{
    QString control;
    QString text;
    int room;
    int needed;
};

std::string describe(const std::vector<Overflow> &overflows)
{
    std::string out;
    for (const Overflow &o : overflows)
        out += QStringLiteral("%1 '%2': %3 px of room, %4 px needed\n")
                   .arg(o.control, o.text)
                   .arg(o.room)
                   .arg(o.needed)
                   .toStdString();
    return out;
}

// The room the style gives a control's text, in pixels, measured like the style draws it.
int buttonRoom(QPushButton &button)
{
    QStyleOptionButton option;
    option.initFrom(&button);
    return button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button).width();
}

int comboRoom(QComboBox &combo)
{
    QStyleOptionComboBox option;
    option.initFrom(&combo);
    option.editable = combo.isEditable();
    return combo.style()
        ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, &combo)
        .width();
}

// The frames draw their caption from 6 px right of their left edge with 2 px of padding on each
// side (the window's style sheet for them).
int frameRoom(const QGroupBox &frame)
{
    return frame.width() - 6 - 2 * 2;
}

// Every caption, list entry and initial list text of the window, against the room its control
// gives it with the control's own font. Hidden controls count too: they show when shown.
std::vector<Overflow> overflowsOf(const QWidget &window)
{
    std::vector<Overflow> found;
    auto check = [&found](const QWidget &w, const QString &text, int room) {
        const int needed = QFontMetrics(w.font()).horizontalAdvance(text);
        if (needed > room)
            found.push_back({w.objectName(), text, room, needed});
    };
    for (QLabel *label : window.findChildren<QLabel *>())
        check(*label, label->text(), label->contentsRect().width());
    for (QGroupBox *frame : window.findChildren<QGroupBox *>())
        check(*frame, frame->title(), frameRoom(*frame));
    for (QPushButton *button : window.findChildren<QPushButton *>())
        check(*button, button->text(), buttonRoom(*button));
    for (QComboBox *combo : window.findChildren<QComboBox *>()) {
        const int room = comboRoom(*combo);
        for (int i = 0; i < combo->count(); ++i)
            check(*combo, combo->itemText(i), room);
        // The typed text sits in a line edit over the field, which keeps 2 px free on each side.
        if (combo->isEditable())
            check(*combo, combo->currentText(), room - 2 * 2);
    }
    return found;
}

// The number of texts the check above measures, so that a window without them cannot pass.
int measuredTexts(const QWidget &window)
{
    int n = int(window.findChildren<QLabel *>().size() + window.findChildren<QGroupBox *>().size()
                + window.findChildren<QPushButton *>().size());
    for (QComboBox *combo : window.findChildren<QComboBox *>())
        n += combo->count();
    return n;
}

struct LanguageRow : tkv::test::NamedRow
{
    Language language;
};

class WindowInLanguage : public testing::TestWithParam<LanguageRow>
{
};

TEST_P(WindowInLanguage, EveryCaptionAndEntryFitsItsControl)
{
    const Window w(GetParam().language);
    EXPECT_GT(measuredTexts(*w.window), 60);
    const std::vector<Overflow> overflows = overflowsOf(*w.window);
    EXPECT_TRUE(overflows.empty()) << describe(overflows);
}

QStringList textsOf(const QWidget &window);

// The trend window in each of its states: reading, paused, paused with the port closed, and
// with the module's own update time among the intervals.
TEST_P(WindowInLanguage, EveryCaptionOfTheTrendWindowFitsItsControl)
{
    Window w(GetParam().language);
    w.window->openTrend();
    frmTrend *trend = w.window->trend();
    ASSERT_NE(trend, nullptr);
    auto check = [&](const char *state) {
        trend->refresh();
        trend->layout()->activate();
        EXPECT_GT(measuredTexts(*trend), 15) << state;
        const std::vector<Overflow> overflows = overflowsOf(*trend);
        EXPECT_TRUE(overflows.empty()) << state << ":\n" << describe(overflows);
        if (GetParam().language == Language::English) {
            EXPECT_FALSE(hasChinese(trend->windowTitle()));
            for (const QString &text : textsOf(*trend))
                EXPECT_FALSE(hasChinese(text)) << state << ": " << text.toStdString();
        }
    };
    check("port closed");
    trend->findChild<QPushButton *>(QStringLiteral("cmdPause"))->click();
    check("paused");
    trend->findChild<QPushButton *>(QStringLiteral("cmdPause"))->click();

    // The module on COM3 answers its update time, 258 s, and the temperatures.
    w.library.setResponder([&w](int port, const ByteArray &frame) {
        const ByteArray reply = frame[3] == 0x02 ? tkv::test::withCrc({0, 3, 2, 0x01, 0x02})
                                                 : tkv::test::withCrc({0, 3, 2, 0xFF, 0xFB});
        w.library.arrive(port, 10, reply);
    });
    w.get<QComboBox>("Combt")->setCurrentIndex(5);
    w.window->cmdOpenPort_Click();
    for (int i = 0; i < 300 && !trend->sampler().periodKnown(); ++i)
        w.env.clock.advance(10);
    ASSERT_EQ(trend->sampler().periodS(), 258);
    w.env.clock.advance(2000);
    check("reading");
}

// Qt's own texts follow the window's language: the button of the message boxes and those of the
// save dialog (Qt's own, as on a desktop without a dialog of its own).
TEST_P(WindowInLanguage, QtsOwnButtonsSpeakItToo)
{
    const LanguageScope scope(GetParam().language);
    const bool chinese = GetParam().language == Language::Chinese;
    QMessageBox box(QMessageBox::Information, QString(), QStringLiteral("x"), QMessageBox::Ok);
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(), chinese ? QStringLiteral("确定") : "OK");

    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    QStringList texts;
    for (const QPushButton *button : dialog.findChildren<QPushButton *>())
        texts << button->text();
    for (const QLabel *label : dialog.findChildren<QLabel *>())
        texts << label->text();
    texts.removeAll(QString());
    ASSERT_GE(texts.size(), 3) << texts.join(u'|').toStdString();
    for (const QString &text : texts)
        EXPECT_EQ(hasChinese(text), chinese) << text.toStdString();
}

TEST_P(WindowInLanguage, SplashLinesFitTheirControls)
{
    const LanguageScope scope(GetParam().language);
    consoletest::TestPlatform env;
    frmSplash splash(env.platform, {});
    const auto *frame = splash.findChild<QGroupBox *>(QStringLiteral("Frame1"));
    const auto *line = splash.findChild<QLabel *>(QStringLiteral("Label1"));
    ASSERT_TRUE(frame && line);
    EXPECT_LE(QFontMetrics(line->font()).horizontalAdvance(line->text()),
              line->contentsRect().width())
        << line->text().toStdString();
    EXPECT_LE(QFontMetrics(frame->font()).horizontalAdvance(frame->title()),
              frame->width() - 2 * 8);
    if (GetParam().language == Language::English) {
        EXPECT_FALSE(hasChinese(line->text())) << line->text().toStdString();
        EXPECT_FALSE(hasChinese(frame->title())) << frame->title().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, WindowInLanguage,
                         testing::Values(LanguageRow {{"Chinese"}, Language::Chinese},
                                         LanguageRow {{"English"}, Language::English}),
                         [](const auto &row) { return std::string(row.param.name); });

// Every text a control of the window shows or tips.
QStringList textsOf(const QWidget &window)
{
    QStringList texts {window.windowTitle()};
    for (QWidget *w : window.findChildren<QWidget *>()) {
        texts << w->toolTip();
        if (auto *label = qobject_cast<QLabel *>(w))
            texts << label->text();
        else if (auto *frame = qobject_cast<QGroupBox *>(w))
            texts << frame->title();
        else if (auto *button = qobject_cast<QPushButton *>(w))
            texts << button->text();
        else if (auto *line = qobject_cast<QLineEdit *>(w))
            texts << line->text();
        else if (auto *monitor = dynamic_cast<MonitorBox *>(w))
            texts << monitor->Text();
        else if (auto *combo = qobject_cast<QComboBox *>(w)) {
            texts << combo->currentText();
            for (int i = 0; i < combo->count(); ++i)
                texts << combo->itemText(i);
        }
    }
    texts.removeAll(QString());
    return texts;
}

TEST(WindowInEnglish, ShowsNoChineseCharacter)
{
    const Window w(Language::English);
    const QStringList texts = textsOf(*w.window);
    EXPECT_GT(texts.size(), 60);
    for (const QString &text : texts)
        EXPECT_FALSE(hasChinese(text)) << text.toStdString();
}

TEST(WindowInEnglish, CaptionIsTheEnglishNameAndTheMakersAddress)
{
    const Window w(Language::English);
    const QString title = w.window->windowTitle();
    const QString url = QString::fromUtf8(tkv::MakerUrl);
    ASSERT_TRUE(title.startsWith(QLatin1String("TKV40 ")) && title.endsWith(u' ' + url))
        << title.toStdString();
    const QString name = title.mid(6, title.size() - 6 - url.size() - 1);
    EXPECT_FALSE(name.trimmed().isEmpty());
    EXPECT_EQ(name, name.trimmed());
    EXPECT_FALSE(hasChinese(title)) << title.toStdString();
}

TEST(WindowInChinese, IsTheDefaultAndComesBackAfterEnglish)
{
    QString chineseTitle;
    {
        const Window w(Language::Chinese);
        chineseTitle = w.window->windowTitle();
        EXPECT_EQ(chineseTitle,
                  QStringLiteral("TKV40 调试软件 ") + QString::fromUtf8(tkv::MakerUrl));
        EXPECT_EQ(w.get<QPushButton>("cmdClosePort")->text(), QStringLiteral("关闭"));
    }
    {
        const Window w(Language::English);
        EXPECT_NE(w.window->windowTitle(), chineseTitle);
    }
    const Window w(Language::Chinese);
    EXPECT_EQ(w.window->windowTitle(), chineseTitle);
    EXPECT_EQ(w.get<QGroupBox>("Frame8")->title(), QStringLiteral("温度更新时间(秒）"));
}

// The same Chinese text reads by its control in English: the port is opened and closed, the LED
// switched on and off.
TEST(WindowInEnglish, SameChineseTextReadsByItsControl)
{
    const Window w(Language::English);
    EXPECT_EQ(w.get<QPushButton>("cmdOpenPort")->text(), QStringLiteral("Open"));
    EXPECT_EQ(w.get<QPushButton>("cmdClosePort")->text(), QStringLiteral("Close"));
    EXPECT_EQ(w.get<QPushButton>("Command13")->text(), QStringLiteral("On"));
    EXPECT_EQ(w.get<QPushButton>("Command14")->text(), QStringLiteral("Off"));
}

TEST(WindowInEnglish, MessagesAndMonitorLinesAreTranslated)
{
    Window w(Language::English);
    // The whole-number write of the update time names its field by the catalogue's label.
    w.get<QLineEdit>("zhsj")->setText(QStringLiteral("x"));
    w.get<QPushButton>("Command16")->click();
    ASSERT_EQ(w.env.messageBox.shown.size(), 1u);
    EXPECT_EQ(w.env.messageBox.shown[0].text,
              QStringLiteral("Update time must be a number from -32768 to 32767"));
    w.get<QPushButton>("Command8")->click();
    ASSERT_EQ(w.env.messageBox.shown.size(), 2u);
    EXPECT_EQ(w.env.messageBox.shown[1].text, QStringLiteral("Port not open!"));

    w.get<QComboBox>("Combt")->setCurrentIndex(5);
    w.get<QPushButton>("cmdOpenPort")->click();
    ASSERT_TRUE(w.library.isOpen(3));
    w.get<QPushButton>("Command8")->click();
    EXPECT_TRUE(w.window->txtMonitor->Text().endsWith(
        QStringLiteral("Sent: \r\n00 03 00 00 00 01 85 DB\r\n")))
        << w.window->txtMonitor->Text().toStdString();
    for (const QString &text : textsOf(*w.window))
        EXPECT_FALSE(hasChinese(text)) << text.toStdString();
}

// What the next run of the program finds: the settings store is the file both runs use.
TEST(LanguageChoice, GivenIsSavedAndHoldsForTheRunsWithoutOne)
{
    consoletest::TestPlatform env;
    env.store(QStringLiteral("ComPort"), QStringLiteral("2"));
    env.store(QStringLiteral("Baudrate"), QStringLiteral("5"));
    auto run = [&env](std::optional<Language> given) {
        return tkv::runLanguage(env.settings, env.appKey, given, Language::Chinese);
    };
    EXPECT_EQ(run(std::nullopt), Language::Chinese);
    EXPECT_EQ(env.saved(QStringLiteral("Language")), QStringLiteral("<absent>"));
    EXPECT_EQ(run(Language::English), Language::English);
    EXPECT_EQ(env.saved(QStringLiteral("Language")), QStringLiteral("en"));
    EXPECT_EQ(run(std::nullopt), Language::English);
    EXPECT_EQ(run(std::nullopt), Language::English);
    EXPECT_EQ(run(Language::Chinese), Language::Chinese);
    EXPECT_EQ(env.saved(QStringLiteral("Language")), QStringLiteral("zh"));
    EXPECT_EQ(run(std::nullopt), Language::Chinese);
    // The port choices stay as they were.
    EXPECT_EQ(env.saved(QStringLiteral("ComPort")), QStringLiteral("2"));
    EXPECT_EQ(env.saved(QStringLiteral("Baudrate")), QStringLiteral("5"));
}

TEST(LanguageChoice, AnUnknownSavedCodeGivesTheDesktopsLanguageAndStays)
{
    for (const char *saved : {"fr", "EN", "", " en"}) {
        for (const Language desktop : {Language::Chinese, Language::English}) {
            SCOPED_TRACE(saved);
            consoletest::TestPlatform env;
            env.store(QStringLiteral("Language"), QString::fromUtf8(saved));
            EXPECT_EQ(tkv::runLanguage(env.settings, env.appKey, std::nullopt, desktop), desktop);
            EXPECT_EQ(env.saved(QStringLiteral("Language")), QString::fromUtf8(saved));
        }
    }
}

// A run after one with --lang en: the saved choice makes the window English.
TEST(LanguageChoice, RestartAfterEnglishOpensInEnglish)
{
    consoletest::TestPlatform first;
    tkv::runLanguage(first.settings, first.appKey, Language::English, Language::Chinese);
    const QString key = first.appKey;

    consoletest::TestPlatform next;
    next.appKey = key;
    const LanguageScope scope(
        tkv::runLanguage(next.settings, key, std::nullopt, Language::Chinese));
    FakeSerialLibrary library {next.clock};
    tkv::Platform platform {next.clock, next.messageBox, next.settings, next.shell, key};
    const frmMain window(platform, library);
    EXPECT_FALSE(hasChinese(window.windowTitle())) << window.windowTitle().toStdString();
    EXPECT_TRUE(window.windowTitle().startsWith(QLatin1String("TKV40 ")));
}

// The locale variables of a desktop; an empty one is unset.
struct LocaleRow : tkv::test::NamedRow
{
    const char *language; // LANGUAGE
    const char *lcAll;
    const char *lcMessages;
    const char *lang;
    Language expected;
};

Language desktopOf(const LocaleRow &row)
{
    return tkv::desktopLanguage([&row](const char *name) {
        const std::string variable = name;
        const char *value = variable == "LANGUAGE" ? row.language
            : variable == "LC_ALL"                 ? row.lcAll
            : variable == "LC_MESSAGES"            ? row.lcMessages
            : variable == "LANG"                   ? row.lang
                                                   : "";
        return QString::fromUtf8(value);
    });
}

class DesktopLanguage : public testing::TestWithParam<LocaleRow>
{
};

TEST_P(DesktopLanguage, FollowsTheLocaleAndASavedChoiceWins)
{
    const LocaleRow &row = GetParam();
    EXPECT_EQ(desktopOf(row), row.expected);

    consoletest::TestPlatform env;
    EXPECT_EQ(tkv::runLanguage(env.settings, env.appKey, std::nullopt, desktopOf(row)),
              row.expected);
    EXPECT_EQ(env.saved(QStringLiteral("Language")), QStringLiteral("<absent>"));
    for (const Language saved : {Language::Chinese, Language::English}) {
        env.store(QStringLiteral("Language"), tkv::codeOf(saved));
        EXPECT_EQ(tkv::runLanguage(env.settings, env.appKey, std::nullopt, desktopOf(row)), saved);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Locales, DesktopLanguage,
    testing::Values(
        LocaleRow {{"zh_CN_UTF8"}, "", "", "", "zh_CN.UTF-8", Language::Chinese},
        LocaleRow {{"zh_TW"}, "", "", "", "zh_TW", Language::Chinese},
        LocaleRow {{"C"}, "", "", "", "C", Language::Chinese},
        LocaleRow {{"C_UTF8"}, "", "", "", "C.UTF-8", Language::Chinese},
        LocaleRow {{"POSIX"}, "", "", "", "POSIX", Language::Chinese},
        LocaleRow {{"nothing_set"}, "", "", "", "", Language::Chinese},
        LocaleRow {{"en_US_UTF8"}, "", "", "", "en_US.UTF-8", Language::English},
        LocaleRow {{"de_DE_UTF8"}, "", "", "", "de_DE.UTF-8", Language::English},
        LocaleRow {{"ja_JP_with_modifier"}, "", "", "", "ja_JP.UTF-8@x", Language::English},
        LocaleRow {{"LC_ALL_before_LANG"}, "", "en_US.UTF-8", "", "zh_CN.UTF-8", Language::English},
        LocaleRow {{"LC_MESSAGES_before_LANG"}, "", "", "C", "de_DE.UTF-8", Language::Chinese},
        LocaleRow {{"LC_ALL_before_LC_MESSAGES"}, "", "de_DE", "zh_CN", "", Language::English},
        LocaleRow {{"LANGUAGE_first"}, "en_GB:zh", "zh_CN.UTF-8", "", "", Language::English},
        LocaleRow {{"LANGUAGE_first_zh_or_en"},
                   "de:fr:zh_CN:en",
                   "",
                   "",
                   "en_US.UTF-8",
                   Language::Chinese},
        LocaleRow {
            {"LANGUAGE_without_zh_or_en"}, "de:fr", "", "", "zh_CN.UTF-8", Language::Chinese},
        LocaleRow {{"LANGUAGE_without_zh_or_en_on_C"}, "de", "", "", "C.UTF-8", Language::Chinese}),
    [](const auto &row) { return std::string(row.param.name); });

} // namespace
