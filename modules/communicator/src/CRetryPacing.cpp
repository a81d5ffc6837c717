/*
 * Doubles the delay with each failure in a run; a success resets delay and count.
 */
#include "CRetryPacing.h"

#include <algorithm>

namespace TargetAgent {
namespace Communicator {

bool CRetryPacing::failed() {
    // Successive failures give 100, 200, 400, 800, then 1000 ms.
    mDelayMs = mFailures == 0 ? kFirstDelayMs : std::min(2 * mDelayMs, kLongestDelayMs);
    const bool log = mFailures == 0 || mLastLogged.isElapsed(kLogInterval);
    ++mFailures;
    if (log) mLastLogged.update();
    return log;
}

void CRetryPacing::succeeded() {
    mDelayMs = 0;
    mFailures = 0;
}

}  // namespace Communicator
}  // namespace TargetAgent
