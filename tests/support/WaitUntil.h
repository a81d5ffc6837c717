#ifndef TARGET_AGENT_TESTS_WAIT_UNTIL_H
#define TARGET_AGENT_TESTS_WAIT_UNTIL_H

#include <functional>

namespace TargetAgent {
namespace Testing {

// How long a test waits for something that is bound to happen. Only a failing test waits that
// long, so it is sized for a sanitizer build on a loaded two-core machine, which runs 5 to 15
// times slower than a plain build. Waiting for something that must not happen takes a short,
// explicit time-out instead.
constexpr int kEventTimeoutMs = 60000;

// Checks `condition` every 10 ms until it holds (true) or `timeoutMs` has passed (false);
// a condition that holds at once returns at once. The one way tests wait for an event.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = kEventTimeoutMs);

}  // namespace Testing
}  // namespace TargetAgent

#endif
