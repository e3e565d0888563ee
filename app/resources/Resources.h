#pragma once

// The pictures compiled into the program, under :/tkv40/: splash.jpg (800 x 641) and icon.png.

namespace tkv {

// True when both pictures are compiled in.
bool picturesAvailable();

} // namespace tkv
