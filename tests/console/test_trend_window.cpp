// What the main window's context menus add, on a module on the scripted serial library in
// virtual time: the menus of the temperature field and the monitor box in both languages (Qt's
// own actions translated too), the trend window opened from them drawing its readings at the
// module's update time, its statistics, its CSV of every reading, no read after it closed, and
// the monitor box's log saved as it shows and cleared as CLR does.

#include "Catalogue.h"
#include "ConsoleTestSupport.h"
#include "FakeModule.h"
#include "Language.h"
#include "MonitorBox.h"
#include "NamedRow.h"
#include "ScratchDir.h"
#include "TrendChart.h"
#include "frmMain.h"
#include "frmTrend.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

namespace reg = tkv::catalogue::reg;
using tkv::Language;

// Tells whether any character is a Han character, CJK punctuation or a full-width form. The
// ellipsis in the menu texts (U+2026) is in none of these ranges, so "Save log…" counts as
// English. An empty text gives false.
bool hasChinese(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        return c.script() == QChar::Script_Han || (c.unicode() >= 0x3000 && c.unicode() <= 0x303F)
            || (c.unicode() >= 0xFF00 && c.unicode() <= 0xFFEF);
    });
}

// The main window with port 1 open at 9600 baud to a module whose update time is 2 s.
class TrendWindowTest : public testing::Test
{
protected:
    // The order matters: the language is set before the window is built, so that its texts are
    // made in it, and the port exists before the window can select it. Port and baud rate are
    // chosen before the click that opens the port. A temperature register of 250 means 25.0 °C.
    explicit TrendWindowTest(Language language = Language::Chinese)
        : m_language(language)
    {
        EXPECT_TRUE(tkv::applyLanguage(language));
        library.addPort(1);
        module.registers = {{reg::Temperature, 250}, {reg::UpdateTime, 2}, {reg::Station, 1}};
        window = std::make_unique<frmMain>(env.platform, library);
        window->control<QComboBox>(QStringLiteral("ComboPort"))->setCurrentIndex(0);
        window->control<QComboBox>(QStringLiteral("Combt"))->setCurrentIndex(5);
        window->cmdOpenPort_Click();
    }
    // The window goes first, while the platform and the library it was given still exist, and then
    // the deletions it left pending are run. The language applies to the whole program, so it
    // returns to Chinese for the tests that follow.
    ~TrendWindowTest() override
    {
        window.reset();
        consoletest::runDeletions();
        tkv::applyLanguage(Language::Chinese);
    }

    // The menu's actions by their texts, without the mnemonic marks and the shortcuts.
    static QStringList texts(const QMenu &menu)
    {
        QStringList found;
        for (const QAction *action : menu.actions()) {
            // Qt puts the shortcut after a tab and marks the mnemonic with an ampersand, so
            // "&Copy\tCtrl+C" becomes "Copy".
            if (!action->isSeparator())
                found << action->text().section(u'\t', 0, 0).remove(u'&');
        }
        return found;
    }

    // Builds the menu without showing it, so no test has to wait for a popup. The caller owns the
    // menu; the pointer is null when the control has no menu of its own.
    std::unique_ptr<QMenu> menuOf(const char *control)
    {
        return std::unique_ptr<QMenu>(
            window->contextMenuFor(window->control<QWidget>(QString::fromLatin1(control))));
    }

    // Builds a fresh menu, which lives until the action has run, and triggers the action by its
    // object name, which is the same in both languages. A failed ASSERT leaves only this function,
    // so a test goes on and must check the result it expects.
    void trigger(const char *control, const char *action)
    {
        const std::unique_ptr<QMenu> menu = menuOf(control);
        ASSERT_TRUE(menu);
        auto *found = menu->findChild<QAction *>(QString::fromLatin1(action));
        ASSERT_NE(found, nullptr) << action;
        found->trigger();
    }

    // Returns the trend window that exists after the action, whether just opened or open before,
    // or null when none was opened.
    frmTrend *openTrend()
    {
        trigger("CH1", "actTrend");
        return window->trend();
    }

