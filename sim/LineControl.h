#pragma once

// Reading and setting a terminal's line settings at any speed (43000 and 56000 baud have no B
// constant), by the kernel's termios2 interface. Kept apart because its header clashes with
// <termios.h>.

#include "ModuleModel.h"

#include <optional>

namespace tkv::sim {

// Where a terminal's parity shows: in its control flags (a real port), or, on a pseudo-terminal
// which clears the parity bit of the control flags, in its input flags: input parity checking
// (INPCK) on for a parity, with the odd-parity flag (PARODD, which it keeps) for odd. The tool's
// serial library and libmodbus set INPCK with a parity; a program that sets neither reads as
// no parity.
enum class ParityFlags { ControlFlags, InputCheck };

// The speed, stop bits and parity set on the terminal behind fd. On a pseudo-terminal's master
// this is what the program on the slave side set. Empty when the settings cannot be read.
std::optional<ObservedLine> readLine(int fd, ParityFlags parity);

// Puts the terminal behind fd into raw mode, 8 data bits, no flow control, receiver on, at
// line's rate, stop bits (1.5 as 2) and parity. False when the terminal refuses.
bool applyLine(int fd, const RunningLine &line);

} // namespace tkv::sim
