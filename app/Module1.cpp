/*
 * Opens the splash and later the main window, counting both in a record that their destroyed
 * handlers share and keep alive after Main returns. The main window is counted while the splash
 * still exists, so the count runs 1, 2, 1, 0. The end callback runs at 0.
 */
#include "Module1.h"

#include "frmSplash.h"

#include <QWidget>

#include <memory>

namespace Module1 {

namespace {

// The program's windows still open; when none is left the program ends.
struct OpenWindows
{
    int count = 0;
    bool ended = false;
    std::function<void()> onLastWindowClosed;
};

// Counts window as open until it is destroyed.
void watch(const std::shared_ptr<OpenWindows> &open, QWidget *window)
{
    ++open->count;
    QObject::connect(window, &QObject::destroyed, [open] {
        if (--open->count == 0 && !open->ended) {
            open->ended = true;
            if (open->onLastWindowClosed)
                open->onLastWindowClosed();
        }
    });
}

} // namespace

frmSplash *Main(tkv::Platform &platform, MainWindowFactory makeMainWindow,
                std::function<void()> onLastWindowClosed)
{
    auto open = std::make_shared<OpenWindows>();
    open->onLastWindowClosed = std::move(onLastWindowClosed);

    // Set before show(), whose first showing starts the splash timer only if this is true.
    frmSplash::SplashActive = true;
    auto *splash = new frmSplash(platform, [open, makeMainWindow] {
        QWidget *mainWindow = makeMainWindow ? makeMainWindow() : nullptr;
        // Nothing was counted, so the splash's destruction alone ends the program.
        if (!mainWindow)
            return;
        mainWindow->setAttribute(Qt::WA_DeleteOnClose);
        watch(open, mainWindow);
        mainWindow->show();
    });
    splash->setDeleteWhenClosed(true);
    watch(open, splash);
    splash->show();
    return splash;
}

} // namespace Module1
