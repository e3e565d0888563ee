/*
 * Turns the words after the program name into a CommandLine and supplies the help and version
 * texts. parseCommandLine() stops at the first fault and leaves one line in error, so a caller has
 * to look at error before it trusts the other fields. Nothing is printed or opened here.
 */
#include "DaemonCommandLine.h"

#include "Version.h"

namespace tkv::daemon {

CommandLine parseCommandLine(const QStringList &args)
{
    CommandLine c;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == QLatin1String("--config")) {
            // The next word is taken whatever it looks like: "--config --check" names a file
            // called "--check". When --config is given twice, the later one counts.
            if (i + 1 >= args.size()) {
                c.error = QStringLiteral("--config needs a FILE");
                return c;
            }
            c.configPath = args[++i];
        } else if (a.startsWith(QLatin1String("--config="))) {
            // sizeof counts the closing null, so this skips 10 - 1 = 9 characters:
            // "--config=/a.conf" leaves "/a.conf".
            c.configPath = a.mid(int(sizeof("--config=") - 1));
        } else if (a == QLatin1String("--check")) {
            c.check = true;
        } else if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            // Parsing goes on, so a bad argument after --help still sets error.
            c.help = true;
        } else if (a == QLatin1String("--version")) {
            c.version = true;
        } else {
            // "-x" gives "unknown option -x", while "x" gives "unexpected argument x".
            c.error = (a.startsWith('-') ? "unknown option " : "unexpected argument ") + a;
            return c;
        }
        // The default path is not empty, so this catches an empty value that was given, as in
        // "--config=" or a quoted empty word after --config.
        if (c.configPath.isEmpty()) {
            c.error = QStringLiteral("--config needs a FILE");
            return c;
        }
    }
    return c;
}

// The default path appears twice in the text as %1, and the one arg() call fills both places.
QString usageText()
{
    return QStringLiteral(
               "Usage: tkv40d [--config FILE] [--check]\n"
               "The service that watches TKV40 modules: it polls every module of its configured\n"
               "ports, keeps their history and serves it over HTTP (metrics for Prometheus, a\n"
               "JSON API and a dashboard).\n"
               "\n"
               "Options:\n"
               "  --config FILE   the configuration (default %1)\n"
               "  --check         read the configuration, say that it is fine or its fault, and\n"
               "                  exit\n"
               "  -h, --help      this text, then exit\n"
               "  --version       the program's name and version, then exit\n"
               "\n"
               "Signals:\n"
               "  SIGTERM, SIGINT  finish the request on each line, write the history, exit\n"
               "  SIGHUP           read the configuration again and restart only what changed;\n"
               "                   a bad file is one line of the log, and the running\n"
               "                   configuration stays\n"
               "\n"
               "Exit status:\n"
               "  0  stopped by SIGTERM or SIGINT; with --check, the configuration is fine\n"
               "  1  the service could not start: its history or its HTTP address\n"
               "  2  bad options or a bad configuration (one line: the file, the line, the\n"
               "     reason)\n"
               "\n"
               "Environment:\n"
               "  STATE_DIRECTORY   the history's folder, when [history] names no path (systemd\n"
               "                    sets it for the system's service)\n"
               "  XDG_STATE_HOME    else the history is $XDG_STATE_HOME/tkv40/history.sqlite\n"
               "                    (~/.local/state without it)\n"
               "\n"
               "Files:\n"
               "  %1\n"
               "                    the configuration, read at start and on SIGHUP\n")
        .arg(QLatin1String(DefaultConfigPath));
}

QString versionText()
{
    return QStringLiteral("tkv40d %1").arg(QLatin1String(ProjectVersion));
}

} // namespace tkv::daemon
