// The program tkv40: the splash window, then the device console on the serial ports of this
// machine.

#include "CommandLine.h"
#include "Language.h"
#include "Module1.h"
#include "PlatformStart.h"
#include "Services.h"
#include "SystemSerialLibrary.h"
#include "frmMain.h"

#include <QApplication>
#include <QProcessEnvironment>

#include <cstdio>
#include <optional>

namespace {

// Exit code of an unusable command line.
constexpr int ExitUsage = 2;
// Exit code when there is no display to show the window on.
constexpr int ExitNoDisplay = 1;

// --help and --version need no display: they are answered before the QApplication exists.
int answerEarly(tkv::EarlyRequest request, int argc, char **argv)
{
    QCoreApplication core(argc, argv);
    const QString text = request == tkv::EarlyRequest::Help
        ? tkv::windowHelpText()
        : tkv::windowVersionLine() + QLatin1Char('\n');
    std::fputs(text.toLocal8Bit().constData(), stdout);
    return 0;
}

// The exit code when the window cannot start, said in one line on standard error: an unusable
// command line, or no display to show the window on. Both are settled before Qt loads its
// platform, which aborts without a display.
std::optional<int> refusal(int argc, char **argv, const tkv::WindowOptions &options)
{
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "tkv40: %s (see --help)\n", options.error.toLocal8Bit().constData());
        return ExitUsage;
    }
    const QString missing
        = tkv::missingDisplay(argc, argv, QProcessEnvironment::systemEnvironment());
    if (!missing.isEmpty()) {
        std::fprintf(stderr, "tkv40: %s\n",
                     tkv::noDisplayMessage(missing).toLocal8Bit().constData());
        return ExitNoDisplay;
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char **argv)
{
    if (const tkv::EarlyRequest request = tkv::earlyRequest(argc, argv);
        request != tkv::EarlyRequest::None)
        return answerEarly(request, argc, argv);

    const tkv::WindowOptions options
        = tkv::parseWindowOptions(tkv::argumentsWithoutQtOptions(argc, argv));
    if (const std::optional<int> code = refusal(argc, argv, options))
        return *code;

    // A display that is named but cannot be reached fails inside QApplication.
    std::optional<tkv::PlatformStartGuard> guard(std::in_place, "tkv40", ExitNoDisplay);
    QApplication app(argc, argv);
    guard.reset();

    tkv::RealClock clock;
    tkv::QtMessageBox messageBox;
    tkv::IniSettingsStore settings;
    tkv::DesktopShell shell;
    const QString appKey = tkv::applicationKey();
    // Before any window is made, so that every text is in the run's language.
    tkv::applyLanguage(
        tkv::runLanguage(settings, appKey, options.language, tkv::desktopLanguage()));

    // The application's title, shown by message boxes that have none of their own. It is set as
    // the application name, not as the display name: the desktop adds a display name to every
    // window's caption ("... — name"), and the captions must read exactly as the windows set
    // them.
    QApplication::setApplicationName(QCoreApplication::translate("main", "TKV40 调试软件"));
    // Module1 ends the program when the splash and the main window have both closed; the
    // message boxes of the load do not count as windows of the program.
    QApplication::setQuitOnLastWindowClosed(false);

    tkv::Platform platform {clock, messageBox, settings, shell, appKey};
    // How long a network port's connection may take, from the settings file ([Network]
    // ConnectTimeoutMs); 3 s when it holds no positive whole number.
    SerialLibraryOptions libraryOptions;
    bool timeoutOk = false;
    const int connectTimeoutMs
        = settings
              .read(platform.appKey, QStringLiteral("Network"), QStringLiteral("ConnectTimeoutMs"),
                    QString::number(NetworkPort::DefaultConnectTimeoutMs))
              .toInt(&timeoutOk);
    if (timeoutOk && connectTimeoutMs > 0)
        libraryOptions.connectTimeoutMs = connectTimeoutMs;
    const std::unique_ptr<SerialLibrary> library
        = systemSerialLibrary(PortTable::load(platform.appKey, options.runPorts), libraryOptions);

    Module1::Main(
        platform, [&platform, &library]() -> QWidget * { return new frmMain(platform, *library); },
        [] { QCoreApplication::quit(); });
    return app.exec();
}
