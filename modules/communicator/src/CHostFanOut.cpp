/*
 * Passes the frames the primary's sender merged on to the registered observers. One mutex covers
 * registration and publishing, so remove() waits for a publish in progress.
 */
#include "CHostFanOut.h"

#include <algorithm>

#include "CCommMsgDispatcher.h"

namespace TargetAgent {
namespace Communicator {

void CHostFanOut::add(CCommMsgDispatcher& observer) {
    std::lock_guard<std::mutex> lock(mMutex);
    mObservers.push_back(Entry{&observer, false});
}

void CHostFanOut::remove(CCommMsgDispatcher& observer) {
    std::lock_guard<std::mutex> lock(mMutex);
    mObservers.erase(
        std::remove_if(mObservers.begin(), mObservers.end(),
                       [&](const Entry& entry) { return entry.observer == &observer; }),
        mObservers.end());
}

void CHostFanOut::publish(const COutboundQueue::Frames& frames) {
    std::lock_guard<std::mutex> lock(mMutex);
    for (Entry& entry : mObservers) {
        // An observer marked behind is skipped before offerFrames() is called, so it never
        // receives later frames with a gap before them.
        if (entry.behind || entry.observer->offerFrames(frames)) continue;
        entry.behind = true;
        entry.observer->reportFellBehind();
    }
}

}  // namespace Communicator
}  // namespace TargetAgent
