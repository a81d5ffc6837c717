#ifndef TARGET_AGENT_TESTS_DEADLINE_H
#define TARGET_AGENT_TESTS_DEADLINE_H

#include <chrono>

namespace TargetAgent {
namespace Testing {

// The moment a wait gives up, for loops that wait in steps (poll, then read, then poll again)
// and must not restart their time-out at every step.
class Deadline {
public:
    explicit Deadline(int timeoutMs);

    bool passed() const;
    // Milliseconds left, 0 once passed: the time-out for the next step.
    int remainingMs() const;

private:
    std::chrono::steady_clock::time_point mEnd;
};

}  // namespace Testing
}  // namespace TargetAgent

#endif