    // Moves the virtual clock on in steps of 10 ms until the condition holds, at most 6000 steps
    // by default. The condition is tested before each step and once more at the end, so one met by
    // the very last step still counts.
    bool advanceUntil(const std::function<bool()> &done, std::uint64_t deadlineMs = 60'000)
    {
        for (std::uint64_t ms = 0; ms < deadlineMs && !done(); ms += 10)
            env.clock.advance(10);
        return done();
    }

    // Counts the reads of the temperature register that reached the module, whether the trend or
    // the main window's button asked for them.
    std::size_t temperatureReads() const { return module.readsOf(reg::Temperature).size(); }

    QString labelText(frmTrend &trend, const char *name)
    {
        return trend.findChild<QLabel *>(QString::fromLatin1(name))->text();
    }

    Language m_language;
    // The order of these members matters: the library runs on the platform's clock and the module
    // on the library, so each is built after what it uses and destroyed before it.
    consoletest::TestPlatform env;
    FakeSerialLibrary library {env.clock};
    FakeModule module {library, env.clock, 1};
    std::unique_ptr<frmMain> window;
    tkv::test::ScratchDir scratch;
};

// The expected texts are UTF-8 and have to be read with fromUtf8.
struct MenuRow : tkv::test::NamedRow
{
    Language language;
    const char *trend;
    const char *saveLog;
    const char *clear;
    const char *selectAll; // one of Qt's own actions
};

class ContextMenus
    : public TrendWindowTest
    , public testing::WithParamInterface<MenuRow>
{
protected:
    // The parameter is already set when the fixture is constructed, so the base class can build
    // the window in the row's language from the start.
    ContextMenus()
        : TrendWindowTest(GetParam().language)
    { }
};

TEST_P(ContextMenus, AreInTheWindowsLanguageWithQtsOwnActions)
{
    const MenuRow &row = GetParam();
    const std::unique_ptr<QMenu> field = menuOf("CH1");
    const std::unique_ptr<QMenu> monitor = menuOf("txtMonitor");
    ASSERT_TRUE(field && monitor);
    EXPECT_FALSE(menuOf("zhsj")) << "no other field has the trend's menu";

    const QStringList fieldTexts = texts(*field);
    const QStringList monitorTexts = texts(*monitor);
    // At least five entries means that Qt's own actions are there beside the added ones. The check
    // also stops the test before back() could be called on an empty list.
    ASSERT_GE(fieldTexts.size(), 5);
    EXPECT_EQ(fieldTexts.back(), QString::fromUtf8(row.trend));
    EXPECT_TRUE(fieldTexts.contains(QString::fromUtf8(row.selectAll)))
        << fieldTexts.join(u'|').toStdString();
    ASSERT_GE(monitorTexts.size(), 5);
    // Only the last three entries are compared by position: the added actions come after Qt's own,
    // whose number and order are left open.
    EXPECT_EQ(monitorTexts.mid(monitorTexts.size() - 3),
              (QStringList {QString::fromUtf8(row.saveLog), QString::fromUtf8(row.clear),
                            QString::fromUtf8(row.trend)}));
    EXPECT_TRUE(monitorTexts.contains(QString::fromUtf8(row.selectAll)))
        << monitorTexts.join(u'|').toStdString();
    // Every action in the window's language, Qt's own too.
    for (const QString &text : fieldTexts + monitorTexts)
        EXPECT_EQ(hasChinese(text), row.language == Language::Chinese) << text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Languages, ContextMenus,
    testing::Values(
        MenuRow {{"Chinese"}, Language::Chinese, "温度曲线…", "保存记录…", "清除", "全选"},
        MenuRow {{"English"},
                 Language::English,
                 "Temperature trend…",
                 "Save log…",
                 "Clear",
                 "Select All"}),
    [](const auto &row) { return std::string(row.param.name); });

// The pixels of the chart's line colour in columns from..to of a picture of the chart.
int linePixels(const QImage &image, int from, int to)
{
    // The limits pick out clearly blue pixels instead of one exact colour, so the blended edges of
    // a smoothed line may count too. Columns outside the picture are cut off, which lets callers
    // ask for one column more on either side.
    int n = 0;
    for (int x = std::max(from, 0); x <= std::min(to, image.width() - 1); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            const QColor c = image.pixelColor(x, y);
            n += c.blue() > 150 && c.red() < 100 && c.green() < 150;
        }
    }
    return n;
}

