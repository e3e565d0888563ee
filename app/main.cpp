// The program tkv40: the splash window, then the device console on the serial ports of this
// machine.

#include "Module1.h"
#include "QtSerialLibrary.h"
#include "Services.h"
#include "frmMain.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The application's title, shown by message boxes that have none of their own. It is set as
    // the application name, not as the display name: the desktop adds a display name to every
    // window's caption ("... — name"), and the captions must read exactly as the windows set
    // them.
    QApplication::setApplicationName(QStringLiteral("TKV40 调试软件"));
    // Module1 ends the program when the splash and the main window have both closed; the
    // message boxes of the load do not count as windows of the program.
    QApplication::setQuitOnLastWindowClosed(false);

    tkv::RealClock clock;
    tkv::QtMessageBox messageBox;
    tkv::IniSettingsStore settings;
    tkv::DesktopShell shell;
    tkv::Platform platform {clock, messageBox, settings, shell, tkv::applicationKey()};
    const std::unique_ptr<QtSerialLibrary> library
        = QtSerialLibrary::forApplication(platform.appKey);

    Module1::Main(
        platform, [&platform, &library]() -> QWidget * { return new frmMain(platform, *library); },
        [] { QCoreApplication::quit(); });
    return app.exec();
}
