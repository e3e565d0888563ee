// tkv40d: the service that watches every TKV40 module of its ports, keeps their history and
// serves it over HTTP.

#include "Program.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QString error;
    // Before any thread, so that every thread inherits the mask.
    if (!tkv::daemon::blockServiceSignals(error)) {
        std::fprintf(stderr, "tkv40d: %s\n", error.toLocal8Bit().constData());
        return tkv::daemon::ExitFailure;
    }
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    return tkv::daemon::runProgram(tkv::daemon::parseCommandLine(args));
}
