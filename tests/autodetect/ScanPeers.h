#pragma once

// The far ends of a scan on real pseudo-terminals, shared by the end-to-end tests and the
// benchmarks: the virtual module program runs as a tkv::test::ChildProcess, a
// tkv::test::PseudoTerminal whose far end nobody answers on stands for an empty port, and the
// auto-find probe goes out on both.

#include "ChildProcess.h"
#include "Codec.h"
#include "Frames.h"
#include "PseudoTerminal.h"

namespace tkv::scanpeers {

using tkv::test::ChildProcess;
using tkv::test::PseudoTerminal;

// The broadcast read of registers 0 to 4, as the auto-find command sends it.
inline ByteArray probe()
{
    return tkv::test::withCrc(GetByteArrForHexString("00 03 00 00 00 05", " "));
}

} // namespace tkv::scanpeers
