#ifndef TARGET_AGENT_COMMUNICATOR_C_OUTBOUND_QUEUE_H
#define TARGET_AGENT_COMMUNICATOR_C_OUTBOUND_QUEUE_H

#include <Poco/Condition.h>
#include <Poco/Mutex.h>

#include <cstddef>
#include <deque>
#include <vector>

#include "ProtocolMessage.h"

namespace TargetAgent {
namespace Communicator {

// The records waiting to go to the host, with the flag the sender waits on. Urgent records go
// to the front, so the last urgent one queued goes out first; only the first record of a
// connection (the calibration message) is never overtaken while it waits. The queue owns the
// records in it. Safe from any thread. Producers and the sender touch it for every record: it
// takes cache lines of its own, so that the data around it (the sender's batch state) does not
// bounce between their cores.
class alignas(128) COutboundQueue {
public:
    // At most this many records are taken in one batch.
    static constexpr size_t kMaxBatchRecords = 512;

    COutboundQueue();
    // Deletes the records still queued.
    ~COutboundQueue();

    COutboundQueue(const COutboundQueue&) = delete;
    COutboundQueue& operator=(const COutboundQueue&) = delete;

    void push(const PluginInterface::ProtocolMessage* message);
    // The front record, or null when the queue is empty.
    const PluginInterface::ProtocolMessage* pop();
    // Moves the first records, at most kMaxBatchRecords, into `batch` (emptied first) in
    // queue order, under one lock.
    void takeBatch(std::vector<const PluginInterface::ProtocolMessage*>& batch);
    // Deletes every queued record; the flag keeps its value.
    void clear();
    size_t size() const;

    // Sets the flag and wakes the sender, unless the flag is already set: a burst of records
    // costs one wake-up.
    void notifyAvailable();
    // Blocks until the flag is set.
    void waitAvailable();
    // Clears the flag when the queue is empty; the sender calls it after a pass.
    void updateAvailableFlag();

private:
    std::deque<const PluginInterface::ProtocolMessage*> mMessages;
    mutable Poco::Mutex mMutex;
    Poco::Condition mAvailableCondition;
    // The three flags are guarded by mMutex. mAvailable: the sender has reason to look at the
    // queue. mFirstQueued: a record has been queued. mFirstWaiting: the first record has not
    // been taken yet.
    bool mAvailable = false;
    bool mFirstQueued = false;
    bool mFirstWaiting = false;
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