TEST_F(TrendWindowTest, OpenedFromTheMenuDrawsItsReadingsAtTheModulesUpdateTime)
{
    std::uint16_t next = 250;
    // Each temperature read gets a value one tenth higher than the last, from 250 on, so a
    // reading's value tells its place in the series. The other registers answer as set up.
    module.answer = [&](std::uint16_t r) -> std::optional<std::uint16_t> {
        return r == reg::Temperature ? next++ : module.registers.at(r);
    };
    frmTrend *trend = openTrend();
    ASSERT_NE(trend, nullptr);
    EXPECT_TRUE(trend->isVisible());
    EXPECT_EQ(trend->windowTitle(), QStringLiteral("温度曲线 - 站地址 0"));
    auto *chart = trend->findChild<TrendChart *>(QStringLiteral("chart"));
    ASSERT_NE(chart, nullptr);
    // Before the first read nothing in the chart has the line's colour, so the pixels counted
    // later are those of the line and not of the axes or labels.
    EXPECT_EQ(linePixels(chart->grab().toImage(), 0, chart->width()), 0);

    ASSERT_TRUE(advanceUntil([&] { return trend->sampler().series().reads() >= 6; }));
    const std::deque<TrendReading> &readings = trend->sampler().series().readings();
    // In virtual time the distance between reads is exactly the module's 2 s, so no tolerance is
    // needed.
    for (std::size_t i = 1; i < readings.size(); ++i)
        EXPECT_EQ(readings[i].atMs - readings[i - 1].atMs, 2000);
    EXPECT_EQ(labelText(*trend, "labState"), QStringLiteral("每 2 秒读取一次"));
    EXPECT_EQ(trend->findChild<QComboBox *>(QStringLiteral("cboPeriod"))->currentText(),
              QStringLiteral("2 秒"));

    // The line runs from the first reading's time to the last one's, and no further.
    trend->refresh();
    const QImage picture = chart->grab().toImage();
    const QRect area = chart->plotArea();
    const TrendPlot::Span span = trend->span();
    // Turns a time into a pixel column, multiplying before dividing so that whole numbers lose
    // little. With a span of ten minutes and an area 600 pixels wide, a reading 4000 ms after the
    // start falls 4 pixels from the left edge.
    auto column = [&](std::int64_t ms) {
        return area.left() + int((ms - span.fromMs) * area.width() / (span.toMs - span.fromMs));
    };
    // One column either side allows for the chart rounding differently from column().
    EXPECT_GT(
        linePixels(picture, column(readings.front().atMs) - 1, column(readings.front().atMs) + 1),
        0);
    EXPECT_GT(
        linePixels(picture, column(readings.back().atMs) - 1, column(readings.back().atMs) + 1), 0);
    // Five columns past the last reading leave room for the line's own width; beyond them the area
    // must be empty.
    EXPECT_EQ(linePixels(picture, column(readings.back().atMs) + 5, area.right()), 0);

    const int n = int(readings.size());
    // The first reading is 250, so the nth is 250 + n - 1: with six readings the latest is 255, or
    // 25.5 °C. As the values only rise, the latest is the highest too, and the lowest stays 25,
    // which the labels write without a decimal.
    EXPECT_EQ(labelText(*trend, "labLatest"),
              QStringLiteral("最新: %1 °C").arg(RegisterMap::tenthsText(float(250 + n - 1))));
    EXPECT_EQ(labelText(*trend, "labMinimum"), QStringLiteral("最小: 25 °C"));
    EXPECT_EQ(labelText(*trend, "labMaximum"),
              QStringLiteral("最大: %1 °C").arg(RegisterMap::tenthsText(float(250 + n - 1))));
    EXPECT_EQ(labelText(*trend, "labMissed"), QStringLiteral("无应答: 0 / %1 次").arg(n));
}

