#pragma once

// Waiting on the real event loop with a deadline, for tests and benchmarks on the real clock.

#include <functional>

namespace tkv::test {

// Runs the event loop, resting restMs between checks, until condition holds or timeoutMs have
// passed; returns condition().
bool waitFor(const std::function<bool()> &condition, int timeoutMs, int restMs = 2);
// Runs the event loop for ms milliseconds.
void runFor(int ms);

} // namespace tkv::test
