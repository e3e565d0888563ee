// The start-up in virtual time: the splash's tick count, the hand-over to the main window, the
// clicks that close it, activation, the link, and the end of the program with its last window.

#include "ConsoleTestSupport.h"
#include "Module1.h"
#include "Resources.h"
#include "Version.h"
#include "WindowUnits.h"
#include "frmSplash.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

using consoletest::runDeletions;

namespace {

class SplashTest : public ::testing::Test
{
protected:
    void start()
    {
        splash = Module1::Main(
            env.platform,
            [this]() -> QWidget * {
                ++mainWindowsMade;
                mainWindow = new QWidget;
                return mainWindow;
            },
            [this] { ++programEnds; });
        // The first activation on desktops that report one comes from the event queue right
        // after the showing, long before the first tick.
        QCoreApplication::processEvents();
    }

    // Moves virtual time in steps of one tick and runs the deletions of closed windows.
    void advanceTicks(int ticks)
    {
        for (int i = 0; i < ticks; ++i) {
            env.clock.advance(frmSplash::TickInterval);
            runDeletions();
        }
    }

    void TearDown() override
    {
        delete splash.data();
        delete mainWindow.data();
        runDeletions();
    }

    static void sendMove(QWidget *target, QPoint pos)
    {
        QMouseEvent move(QEvent::MouseMove, QPointF(pos), QPointF(target->mapToGlobal(pos)),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
    }

    static QRgb linkColor(const frmSplash *s)
    {
        return s->labURL->palette().color(QPalette::WindowText).rgb();
    }

    consoletest::TestPlatform env;
    QPointer<frmSplash> splash;
    QPointer<QWidget> mainWindow;
    int mainWindowsMade = 0;
    int programEnds = 0;
};

TEST_F(SplashTest, HandsOverAtTick15AndClosesAtTick20)
{
    start();
    ASSERT_TRUE(splash);
    EXPECT_TRUE(frmSplash::SplashActive);

    advanceTicks(14);
    EXPECT_EQ(mainWindowsMade, 0);
    EXPECT_EQ(splash->SplashTicks, 14);

    advanceTicks(1);
    EXPECT_EQ(mainWindowsMade, 1);
    ASSERT_TRUE(mainWindow);
    EXPECT_TRUE(mainWindow->isVisible());
    EXPECT_FALSE(frmSplash::SplashActive);
    EXPECT_TRUE(splash && splash->isVisible());
    EXPECT_EQ(env.clock.elapsed(), 1500u);

    advanceTicks(4);
    ASSERT_TRUE(splash);
    EXPECT_EQ(splash->SplashTicks, 19);

    advanceTicks(1);
    EXPECT_FALSE(splash) << "the splash closes itself at tick 20";
    EXPECT_TRUE(mainWindow && mainWindow->isVisible());
    EXPECT_EQ(mainWindowsMade, 1);
    EXPECT_EQ(programEnds, 0) << "the main window is still open";

    mainWindow->close();
    runDeletions();
    EXPECT_EQ(programEnds, 1);
}

TEST_F(SplashTest, SplashTicksGoBackToZeroWhenTheSplashClosesItself)
{
    start();
    int ticksAtClose = -1;
    const tkv::Connection spy = splash->Timer1.Tick.connect([&] {
        if (!splash->Timer1.Enabled())
            ticksAtClose = splash->SplashTicks;
    });
    advanceTicks(20);
    EXPECT_EQ(ticksAtClose, 0);
}

TEST_F(SplashTest, FirstShowingCountsAsActivation)
{
    // No window-system event has been processed: the timer runs all the same.
    frmSplash::SplashActive = true;
    frmSplash standalone(env.platform, {});
    EXPECT_FALSE(standalone.Timer1.Enabled());
    standalone.show();
    EXPECT_TRUE(standalone.Timer1.Enabled());
    EXPECT_EQ(standalone.Timer1.Interval(), 100);

    // Shown while the splash may not run (after a hand-over): it stays stopped.
    frmSplash::SplashActive = false;
    frmSplash late(env.platform, {});
    late.show();
    EXPECT_FALSE(late.Timer1.Enabled());
}

TEST_F(SplashTest, ClickOnPictureBeforeHandOverEndsTheProgramWithoutMainWindow)
{
    start();
    advanceTicks(10);
    QTest::mouseClick(splash, Qt::LeftButton, {}, QPoint(200, 200));
    runDeletions();
    EXPECT_FALSE(splash);
    EXPECT_EQ(programEnds, 1);

    advanceTicks(30);
    EXPECT_EQ(mainWindowsMade, 0);
    EXPECT_EQ(programEnds, 1);
}

TEST_F(SplashTest, ClickOnPictureBetweenHandOverAndCloseLeavesTheMainWindow)
{
    start();
    advanceTicks(17);
    ASSERT_EQ(mainWindowsMade, 1);
    QTest::mouseClick(splash, Qt::LeftButton, {}, QPoint(400, 300));
    runDeletions();
    EXPECT_FALSE(splash);
    EXPECT_TRUE(mainWindow && mainWindow->isVisible());
    EXPECT_EQ(programEnds, 0);

    advanceTicks(10);
    EXPECT_EQ(mainWindowsMade, 1);
}

TEST_F(SplashTest, ClicksOnTheFrameAndItsLabelsDoNotCloseTheSplash)
{
    start();
    advanceTicks(3);
    QTest::mouseClick(splash->Frame1, Qt::LeftButton, {}, QPoint(760, 10));
    QTest::mouseClick(splash->Label1, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseClick(splash->labURL, Qt::LeftButton, {}, QPoint(2, 2));
    runDeletions();
    ASSERT_TRUE(splash);
    EXPECT_TRUE(splash->Timer1.Enabled());
    EXPECT_EQ(programEnds, 0);
    // The click on the link opened it: that is the only effect.
    EXPECT_EQ(env.shell.opened, QStringList {QString::fromUtf8(tkv::MakerUrl)});
}

TEST_F(SplashTest, ReactivationAfterHandOverStopsTheTimer)
{
    start();
    advanceTicks(15);
    ASSERT_EQ(mainWindowsMade, 1);
    ASSERT_TRUE(splash->Timer1.Enabled());

    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(splash, &activate);
    EXPECT_FALSE(splash->Timer1.Enabled());

    advanceTicks(50);
    ASSERT_TRUE(splash) << "stopped, the splash stays until its picture is clicked";
    EXPECT_EQ(splash->SplashTicks, 15);

    QTest::mouseClick(splash, Qt::LeftButton, {}, QPoint(10, 10));
    runDeletions();
    EXPECT_FALSE(splash);
    EXPECT_EQ(programEnds, 0);
}

TEST_F(SplashTest, ReactivationBeforeHandOverKeepsCounting)
{
    start();
    advanceTicks(5);
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(splash, &activate);
    EXPECT_TRUE(splash->Timer1.Enabled());
    advanceTicks(10);
    EXPECT_EQ(mainWindowsMade, 1);
}

TEST_F(SplashTest, MainWindowClosedBeforeTick20EndsTheProgramAtTick20)
{
    start();
    advanceTicks(16);
    ASSERT_TRUE(mainWindow);
    mainWindow->close();
    runDeletions();
    EXPECT_EQ(programEnds, 0) << "the splash is still open";
    advanceTicks(4);
    EXPECT_FALSE(splash);
    EXPECT_EQ(programEnds, 1);
}

// The main window's load may wait on a modal message box (no ports found) within the tick of the
// hand-over; the box's event loop goes on running the splash's ticks and deletions meanwhile.
TEST_F(SplashTest, HandOverWhileTheLoadWaitsOnAModalBox)
{
    bool splashClosedDuringBox = false;
    bool splashAliveDuringBox = false;
    int endsDuringBox = -1;
    splash = Module1::Main(
        env.platform,
        [&]() -> QWidget * {
            ++mainWindowsMade;
            // One second with the box open: the ticks up to 20 and the deletions run.
            for (int i = 0; i < 10; ++i) {
                env.clock.advance(frmSplash::TickInterval);
                runDeletions();
            }
            splashAliveDuringBox = !splash.isNull();
            splashClosedDuringBox = splashAliveDuringBox && !splash->isVisible();
            endsDuringBox = programEnds;
            mainWindow = new QWidget;
            return mainWindow;
        },
        [this] { ++programEnds; });
    QCoreApplication::processEvents();

    advanceTicks(15);
    EXPECT_EQ(mainWindowsMade, 1);
    EXPECT_TRUE(splashClosedDuringBox) << "the splash closes at tick 20 while the box is open";
    EXPECT_TRUE(splashAliveDuringBox) << "but is not deleted under the tick that runs the load";
    EXPECT_EQ(endsDuringBox, 0) << "the program does not end while the main window loads";

    runDeletions();
    EXPECT_FALSE(splash);
    ASSERT_TRUE(mainWindow);
    EXPECT_TRUE(mainWindow->isVisible());
    EXPECT_EQ(programEnds, 0);
    mainWindow->close();
    runDeletions();
    EXPECT_EQ(programEnds, 1);
}

TEST_F(SplashTest, LayoutAndTexts)
{
    start();
    const int dpi = splash->logicalDpiX();
    const int dpiY = splash->logicalDpiY();
    EXPECT_EQ(splash->size(),
              QSize(tkv::twipsToPixels(12015, dpi), tkv::twipsToPixels(10680, dpiY)));
    EXPECT_TRUE(splash->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(splash->windowFlags() & Qt::WindowType_Mask, Qt::Tool) << "no taskbar entry";
    EXPECT_TRUE(tkv::picturesAvailable());

    EXPECT_EQ(splash->Frame1->title(), QStringLiteral("版权信息"));
    EXPECT_EQ(splash->Frame1->geometry(),
              QRect(0, tkv::twipsToPixels(9630, dpiY), tkv::twipsToPixels(12030, dpi),
                    tkv::twipsToPixels(1005, dpiY)));
    EXPECT_EQ(splash->Label1->text(),
              QStringLiteral("TKV40 温度变送模块调试软件 明澜电子科技有限公司 V1.0"));
    EXPECT_EQ(splash->Label1->geometry(),
              QRect(tkv::twipsToPixels(135, dpi), tkv::twipsToPixels(270, dpiY),
                    tkv::twipsToPixels(7260, dpi), tkv::twipsToPixels(285, dpiY)));
    EXPECT_DOUBLE_EQ(splash->Label1->font().pointSizeF(), 9.0);
    EXPECT_EQ(splash->labURL->text(), QStringLiteral("http://www.example.com/tkv40"));
    EXPECT_EQ(splash->labURL->pos(),
              QPoint(tkv::twipsToPixels(5190, dpi), tkv::twipsToPixels(540, dpiY)));
    EXPECT_TRUE(splash->labURL->alignment() & Qt::AlignRight);
    // Sized to its text: the whole address shows.
    EXPECT_GE(splash->labURL->width(),
              splash->labURL->fontMetrics().horizontalAdvance(splash->labURL->text()));
    EXPECT_TRUE(splash->Frame1->geometry().contains(
        splash->labURL->geometry().translated(splash->Frame1->pos())));
}

TEST_F(SplashTest, LinkColoursFollowTheMouse)
{
    start();
    const QRgb initial = linkColor(splash);
    EXPECT_EQ(initial, QApplication::palette(splash->labURL).color(QPalette::WindowText).rgb());

    sendMove(splash->labURL, QPoint(3, 3));
    EXPECT_EQ(linkColor(splash), qRgb(0, 0, 255));

    // Over the other label the frame gets the move too, but it lies on a label: no change.
    sendMove(splash->Label1, QPoint(3, 3));
    EXPECT_EQ(linkColor(splash), qRgb(0, 0, 255));

    // Over the frame's own area the link turns black.
    sendMove(splash->Frame1, QPoint(splash->Frame1->width() - 10, splash->Frame1->height() - 5));
    EXPECT_EQ(linkColor(splash), qRgb(0, 0, 0));

    sendMove(splash->labURL, QPoint(1, 1));
    EXPECT_EQ(linkColor(splash), qRgb(0, 0, 255));
}

TEST_F(SplashTest, LinkClickOpensTheAddressThroughTheShell)
{
    start();
    splash->labURL_Click();
    EXPECT_EQ(env.shell.opened, QStringList {QStringLiteral("http://www.example.com/tkv40")});
    // Opening the link does nothing to the splash's count.
    EXPECT_TRUE(splash->Timer1.Enabled());
}

} // namespace
