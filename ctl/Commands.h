#pragma once

// The commands of tkv40ctl, one row each: a new command is a row here and a handler in its
// own file.

#include "Session.h"

#include <QStringList>
#include <QTextStream>

#include <vector>

namespace tkv::ctl {

struct Command
{
    const char *name;
    const char *synopsis; // "get KEY... | get all"
    const char *summary; // one line for the program's help
    const char *help; // the paragraphs of COMMAND --help
    // The exit code; its messages and output go through the session.
    int (*run)(Session &session);
    // Takes several -p options; every other command refuses more than one.
    bool manyPorts = false;
};

const std::vector<Command> &commands();
// The command of that name, or null.
const Command *findCommand(const QString &name);

// The program's --help: usage, options, commands, keys and values, exit codes.
QString programHelp();
// One command's --help.
QString commandHelp(const Command &command);

// The whole program on args (program name first): parses, prints help, version or a usage
// error, or runs the command. The exit code.
int runCommandLine(const QStringList &args, QTextStream &out, QTextStream &err,
                   const LinkOpener &opener);

// The handlers, each in its own file.
int runPorts(Session &session);
int runGet(Session &session);
int runSet(Session &session);
int runRestart(Session &session);
int runRaw(Session &session);
int runDump(Session &session);
int runApply(Session &session);
int runDoctor(Session &session);
int runWatch(Session &session);
int runScan(Session &session);
int runHistory(Session &session);
int runCommission(Session &session);
int runCalibrate(Session &session);

} // namespace tkv::ctl
