#pragma once

// The pictures compiled into the program, under :/tkv40/: splash.jpg (800 x 641) and icon.png.

namespace tkv {

// True when both pictures are there (they are missing only while make_images draws them for the
// first time).
bool picturesAvailable();

} // namespace tkv
