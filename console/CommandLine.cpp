/*
 * Turns the window program's argv words into a help or version request, or into the port table and
 * language for one run, and builds the texts that answer the two requests. The parser and the help
 * text take their options from the same defineOptions, so an option added there is both accepted
 * and listed. earlyRequest reads raw argv without that parser and keeps its own list of the
 * options that carry a value word. Errors come back as text in the result: the first one found
 * ends the parse, and it passes through oneLine before the caller sees it.
 */
#include "CommandLine.h"

#include "OneLine.h"
#include "Version.h"

#include <QCommandLineParser>

#include <cstring>

namespace tkv {

namespace {

const char *const ProgramName = "tkv40";

QCommandLineOption helpOption()
{
    return QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")},
                              QStringLiteral("Print this help, then exit."));
}

QCommandLineOption versionOption()
{
    return QCommandLineOption(QStringLiteral("version"),
                              QStringLiteral("Print the program's name and version, then exit."));
}

// Built once for the definition and again for the lookup in parseWords. The parser finds an option
// by its names, not by the object, so a fresh copy with the same names works as well.
QCommandLineOption portOption()
{
    return QCommandLineOption(
        QStringLiteral("port"),
        QStringLiteral("Port number N (1 to 100) stands for the device PATH for this run only, "
                       "over the entries of ports.conf; a PATH without '/' names a device "
                       "under /dev. May be repeated."),
        QStringLiteral("N=PATH"));
}

QCommandLineOption langOption()
{
    // The last argument names a value, and that is what makes the option take one. Without it
    // --lang would be a plain switch and "en" after it a stray word.
    return QCommandLineOption(QStringLiteral("lang"),
                              QStringLiteral("The language of the window: zh (Chinese) or en "
                                             "(English). Kept for later runs; with none kept, "
                                             "the desktop's locale chooses (Chinese for zh_* "
                                             "and C, English for others)."),
                              QStringLiteral("zh|en"));
}

// The help lists the options in the order they are added here. Help and version are defined so
// that they are listed and not refused as unknown; parseWords itself does nothing when they are
// set.
void defineOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(
        QStringLiteral("The TKV40 configuration and test tool: reads and sets a TKV40 "
                       "temperature transmitter over Modbus RTU on a serial port."));
    parser.addOption(helpOption());
    parser.addOption(versionOption());
    parser.addOption(portOption());
    parser.addOption(langOption());
}

// "N=PATH" into table; false when N is not 1 to 100 or PATH is empty.
bool addPortEntry(const QString &value, PortTable &table)
{
    // Splits at the first '=', so a path may hold more of them: "3=/dev/a=b" gives port 3 and path
    // "/dev/a=b". A missing '=' (-1) and an empty number (0) are both refused.
    const qsizetype eq = value.indexOf(QLatin1Char('='));
    if (eq <= 0)
        return false;
    bool ok = false;
    const int port = value.left(eq).toInt(&ok, 10);
    const QString path = value.mid(eq + 1);
    // toInt ignores spaces around the digits, so " 3=ttyS0" would pass as port 3; comparing the
    // number's text with its trimmed form refuses it.
    if (!ok || port < PortTable::FirstPort || port > PortTable::LastPort || path.isEmpty()
        || value.left(eq).trimmed() != value.left(eq))
        return false;
    // A network address that is not well formed has no device.
    const QString device = PortTable::devicePathOf(path);
    if (device.isEmpty())
        return false;
    // Reached only after every check, so a refused entry leaves the table as it was.
    table.set(port, device);
    return true;
}

} // namespace

EarlyRequest earlyRequest(int argc, const char *const *argv)
{
    for (int i = 1; i < argc; ++i) {
        const char *word = argv[i];
        if (std::strcmp(word, "--") == 0)
            break;
        // Whole words are compared and the first match wins: "--version --help" gives Version.
        if (std::strcmp(word, "-h") == 0 || std::strcmp(word, "--help") == 0)
            return EarlyRequest::Help;
        if (std::strcmp(word, "--version") == 0)
            return EarlyRequest::Version;
        // Steps over the separate value word, so "--port --help" gives None: the second word is
        // the port's value. "--port=3=ttyS0" is a single word and needs no step. A new option that
        // takes a value must be added here too, or its value could be read as a request.
        if (std::strcmp(word, "--port") == 0 || std::strcmp(word, "--lang") == 0)
            ++i;
    }
    return EarlyRequest::None;
}

