#pragma once

// The program tkv40d from its command line to its exit code.

#include "DaemonCommandLine.h"

namespace tkv::daemon {

// Blocks SIGTERM, SIGINT and SIGHUP for every thread the program makes, so that they are read
// on the main thread alone; call it first in main(), before any thread starts.
bool blockServiceSignals(QString &error);

// Runs the service (or --check, --help, --version) with c; needs a QCoreApplication and the
// signals blocked. The exit code.
int runProgram(const CommandLine &c);

} // namespace tkv::daemon
