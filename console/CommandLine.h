#pragma once

// The command line of the window program tkv40.
//
// -h/--help and --version are answered without a display: the program looks for them in argv
// before it makes its QApplication (earlyRequest) and answers them under a QCoreApplication.
// Everything else is parsed from argv before the QApplication is made too, with Qt's own
// options (-platform, -display, -style ...) left out (PlatformStart.h), so that an unusable
// command line is told also where there is no display.

#include "Language.h"
#include "PortTable.h"

#include <QString>
#include <QStringList>

namespace tkv {

enum class EarlyRequest { None, Help, Version };

// The first of -h, --help and --version among the words of argv after the program name, up to
// a "--"; the value word after "--port" or "--lang" is not looked at.
EarlyRequest earlyRequest(int argc, const char *const *argv);

// The text printed for --help: usage, every option, the Qt options and the files.
QString windowHelpText();

// "tkv40 <version>".
QString windowVersionLine();

struct WindowOptions
{
    PortTable runPorts; // the --port entries, for this run only
    std::optional<Language> language; // --lang, when given
    QString error; // one line; set when the command line is unusable
};

// arguments: the program name first, then the words without Qt's own options
// (argumentsWithoutQtOptions). Takes the repeatable
// "--port N=PATH" (N 1 to 100, PATH a device path or a name under /dev; a later entry for the
// same number counts) and "--lang zh|en" (the last one counts). An unknown option, a bad value
// or a word that is no option sets error.
WindowOptions parseWindowOptions(const QStringList &arguments);

} // namespace tkv
