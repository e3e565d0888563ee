#pragma once

// How long a test waits for a state it expects, and waiting for one without an event loop.

#include <functional>

namespace tkv::test {

// The deadline for a state that a test expects to come: a program's start, a reply, a file, an
// exit. Generous, since the suite runs under the sanitizers on two loaded cores, where any of
// these may take seconds. A test checks order and outcome, never speed, so the deadline is only
// reached when the state never comes, and its length costs a passing test nothing. A wait for
// something that must not happen is the other kind: it is as long as the test needs, and
// cannot fail for a slow machine.
constexpr int PatienceMs = 30'000;

// Checks condition every restMs until it holds or timeoutMs have passed on the steady clock;
// returns the last check's result (so a condition that comes true at the deadline counts).
bool waitUntil(const std::function<bool()> &condition, int timeoutMs = PatienceMs, int restMs = 10);

} // namespace tkv::test
