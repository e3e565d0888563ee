// tkv40-sim: a virtual TKV40 module for trying the tool without hardware.

#include "Options.h"
#include "Simulator.h"
#include "Version.h"

#include <cstdio>
#include <string>
#include <vector>

// A parse error is tested before help and version, so a command line that yields both prints the
// error to stderr and returns ExitUsage. Help likewise wins over version, and the simulator starts
// only when none of the three applies.
int main(int argc, char **argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    const tkv::sim::ParsedOptions parsed = tkv::sim::parseOptions(args);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "tkv40-sim: %s (see --help)\n", parsed.error.c_str());
        return tkv::sim::ExitUsage;
    }
    if (parsed.options.help) {
        std::fputs(tkv::sim::usageText().c_str(), stdout);
        return tkv::sim::ExitOk;
    }
    if (parsed.options.version) {
        std::printf("tkv40-sim %s\n", tkv::ProjectVersion);
        return tkv::sim::ExitOk;
    }
    return tkv::sim::runSimulator(parsed.options);
}