TEST_F(TrendWindowTest, SaysWhyItPausesAndPausesAndResumesByItsButton)
{
    frmTrend *trend = openTrend();
    ASSERT_NE(trend, nullptr);
    ASSERT_TRUE(advanceUntil([&] { return trend->sampler().series().reads() >= 1; }));
    auto *pause = trend->findChild<QPushButton *>(QStringLiteral("cmdPause"));
    // The button's text names what the next click will do, so it changes to the word for resuming
    // once the trend is paused.
    pause->click();
    EXPECT_EQ(pause->text(), QStringLiteral("继续"));
    EXPECT_EQ(labelText(*trend, "labState"), QStringLiteral("已暂停"));
    pause->click();
    EXPECT_EQ(pause->text(), QStringLiteral("暂停"));

    // A closed port pauses the trend by itself, and the state then gives the reason after the word
    // for paused. The trend has 2 s of virtual time to notice. Once the port is open again it goes
    // on without a click on its button.
    window->cmdClosePort_Click();
    ASSERT_TRUE(advanceUntil(
        [&] { return labelText(*trend, "labState") == QStringLiteral("已暂停：串口未打开"); },
        2000));
    window->cmdOpenPort_Click();
    ASSERT_TRUE(advanceUntil(
        [&] { return labelText(*trend, "labState") == QStringLiteral("每 2 秒读取一次"); }, 2000));
}

TEST_F(TrendWindowTest, SavesEveryReadingAsCsv)
{
    int n = 0;
    module.answer = [&](std::uint16_t r) -> std::optional<std::uint16_t> {
        if (r != reg::Temperature)
            return module.registers.at(r);
        // Leaves every third temperature request unanswered: 241, 242, nothing, 244 and so on. The
        // file therefore gets lines with a temperature and lines without one.
        return ++n % 3 == 0 ? std::nullopt : std::optional<std::uint16_t>(std::uint16_t(240 + n));
    };
    frmTrend *trend = openTrend();
    ASSERT_NE(trend, nullptr);
    ASSERT_TRUE(advanceUntil([&] { return trend->sampler().series().reads() >= 9; }));
    // The series has to stand still while the file is compared with it. The 2 s after the pause
    // give a request already on its way time to end.
    trend->findChild<QPushButton *>(QStringLiteral("cmdPause"))->click();
    env.clock.advance(2000);

    const QString path = QString::fromStdString(scratch.path() + "/trend.csv");
    env.fileDialog.answer = path;
    trend->findChild<QPushButton *>(QStringLiteral("cmdSaveCsv"))->click();
    ASSERT_EQ(env.fileDialog.asked.size(), 1u);
    EXPECT_EQ(env.fileDialog.asked[0].caption, QStringLiteral("保存CSV"));
    EXPECT_TRUE(env.fileDialog.asked[0].suggested.endsWith(QLatin1String(".csv")));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    EXPECT_EQ(saved, trend->sampler().series().csv(trend->sampler().openedAt()));

    const QList<QByteArray> lines = saved.split('\n');
    const TrendSeries &series = trend->sampler().series();
    // Splitting at line feeds yields the header, one piece for each read and an empty piece after
    // the last line feed. Nine reads would thus make 11 pieces. The sum holds as long as the
    // series has dropped no reading.
    ASSERT_EQ(lines.size(), qsizetype(series.reads()) + 2) << "a header, the readings, the end";
    EXPECT_EQ(lines[0], "time,temperature\r");
    // The offset may be anything, Z included, as the time zone is the machine's. The carriage
    // return stays in each piece because only the line feed was split off. An empty temperature is
    // allowed; a sign or a fault is not, since this module sends neither.
    static const QRegularExpression line(
        QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}([+-]\d\d:\d\d|Z),(\d+\.\d)?\r$)"));
    int empty = 0;
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        const QString text = QString::fromLatin1(lines[i]);
        EXPECT_TRUE(line.match(text).hasMatch()) << text.toStdString();
        // A comma directly before the line's end means that the reading has no temperature.
        empty += text.endsWith(QLatin1String(",\r"));
    }
    EXPECT_EQ(empty, int(series.withoutReply()));
    EXPECT_GT(empty, 0);
    EXPECT_TRUE(env.messageBox.shown.empty());

    // A folder that cannot be written to: the message says so, nothing else happens.
    env.fileDialog.answer = QString::fromStdString(scratch.path() + "/absent/trend.csv");
    trend->saveCsv();
    ASSERT_EQ(env.messageBox.shown.size(), 1u);
    EXPECT_TRUE(env.messageBox.shown[0].text.startsWith(QStringLiteral("无法保存 ")));
}

