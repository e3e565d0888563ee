#pragma once

// The virtual module's memory on disk, so that its settings outlive the program like a real
// module's. A text file of "key=value" lines (decimal values), '#' comment lines and blank lines
// allowed; the keys are the catalogue's state keys (address, update-time, baud-index, offset, led,
// led-flash-mode, auto-send, auto-send-interval, protocol, stop-bits, parity for the TKV40),
// written in address order. A key left out keeps its factory value. Each function takes the
// module's catalogue.
//
// A bus of several modules keeps one section per module: a line "[station N]" and that module's
// lines, N being the station the module was started at. A file without sections holds one
// module, and one module is always written without sections, so its file reads as before.

#include "ModuleModel.h"

#include <optional>
#include <string>
#include <vector>

namespace tkv::sim {

struct StateLoad
{
    // Empty when the file does not exist (the module starts from its defaults).
    std::optional<ModuleSettings> settings;
    // Set, with a one-line reason, when the file exists but cannot be used.
    std::string error;
};

// Reads path. Only a regular file (a link to one counts) of at most 64 KiB is read; anything
// else there (a folder, a FIFO, a device) is an error without being opened. Unknown keys, repeated
// keys, values that are not decimal numbers or are out of their register's range, and lines without
// '=' make it unusable.
StateLoad loadState(const std::string &path,
                    const catalogue::Catalogue &catalogue = catalogue::tkv40());

// The text saveState writes.
std::string formatState(const ModuleSettings &settings,
                        const catalogue::Catalogue &catalogue = catalogue::tkv40());

// Parses text as loadState does; error names the first bad line.
StateLoad parseState(const std::string &text,
                     const catalogue::Catalogue &catalogue = catalogue::tkv40());

// Writes the settings to a new temporary file beside path (path + ".XXXXXX", created
// exclusively, so nothing planted there is followed) and renames it over path, so a reader (or
// the program started again after a kill) sees the old or the new file, never half of one. False, with a reason in error,
// on failure.
bool saveState(const std::string &path, const ModuleSettings &settings, std::string &error,
               const catalogue::Catalogue &catalogue = catalogue::tkv40());

// One module of a bus: the station it was started at (its section's N) and its memory.
struct StationMemory
{
    std::uint16_t station = 1;
    ModuleSettings settings;
};

struct BusStateLoad
{
    // Empty when the file does not exist; one module, at its memory's address, for a file
    // without sections; the sections in file order otherwise.
    std::vector<StationMemory> stations;
    bool sectioned = false;
    std::string error; // as StateLoad's
};

// Reads path with the checks of loadState. A section's N is 1 to 247 and names one section
// only; lines before the first section may only be comments or blank; each section's lines are
// read as a file of one module, and an error names the line of the whole file.
BusStateLoad loadBusState(const std::string &path,
                          const catalogue::Catalogue &catalogue = catalogue::tkv40());
BusStateLoad parseBusState(const std::string &text,
                           const catalogue::Catalogue &catalogue = catalogue::tkv40());
// One module: formatState's text. Several: a section for each, in the order given.
std::string formatBusState(const std::vector<StationMemory> &stations,
                           const catalogue::Catalogue &catalogue = catalogue::tkv40());
// Writes formatBusState's text as saveState writes its own.
bool saveBusState(const std::string &path, const std::vector<StationMemory> &stations,
                  std::string &error, const catalogue::Catalogue &catalogue = catalogue::tkv40());

} // namespace tkv::sim
