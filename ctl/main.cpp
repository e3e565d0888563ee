// The program tkv40ctl: the module from the command line.

#include "Commands.h"
#include "PortAccess.h"
#include "StopSignals.h"

#include <QCoreApplication>

#include <cstdio>

// Gives the arguments to runCommandLine with text streams on stdout and stderr and openLink for
// reaching the module; both streams are flushed before its result becomes the exit status.
int main(int argc, char **argv)
{
    tkv::ctl::stop::catchSignals();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tkv40ctl"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    const int code
        = tkv::ctl::runCommandLine(QCoreApplication::arguments(), out, err, tkv::client::openLink);
    out.flush();
    err.flush();
    return code;
}
