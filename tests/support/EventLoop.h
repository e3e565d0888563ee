#pragma once

// Waiting on the real event loop with a deadline, for tests and benchmarks on the real clock.

#include "Deadline.h"

#include <functional>

namespace tkv::test {

// Runs the event loop, resting restMs between checks, until condition holds or timeoutMs have
// passed; returns condition(). Waiting for a state that must come, leave timeoutMs at the
// tests' deadline; a shorter one is for a state that must not come.
bool waitFor(const std::function<bool()> &condition, int timeoutMs = PatienceMs, int restMs = 2);
// Runs the event loop for ms milliseconds.
void runFor(int ms);

} // namespace tkv::test
