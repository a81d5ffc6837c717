/*
 * Polls a condition against a deadline.
 */
#include "WaitUntil.h"

#include <thread>

#include "Deadline.h"

namespace TargetAgent {
namespace Testing {

bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    const Deadline deadline(timeoutMs);
    while (!condition()) {
        // Looked at after the condition, which is thus tested at least once.
        if (deadline.passed()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace Testing
}  // namespace TargetAgent
