#ifndef TARGET_AGENT_COMMUNICATOR_C_OUTBOUND_QUEUE_H
#define TARGET_AGENT_COMMUNICATOR_C_OUTBOUND_QUEUE_H

#include <Poco/Condition.h>
#include <Poco/Mutex.h>

#include <cstddef>
#include <deque>
#include <functional>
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
//
// It counts the bytes waiting for the host (whole frames: length byte, header, payload) from
// push until the sender has written the batch that took them. The drain signal tells the owner
// that the waiting bytes went below a mark: armed once, raised once.
class alignas(128) COutboundQueue {
public:
    // At most this many records are taken in one batch.
    static constexpr size_t kMaxBatchRecords = 512;

    COutboundQueue();
    // Deletes the records still queued.
    ~COutboundQueue();

    COutboundQueue(const COutboundQueue&) = delete;
    COutboundQueue& operator=(const COutboundQueue&) = delete;

    using DrainSignal = std::function<void()>;

    void push(const PluginInterface::ProtocolMessage* message);
    // The front record, or null when the queue is empty.
    const PluginInterface::ProtocolMessage* pop();
    // Moves the first records, at most kMaxBatchRecords, into `batch` (emptied first) in
    // queue order, under one lock. Their bytes count as waiting until finishBatch().
    void takeBatch(std::vector<const PluginInterface::ProtocolMessage*>& batch);
    // The batch taken last has been written (or dropped): its bytes no longer wait. Raises
    // the drain signal when it is armed and the waiting bytes are now below its mark. Returns
    // the bytes still waiting.
    size_t finishBatch();
    // Deletes every queued record and returns how many there were; the flag keeps its value.
    size_t clear();
    size_t size() const;
    // Frame bytes queued or in the batch being written.
    size_t waitingBytes() const;

    // `signal` is called (on the thread that makes the bytes fall, without the queue's lock)
    // when the waiting bytes are below `mark` while the signal is armed. Set before use.
    void setDrainSignal(size_t mark, DrainSignal signal);
    // Arms the drain signal; raises it at once (on the caller's thread) when the waiting bytes
    // are below the mark already. Does nothing once the signal has been shut.
    void armDrainSignal();
    // No signal is raised from now on: the connection is being closed.
    void shutDrainSignal();

    // Sets the flag and wakes the sender, unless the flag is already set: a burst of records
    // costs one wake-up.
    void notifyAvailable();
    // Blocks until the flag is set.
    void waitAvailable();
    // Clears the flag when the queue is empty; the sender calls it after a pass.
    void updateAvailableFlag();

private:
    // Disarms and tells whether to raise the signal; under mMutex.
    bool drainSignalDue();

    std::deque<const PluginInterface::ProtocolMessage*> mMessages;
    mutable Poco::Mutex mMutex;
    Poco::Condition mAvailableCondition;
    // The three flags are guarded by mMutex. mAvailable: the sender has reason to look at the
    // queue. mFirstQueued: a record has been queued. mFirstWaiting: the first record has not
    // been taken yet.
    bool mAvailable = false;
    bool mFirstQueued = false;
    bool mFirstWaiting = false;
    // Guarded by mMutex: bytes queued plus those of the batch being written.
    size_t mWaitingBytes = 0;
    size_t mBatchBytes = 0;
    size_t mDrainMark = 0;
    bool mDrainArmed = false;
    bool mDrainShut = false;
    DrainSignal mDrainSignal;
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
