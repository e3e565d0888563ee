#pragma once

// What the window program settles before Qt loads its platform: without a display to show on,
// Qt's platform plugin ends the program with an abort (SIGABRT, "core dumped"), and the
// command line's errors would never be seen. So the command line is parsed from argv, with Qt's
// own options left out as QApplication will take them, and the display is looked for in the
// environment first; a platform that still fails to start is caught as it fails.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace tkv {

// The program name and the words of argv after it without Qt's own options and their values,
// as QApplication takes them out: -platform NAME, -platformpluginpath, -platformtheme, -plugin,
// -qwindowgeometry, -qwindowtitle, -qwindowicon, -session, -qmljsdebugger, -style, -stylesheet
// (each with its value in the next word), -style=NAME, -stylesheet=FILE, -qmljsdebugger=ARGS,
// -reverse, -testability, -widgetcount; and those of the X11 platform: -display, -name,
// -title, -geometry, -icon, -visual (with a value), -nograb, -dograb. Each may also start with
// two dashes. A value option as the last word has no value and is left in.
QStringList argumentsWithoutQtOptions(int argc, const char *const *argv);

// Why the platform of this run would have no display to show the window on, as "DISPLAY is
// not set"; empty when it has one. The platform is the last -platform of argv, else
// QT_QPA_PLATFORM of environment (a list "a;b" is tried in order, "name:options" is the
// plugin name), else Qt's default, which needs DISPLAY or WAYLAND_DISPLAY. xcb needs DISPLAY
// (or -display), wayland WAYLAND_DISPLAY; every other platform (offscreen, minimal, vnc,
// eglfs, linuxfb, ...) needs no display. A variable that is empty counts as not set.
QString missingDisplay(int argc, const char *const *argv, const QProcessEnvironment &environment);

// "no display to show the window on (REASON); tkv40ctl works without one".
QString noDisplayMessage(const QString &reason);

// While one lives, Qt's messages are held back, and a fatal one (QApplication's platform did
// not start: a display that cannot be reached, a plugin that is missing) ends the program at
// once with exit status exitCode and one line on standard error, "<program>: " and
// noDisplayMessage with Qt's reason, instead of Qt's lines and an abort. When it ends, the
// messages held are passed on in order to the handler that was installed before, which is
// installed again. One at a time, made before the QApplication.
class PlatformStartGuard
{
public:
    PlatformStartGuard(const char *program, int exitCode);
    ~PlatformStartGuard();
    PlatformStartGuard(const PlatformStartGuard &) = delete;
    PlatformStartGuard &operator=(const PlatformStartGuard &) = delete;
};

} // namespace tkv
