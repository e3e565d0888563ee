// The real clock on Qt's event loop, the message box, the shell's "open" and the application key,
// each observed through a seam of the toolkit (no window is left open, nothing is launched).

#include "Clock.h"
#include "EventLoop.h"
#include "Services.h"
#include "Timer.h"

#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

// Failure messages show texts as text rather than as arrays of UTF-16 units.
void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

using tkv::test::runFor;
using tkv::test::waitFor;

TEST(RealClock, TimerTicksInTheEventLoopUntilDisabled)
{
    tkv::RealClock clock;
    tkv::Timer timer(clock);
    std::vector<std::uint32_t> readings;
    tkv::Connection c = timer.Tick.connect([&] {
        readings.push_back(clock.tickCount());
        if (readings.size() == 3)
            timer.setEnabled(false);
    });
    timer.setInterval(20);
    timer.setEnabled(true);
    // A generous deadline: this checks that ticks come, not how punctually.
    ASSERT_TRUE(waitFor([&] { return readings.size() >= 3; }, tkv::test::PatienceMs, 5));
    // Two intervals lie between the first and the third tick; the tick count must have moved
    // forward by at least one of them and by far less than the deadline.
    const std::uint32_t spread = readings[2] - readings[0];
    EXPECT_GE(spread, 20u);
    EXPECT_LT(spread, 10000u);
    runFor(100);
    EXPECT_EQ(readings.size(), 3u) << "no tick after the timer was disabled within its tick";
}

// The tick after a disable and an enable comes a whole interval after the enable, not where the
// earlier schedule would have put it. The wait before the restart keeps the event loop from
// running, so the earlier schedule's tick cannot come in between however loaded the machine is.
TEST(RealClock, DisableThenEnableRestartsTheInterval)
{
    tkv::RealClock clock;
    tkv::Timer timer(clock);
    QElapsedTimer sinceRestart;
    std::vector<qint64> ticks;
    tkv::Connection c = timer.Tick.connect([&] {
        ticks.push_back(sinceRestart.elapsed());
        timer.setEnabled(false);
    });
    timer.setInterval(300);
    timer.setEnabled(true);
    QElapsedTimer busy;
    busy.start();
    while (busy.elapsed() < 200) { }
    timer.setEnabled(false);
    timer.setEnabled(true);
    sinceRestart.start();
    ASSERT_TRUE(waitFor([&] { return !ticks.empty(); }, tkv::test::PatienceMs, 5));
    EXPECT_GE(ticks.front(), 295) << "the earlier schedule would have ticked about 100 ms in";
}

TEST(RealClock, ProcessEventsRunsPostedEvents)
{
    tkv::RealClock clock;
    std::vector<int> ran;
    QMetaObject::invokeMethod(
        qApp, [&] { ran.push_back(1); }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        qApp, [&] { ran.push_back(2); }, Qt::QueuedConnection);
    EXPECT_TRUE(ran.empty()) << "posted, not yet run";
    clock.processEvents();
    EXPECT_EQ(ran, std::vector<int>({1, 2}));
}

TEST(RealClock, ProcessEventsRunsATimerTickThatFellDueMeanwhile)
{
    tkv::RealClock clock;
    tkv::Timer timer(clock);
    int ticks = 0;
    tkv::Connection c = timer.Tick.connect([&] { ++ticks; });
    timer.setInterval(5);
    timer.setEnabled(true);
    // Keep the event loop from running while the interval passes, as a long handler would.
    QElapsedTimer busy;
    busy.start();
    while (busy.elapsed() < 30) { }
    EXPECT_EQ(ticks, 0) << "ticks come only from event processing";
    // One call may not catch the tick on every event dispatcher; a few calls must.
    for (int i = 0; i < 5 && ticks == 0; ++i)
        clock.processEvents();
    EXPECT_GE(ticks, 1);
}

// What a message box showed, read while it was open.
struct SeenBox
{
    bool found = false;
    bool modal = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

// Calls show(), which is to open a modal box; a timer inside the box's own event loop reads the
// box and closes it with OK. After a deadline any box still open is closed, so that a box that
// was not seen cannot hang the test.
SeenBox captureBox(const std::function<void()> &show)
{
    SeenBox seen;
    QElapsedTimer since;
    since.start();
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (!box || !box->isVisible())
                continue;
            if (!seen.found) {
                seen.found = true;
                seen.modal = box->windowModality() != Qt::NonModal;
                seen.title = box->windowTitle();
                seen.text = box->text();
                seen.icon = box->icon();
                seen.buttons = box->standardButtons();
                box->done(QMessageBox::Ok);
            } else if (since.elapsed() > 5000) {
                box->done(QMessageBox::Ok);
            }
        }
    });
    poll.start();
    show();
    poll.stop();
    return seen;
}

