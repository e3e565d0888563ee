#pragma once

// The command line of tkv40d.

#include <QString>
#include <QStringList>

namespace tkv::daemon {

constexpr const char *DefaultConfigPath = "/etc/tkv40/tkv40d.conf";

// Exit codes of the program.
constexpr int ExitOk = 0;
constexpr int ExitFailure = 1; // the service could not start: its history, its HTTP address
constexpr int ExitUsage = 2; // bad options or a bad configuration

struct CommandLine
{
    QString configPath = QLatin1String(DefaultConfigPath);
    bool check = false;
    bool help = false;
    bool version = false;
    QString error; // one line; set when the command line is unusable
};

// args: the arguments after the program name. --config takes its value as the next word or
// after '='.
CommandLine parseCommandLine(const QStringList &args);

QString usageText();
// "tkv40d 1.0", as the other programs say theirs.
QString versionText();

} // namespace tkv::daemon
