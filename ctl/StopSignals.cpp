#include "StopSignals.h"

#include "SerialLockFiles.h"

#include <atomic>
#include <csignal>

namespace tkv::ctl::stop {

namespace {

std::atomic<int> gracefulDepth {0};
std::atomic<int> stopSignal {0};

static_assert(std::atomic<int>::is_always_lock_free, "the handler reads and writes them");

extern "C" void onStopSignal(int signal)
{
    if (gracefulDepth.load() > 0 && stopSignal.exchange(signal) == 0)
        return;
    SerialLockFiles::removeRemembered();
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    // Blocked while the handler runs: delivered, with the default action, as it returns.
    raise(signal);
}

} // namespace

void catchSignals()
{
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // Without SA_RESTART: a wait that the signal interrupts ends at once.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&action.sa_mask, signal);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal the program was started to ignore (nohup, a background job) stays ignored.
        struct sigaction inherited = {};
        if (sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &action, nullptr);
    }
}

bool requested()
{
    return stopSignal.load() != 0;
}

Graceful::Graceful()
{
    stopSignal.store(0);
    gracefulDepth.fetch_add(1);
}

Graceful::~Graceful()
{
    gracefulDepth.fetch_sub(1);
}

} // namespace tkv::ctl::stop