TEST_F(TrendWindowTest, ClosedItSendsNoMoreAndTheWindowWorksAsBefore)
{
    frmTrend *trend = openTrend();
    ASSERT_NE(trend, nullptr);
    ASSERT_TRUE(advanceUntil([&] { return trend->sampler().series().reads() >= 2; }));
    // Opening it again shows the same window.
    EXPECT_EQ(openTrend(), trend);

    // close() leaves the deletion pending; once it has run, the main window's own pointer must be
    // null as well, so that opening the trend later starts a new one.
    trend->close();
    consoletest::runDeletions();
    EXPECT_EQ(window->trend(), nullptr);
    const std::size_t reads = temperatureReads();
    const std::size_t written = module.written.size();
    // Within ten minutes an open trend would have read about 300 times at 2 s each. Comparing all
    // that was written, not just temperature reads, catches a request of any kind.
    env.clock.advance(10 * 60'000);
    EXPECT_EQ(module.written.size(), written) << "a request after the trend closed";

    // The main window's own button still works and reads the temperature exactly once: 250 tenths
    // show as 25.
    window->control<QPushButton>(QStringLiteral("Command8"))->click();
    ASSERT_TRUE(advanceUntil(
        [&] { return window->control<QLineEdit>(QStringLiteral("CH1"))->text() == "25"; }));
    EXPECT_EQ(temperatureReads(), reads + 1);
}

TEST_F(TrendWindowTest, AStationAddressThatIsNotValidOpensNoTrend)
{
    // The address is checked before anything is sent: the user gets one message, no window opens
    // and the module receives nothing.
    window->control<QLineEdit>(QStringLiteral("Slaveaddr"))->setText(QStringLiteral("x"));
    EXPECT_EQ(openTrend(), nullptr);
    ASSERT_EQ(env.messageBox.shown.size(), 1u);
    EXPECT_TRUE(env.messageBox.shown[0].text.startsWith(QStringLiteral("站地址必须是")));
    EXPECT_TRUE(module.written.empty());
}

TEST_F(TrendWindowTest, SavedLogIsTheBoxsTextAndClearDoesAsClr)
{
    window->control<QPushButton>(QStringLiteral("Command8"))->click();
    ASSERT_TRUE(advanceUntil(
        [&] { return window->txtMonitor->Text().contains(QStringLiteral("接收: ")); }));
    // From here on the clock stands still, so no further traffic can change the box before the
    // file is compared with this text.
    const QString shown = window->txtMonitor->Text();

    // An empty path is how the file dialog reports that it was cancelled.
    env.fileDialog.answer.clear(); // cancelled: nothing written
    trigger("txtMonitor", "actSaveLog");
    ASSERT_EQ(env.fileDialog.asked.size(), 1u);
    EXPECT_EQ(env.fileDialog.asked[0].caption, QStringLiteral("保存记录"));

    const QString path = QString::fromStdString(scratch.path() + "/monitor.txt");
    env.fileDialog.answer = path;
    trigger("txtMonitor", "actSaveLog");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    EXPECT_EQ(saved, shown.toUtf8());
    EXPECT_TRUE(
        saved.startsWith("本软件不支持43000波特率\r\n自动查找功能只能接一个设备\r\n发送: \r\n"))
        << saved.toStdString();
    // Equal counts mean that each line feed belongs to a CR LF pair, so the file has no bare line
    // feeds.
    EXPECT_EQ(saved.count("\r\n"), saved.count('\n'));

    trigger("txtMonitor", "actClear");
    // A cleared box holds a single space, not an empty text.
    EXPECT_EQ(window->txtMonitor->Text(), QStringLiteral(" "));
}

} // namespace
