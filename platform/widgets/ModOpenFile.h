#pragma once

// The shell routine: the desktop's "open" of a document or web address.

#include "Services.h"

namespace ModOpenFile {

// Opens file (in directory, when one is given) with its default program through shell. show is
// the show command for the opened program's window (4: shown without being made active); this
// desktop's shell starts the program its own way and may disregard it. Returns at once; the
// shell's result is dropped.
void ShellOpen(tkv::Shell &shell, const QString &file, const QString &directory, int show);

} // namespace ModOpenFile
