/*
 * Fixes an end point on the steady clock, so changes of the system time neither shorten nor
 * stretch a wait.
 */
#include "Deadline.h"

namespace TargetAgent {
namespace Testing {

using Clock = std::chrono::steady_clock;

Deadline::Deadline(int timeoutMs) : mEnd(Clock::now() + std::chrono::milliseconds(timeoutMs)) {}

bool Deadline::passed() const { return Clock::now() >= mEnd; }

int Deadline::remainingMs() const {
    // Rounds towards zero: with 0.4 ms left this gives 0 while passed() is still false.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(mEnd - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace Testing
}  // namespace TargetAgent