QString windowHelpText()
{
    QCommandLineParser parser;
    defineOptions(parser);
    QString text = parser.helpText();
    // The usage line names the program as installed, whatever path it was started by.
    const qsizetype end = text.indexOf(QLatin1Char('\n'));
    // Replaces the text up to the first line break but keeps the break, so the description and
    // option list after it stay as the parser laid them out.
    text.replace(0, end, QStringLiteral("Usage: %1 [options]").arg(QLatin1String(ProgramName)));
    // Written by hand, unlike the option list above: a change to the exit codes, the variables or
    // the files read must be repeated here.
    text += QStringLiteral(
        "\n"
        "Qt's own options are taken as well, for example -platform xcb, -display :0 or\n"
        "-style fusion.\n"
        "\n"
        "Exit status:\n"
        "  0  the window was closed, or help or version was printed\n"
        "  1  there is no display to show the window on (tkv40ctl needs none)\n"
        "  2  an unusable command line\n"
        "\n"
        "Environment:\n"
        "  XDG_CONFIG_HOME   the folder of tkv40/ports.conf and tkv40/tkv40.ini\n"
        "                    (~/.config where unset)\n"
        "  XDG_RUNTIME_DIR   the folder of the runtime port table tkv40/ports.conf\n"
        "                    (/tmp/tkv40-UID where unset)\n"
        "  DISPLAY, WAYLAND_DISPLAY\n"
        "                    the display to show the window on; without either the\n"
        "                    window says so and exits 1\n"
        "  QT_QPA_PLATFORM   Qt's platform, as -platform names it (offscreen, minimal\n"
        "                    and vnc need no display)\n"
        "  LANGUAGE, LC_ALL, LC_MESSAGES, LANG\n"
        "                    the window's language while none is saved: the first entry\n"
        "                    of LANGUAGE that starts with zh or en, else the first of the\n"
        "                    others that is set: Chinese for zh_* and for C and POSIX,\n"
        "                    English for every other (Chinese when none is set)\n"
        "\n"
        "Files:\n"
        "  ~/.config/tkv40/ports.conf  lines N=PATH: the device that port number N\n"
        "                              stands for; the serial devices of the system\n"
        "                              get the numbers it leaves free\n"
        "  $XDG_RUNTIME_DIR/tkv40/ports.conf\n"
        "                              the runtime table of scripts/run.sh, over\n"
        "                              ports.conf while run.sh runs (/tmp/tkv40-UID/\n"
        "                              where XDG_RUNTIME_DIR is unset; read only from\n"
        "                              a folder of this user's alone)\n"
        "  ~/.config/tkv40/tkv40.ini   the settings the window keeps between runs: the\n"
        "                              port and line choices, the language\n");
    return text;
}

QString windowVersionLine()
{
    return QStringLiteral("%1 %2").arg(QLatin1String(ProgramName), QLatin1String(ProjectVersion));
}

namespace {

// On an error the result may already hold a language or earlier port entries, so error has to be
// looked at before the other fields.
WindowOptions parseWords(const QStringList &arguments)
{
    WindowOptions result;
    QCommandLineParser parser;
    defineOptions(parser);
    // parse only reports failure, whereas process would print the message and end the program
    // itself.
    if (!parser.parse(arguments)) {
        result.error = parser.errorText();
        // Qt may end its message with a full stop; it is cut so that the text reads like the
        // messages built below, which have none.
        if (result.error.endsWith(QLatin1Char('.')))
            result.error.chop(1);
        return result;
    }
    if (!parser.positionalArguments().isEmpty()) {
        result.error = QStringLiteral("Unexpected argument '%1'")
                           .arg(parser.positionalArguments().constFirst());
        return result;
    }
    // value gives the last --lang when it is repeated, so an earlier bad code goes unnoticed:
    // "--lang xx --lang en" selects English.
    if (parser.isSet(langOption())) {
        const QString code = parser.value(langOption());
        result.language = languageOfCode(code);
        if (!result.language) {
            result.error = QStringLiteral("--lang takes %1, not '%2'")
                               .arg(languageCodes().join(QStringLiteral(" or ")), code);
            return result;
        }
    }
    const QStringList ports = parser.values(portOption());
    // values keeps the order of the command line, and entries go into the table in that order. The
    // first refused entry ends the parse.
    for (const QString &value : ports) {
        if (!addPortEntry(value, result.runPorts)) {
            result.error = QStringLiteral("--port takes N=PATH with N 1 to 100 and a path, "
                                          "not '%1'")
                               .arg(value);
            return result;
        }
    }
    return result;
}

} // namespace

WindowOptions parseWindowOptions(const QStringList &arguments)
{
    WindowOptions options = parseWords(arguments);
    // Done here once for every return path of parseWords. The messages quote the user's words,
    // which may themselves contain line breaks.
    options.error = oneLine(options.error);
    return options;
}

} // namespace tkv