TEST(QtMessageBox, ModalWithOkShowingTheApplicationTitleWhenNoneIsGiven)
{
    const QString previous = QGuiApplication::applicationDisplayName();
    QGuiApplication::setApplicationDisplayName(QStringLiteral("TKV40调试软件"));
    struct Case
    {
        const char *name;
        QString text;
        tkv::MessageIcon icon;
        QString title;
        QString shownTitle;
        QMessageBox::Icon shownIcon;
    } cases[] = {
        {"TitleGiven", QStringLiteral("未发现串口!"), tkv::MessageIcon::Information,
         QStringLiteral("警告"), QStringLiteral("警告"), QMessageBox::Information},
        {"NoTitle", QStringLiteral("串口未打开!"), tkv::MessageIcon::Information, QString(),
         QStringLiteral("TKV40调试软件"), QMessageBox::Information},
        {"NoTitleNoIconTextEndingInCrLf", QStringLiteral("请先选择\r\n"), tkv::MessageIcon::None,
         QString(), QStringLiteral("TKV40调试软件"), QMessageBox::NoIcon},
    };
    tkv::QtMessageBox messageBox;
    for (const Case &c : cases) {
        const SeenBox seen = captureBox([&] { messageBox.show(c.text, c.icon, c.title); });
        ASSERT_TRUE(seen.found) << c.name;
        EXPECT_TRUE(seen.modal) << c.name;
        EXPECT_EQ(seen.title, c.shownTitle) << c.name;
        EXPECT_EQ(seen.text, c.text) << c.name;
        EXPECT_EQ(seen.icon, c.shownIcon) << c.name;
        EXPECT_EQ(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok)) << c.name;
    }
    QGuiApplication::setApplicationDisplayName(previous);
}

} // namespace

// Receives the URLs that QDesktopServices would otherwise hand to the desktop.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void catchUrl(const QUrl &url) { urls << url; }
};

namespace {

TEST(DesktopShell, OpensTheTextAsAUrlWithEveryCharacterKept)
{
    struct Case
    {
        const char *name;
        QString text;
        // The URL's text as it reaches the handler, percent-encoding undone.
        QString arrives;
    } cases[] = {
        {"WebAddress", "http://www.example.com/", "http://www.example.com/"},
        {"ShellMetacharacters", "http://example.com/a;b&c|d`e`$(f)",
         "http://example.com/a;b&c|d`e`$(f)"},
        {"QuotesSpacesAndRedirections", "https://example.com/p?q=$(rm -rf ~);echo>x&y='1'\"z\"<w",
         "https://example.com/p?q=$(rm -rf ~);echo>x&y='1'\"z\"<w"},
        {"WebAddressWithoutScheme", "www.example.com", "http://www.example.com"},
        {"LocalDocument", "/tmp/tkv40 manual;rm -rf ~.pdf",
         "file:///tmp/tkv40 manual;rm -rf ~.pdf"},
    };
    UrlCatcher catcher;
    // Catches every scheme the rows use, so that nothing reaches the desktop; released before
    // the catcher is destroyed, however the test ends.
    struct Handlers
    {
        explicit Handlers(UrlCatcher &target)
        {
            for (const char *scheme : schemes)
                QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &target, "catchUrl");
        }
        ~Handlers()
        {
            for (const char *scheme : schemes)
                QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        }
        const char *schemes[3] = {"http", "https", "file"};
    } handlers(catcher);
    tkv::DesktopShell shell;
    for (const Case &c : cases) {
        catcher.urls.clear();
        shell.open(c.text);
        EXPECT_EQ(catcher.urls.size(), 1) << c.name;
        if (catcher.urls.isEmpty())
            continue;
        EXPECT_EQ(QUrl::fromPercentEncoding(catcher.urls.front().toEncoded()), c.arrives) << c.name;
    }
}

TEST(ApplicationKey, IsTheExecutableNameWithoutItsExtension)
{
    EXPECT_EQ(tkv::applicationKey(), QStringLiteral(TKV_TEST_EXECUTABLE_NAME));
}

} // namespace

#include "test_services.moc"
