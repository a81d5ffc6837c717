#ifndef TARGET_AGENT_COMMUNICATOR_C_HOST_FAN_OUT_H
#define TARGET_AGENT_COMMUNICATOR_C_HOST_FAN_OUT_H

#include <mutex>
#include <vector>

#include "COutboundQueue.h"

namespace TargetAgent {
namespace Communicator {

class CCommMsgDispatcher;

// The observer hosts that see what the primary host is written: the primary's sender hands
// every pass of merged frames to each of them, the buffer shared, not copied. An observer whose
// queue has no room for a pass is told once that it fell behind and gets nothing more: the
// primary's sender never waits for an observer. Observers are added and removed by the event
// loop; a removed observer is never offered frames again once remove() returned.
class CHostFanOut {
public:
    CHostFanOut() = default;
    CHostFanOut(const CHostFanOut&) = delete;
    CHostFanOut& operator=(const CHostFanOut&) = delete;

    void add(CCommMsgDispatcher& observer);
    void remove(CCommMsgDispatcher& observer);
    // On the primary's sender thread, before it writes them.
    void publish(const COutboundQueue::Frames& frames);

private:
    struct Entry {
        CCommMsgDispatcher* observer;
        bool behind;
    };
    std::mutex mMutex;
    std::vector<Entry> mObservers;
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
