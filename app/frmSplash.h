#pragma once

// The splash window: a picture, a line with the product, the maker and the version, and the
// maker's web address as a link. Its 100 ms timer counts ticks from the first activation: at the
// 15th it shows the main window, at the 20th it closes itself. A click on the picture closes it
// at once.

#include "Services.h"
#include "Timer.h"

#include <QWidget>

#include <cstdint>
#include <functional>

class QGroupBox;
class QLabel;

class frmSplash : public QWidget
{
public:
    static constexpr int TickInterval = 100;
    static constexpr int HandOverTick = 15;
    static constexpr int CloseTick = 20;

    // showMainWindow makes and shows the main window; it runs once, at the 15th tick.
    // platform must outlive the window.
    frmSplash(tkv::Platform &platform, std::function<void()> showMainWindow,
              QWidget *parent = nullptr);

    // The splash timer may run: true from Module1::Main until the main window is shown.
    static inline bool SplashActive = false;

    tkv::Timer Timer1; // the tick counter; runs while SplashActive allowed it
    std::int32_t SplashTicks = 0;

    // Handlers, public so that tests can run them as the desktop would.
    void Form_Activate(); // the timer runs exactly while SplashActive
    void Form_Click(); // on the picture: stop and close at once
    void Timer1_Timer();
    void labURL_Click(); // opens the web address through the shell
    void labURL_MouseMove(); // the link turns blue
    void Frame1_MouseMove(); // outside the labels: the link turns black

    // With true, the closed splash deletes itself: at once when it was closed from outside its
    // tick, otherwise when the tick has returned. A tick may run for long: at the hand-over the
    // main window's load may wait on a modal message box, while the event loop within it goes
    // on ticking up to the close at 20; the splash must not be deleted under the tick that is
    // still running.
    void setDeleteWhenClosed(bool on) { m_deleteWhenClosed = on; }

    QLabel *Label1 = nullptr;
    QLabel *labURL = nullptr;
    QGroupBox *Frame1 = nullptr;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setLinkColor(QRgb rgb);

    tkv::Platform &m_platform;
    std::function<void()> m_showMainWindow;
    tkv::Connection m_tickConnection;
    bool m_shownOnce = false;
    bool m_pressedOnPicture = false;
    int m_tickDepth = 0; // ticks on the call stack (a tick can run within an earlier one)
    bool m_deleteWhenClosed = false;
    bool m_deletePending = false;
};
