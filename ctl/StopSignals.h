#pragma once

// How tkv40ctl ends on SIGINT, SIGTERM and SIGHUP (Ctrl-C, a service manager's stop, a closed
// terminal): the same way for each, and never with a port's lock file left behind, which would
// keep the port from another user afterwards.
// - Outside a graceful stretch the signal ends the program at once, as it would without a
//   handler (its status is that of the signal), after removing the lock files of the ports it
//   has open; the kernel lets the devices themselves go.
// - Within one (watch) the signal only asks the command to stop: it ends at its next step with
//   its summary and closes its ports on the way out. A second signal ends it at once.

namespace tkv::ctl::stop {

// Installs the handlers; once, at the program's start. A signal ignored at the start (nohup, a
// background job) stays ignored.
void catchSignals();

// True once a signal has asked the graceful stretch in progress to stop.
bool requested();

// A graceful stretch, for as long as the object lives.
class Graceful
{
public:
    Graceful();
    ~Graceful();
    Graceful(const Graceful &) = delete;
    Graceful &operator=(const Graceful &) = delete;
};

} // namespace tkv::ctl::stop
