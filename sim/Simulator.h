#pragma once

// The virtual module's program: sets up the memory, the line and the engine from the options,
// prints the path the PC opens, and serves until SIGINT or SIGTERM.

#include "Options.h"

namespace tkv::sim {

// Exit codes of the program.
constexpr int ExitOk = 0;
constexpr int ExitFailure = 1; // the line failed while serving
constexpr int ExitUsage = 2; // bad options, unusable path or state file

// Runs the module with o (already parsed and valid); returns the exit code. Errors go to
// standard error as one line.
int runSimulator(const Options &o);

} // namespace tkv::sim
