#pragma once

// The command line of tkv40-sim.

#include "WireEngine.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tkv::sim {

struct Options
{
    std::string link; // empty: the default link path
    std::string device; // a real serial port instead of a pseudo-terminal
    std::string statePath;
    // The control file of --silence: read at start and at each SIGUSR1.
    std::string silencePath;
    // The first --address; addresses holds every one in the order given. More than one make a
    // bus: one module at each station, all on the one line.
    std::optional<std::uint16_t> address;
    std::vector<std::uint16_t> addresses;
    std::optional<std::uint16_t> baudIndex;
    std::optional<std::uint16_t> stopBits; // module index: 0 "1.0", 1 "1.5", 2 "2.0"
    std::optional<std::uint16_t> parity; // 0 none, 1 odd, 2 even
    std::optional<std::uint32_t> seed;
    std::optional<std::int16_t> temperature; // tenths; given means steady
    // Tenths: at every update time the temperature is drawn afresh within this much of the set
    // temperature; given, it takes the place of the default wander (0: steady).
    std::optional<std::int16_t> wander;
    bool sensorFault = false;
    bool log = false;
    bool help = false;
    bool version = false;
    Micros turnaround = 5'000;
    FaultOptions faults;
};

struct ParsedOptions
{
    Options options;
    std::string error; // one line; set when the command line is unusable
};

// args: the arguments after the program name. Long options take their value as the next word
// or after '=' and may be abbreviated to a unique prefix; the first word that is not an option
// is refused.
ParsedOptions parseOptions(const std::vector<std::string> &args);

// The usage text printed for --help.
std::string usageText();

// The names of every long option that parseOptions takes, without the dashes.
std::vector<std::string> longOptionNames();

// The stations of a --silence file: numbers 1 to 247 separated by commas, spaces or line
// breaks; an empty text none. Nothing, with the reason in error, for anything else.
std::optional<std::set<std::uint16_t>> parseSilentStations(const std::string &text,
                                                           std::string &error);

// ${XDG_RUNTIME_DIR:-/tmp}/tkv40-sim-<uid>
std::string defaultLinkPath();

} // namespace tkv::sim
