/*
 * Keeps the send time of each unanswered request in a queue, oldest first, and derives round
 * trips, overdue reports and the next wake-up from it.
 */
#include "CHeartbeatTracker.h"

#include <algorithm>

namespace TargetAgent {
namespace HostTool {

void CHeartbeatTracker::reset(int64_t now) {
    mNextRequest = now;
    mOutstanding.clear();
}

void CHeartbeatTracker::requestSent(int64_t now) {
    mOutstanding.push_back({now, false});
    mNextRequest = now + kRequestIntervalMs;
}

int64_t CHeartbeatTracker::responseReceived(int64_t now) {
    if (mOutstanding.empty()) return -1;
    const int64_t roundTrip = now - mOutstanding.front().sentAt;
    mOutstanding.pop_front();
    return roundTrip;
}

bool CHeartbeatTracker::takeOverdue(int64_t now) {
    // Reports one request per call, so callers repeat until false. A reported request stays
    // queued, so a late answer still pairs with it.
    for (auto& request : mOutstanding) {
        if (!request.reported && now - request.sentAt > kResponseTimeoutMs) {
            request.reported = true;
            return true;
        }
    }
    return false;
}

int64_t CHeartbeatTracker::msUntilNextEvent(int64_t now) const {
    int64_t wait = std::max<int64_t>(0, mNextRequest - now);
    for (const auto& request : mOutstanding)
        if (!request.reported)
            wait =
                std::min(wait, std::max<int64_t>(0, request.sentAt + kResponseTimeoutMs + 1 - now));
    return wait;
}

}  // namespace HostTool
}  // namespace TargetAgent
