#pragma once

// The exit codes of tkv40ctl. Where several ports or parameters fail, the program exits with
// the highest code that any of them gave.

namespace tkv::ctl::exitcode {

constexpr int Ok = 0;
constexpr int Failure = 1; // anything not listed below
constexpr int Usage = 2; // unknown option, command or key, value out of range: nothing is sent
// The port cannot be opened, or hung up or lost its connection while in use.
constexpr int CannotOpen = 3;
constexpr int NoReply = 4; // no reply within the time-out (or only the request's own echo)
constexpr int BadReply = 5; // CRC, length, station or function wrong
constexpr int ModbusException = 6; // the module answered with an exception
constexpr int VerifyMismatch = 7; // a written value read back differently

// How every usage error's message ends.
inline constexpr char UsagePointer[] = " (see tkv40ctl --help)";

// The one to exit with when a and b both happened.
constexpr int worst(int a, int b)
{
    return a > b ? a : b;
}

} // namespace tkv::ctl::exitcode
