#ifndef TARGET_AGENT_COMMUNICATOR_C_OUTBOUND_QUEUE_H
#define TARGET_AGENT_COMMUNICATOR_C_OUTBOUND_QUEUE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "CMergeBuffers.h"
#include "CSendLanes.h"
#include "ProtocolMessage.h"

namespace TargetAgent {
namespace Communicator {

// What waits to go to the host, with the flag the sender waits on: the records that are not
// urgent as frames in the senders' lanes (CSendLanes), merged in the order they came, and the
// urgent records (control answers) in a queue ahead of them. Urgent records go to the front, so the
// last urgent one queued goes out first; only the first record of a connection (the calibration
// message) is never overtaken while it waits. Safe from any thread.
//
// The sender sleeps while the queue is empty and is woken by the record that makes it
// non-empty, not by every record. When it then finds only a few records and none of them
// urgent, it lingers a bounded moment for more, so that frames go out in large writes
// whether or not the sender happens to fall behind its producers. Producers and the sender
// touch it for every record: it takes cache lines of its own, so that the data around it (the
// sender's batch state) does not bounce between their cores.
//
// It counts the memory waiting for the host (the urgent records' CRecordMemory: record, payload,
// allocator, queue slot; the frames' entries in the lanes) from push until the sender has written
// the batch that took them, and the urgent records still queued. The drain signal tells the owner
// that the waiting bytes went below a mark: armed once, raised once.
class alignas(128) COutboundQueue {
public:
    // At most this many records are taken in one batch.
    static constexpr size_t kMaxBatchRecords = 512;
    // The sender lingers while fewer records than this wait, and fewer bytes than
    // kLingerBytes, for at most kLinger.
    static constexpr size_t kLingerRecords = kMaxBatchRecords;
    static constexpr size_t kLingerBytes = 64 * 1024;
    static constexpr std::chrono::microseconds kLinger{50};

    COutboundQueue();
    // Deletes the records still queued.
    ~COutboundQueue();

    COutboundQueue(const COutboundQueue&) = delete;
    COutboundQueue& operator=(const COutboundQueue&) = delete;

    using DrainSignal = std::function<void()>;

    // Takes the record: an urgent one is queued, the frame of any other appended to the
    // calling thread's lane (and the record deleted). Wakes the sender when it waits for it.
    void push(const PluginInterface::ProtocolMessage* message);
    // Appends the frame of a record that is not urgent, from the caller's payload, without a
    // record, stamped `timestamp` (0: from its order key, CSendLanes::append()); false
    // (nothing appended) when `length` is negative or its header cannot be encoded. Wakes the
    // sender when it waits for it.
    bool appendFrame(int32_t type, int32_t length, const unsigned char* payload,
                     unsigned long long timestamp);
    // Whether a frame of `bytes` more fits below `limit` (see CSendLanes::hasRoom()).
    bool hasRoomForFrame(size_t bytes, size_t limit);
    // The front urgent record, or null when none is queued.
    const PluginInterface::ProtocolMessage* pop();
    // Moves the first urgent records, at most kMaxBatchRecords, into `batch` (emptied first)
    // in queue order, under one lock. Their bytes count as waiting until finishBatch().
    void takeBatch(std::vector<const PluginInterface::ProtocolMessage*>& batch);
    // The frames whose order is settled, merged from the lanes, on the sender's thread: whole
    // frames side by side, at least 64 KiB of them when there are. They stay valid, and count
    // as waiting, until finishBatch(); until then no further frames are taken. Without frames
    // in the lanes, the frames offered first (offerFrames()), as they were offered.
    // The buffer is shared: an observer host's queue may hold it (offerFrames()) while the
    // sender writes it, and the next pass merges into a buffer of its own.
    struct Frames {
        const unsigned char* data = nullptr;
        size_t size = 0;
        size_t count = 0;
        const std::vector<size_t>* frameEnds = nullptr;  // offsets in `data`, one per frame
        std::shared_ptr<const CMergeBuffers::Buffer> owner;
        bool empty() const { return size == 0; }
    };
    Frames takeFrames();
    // The frames taken are handed to other connections' queues (offerFrames()): each pass
    // merges into a buffer of its own. Set before use.
    void shareFrames() { mSharesFrames = true; }
    // An observer host's side: queues the frames another connection's sender took, to be
    // written after the urgent records like frames of its own. False, nothing queued, when
    // they would make the bytes waiting here pass `limit`. Wakes the sender when it waits.
    bool offerFrames(const Frames& frames, size_t limit);
    // The batch and the frames taken last have been written (or dropped): their bytes no
    // longer wait. Raises the drain signal when it is armed and the waiting bytes are now below
    // its mark. Returns the bytes still waiting.
    size_t finishBatch();
    // Deletes every queued record and drops the frames in the lanes; returns how many records
    // and frames there were; the flag keeps its value. Once the sender has ended.
    size_t clear();
    // Urgent records queued.
    size_t size() const;
    // Memory of the records queued or in the batch being written (read without the lock).
    size_t waitingBytes() const;
    // Urgent records queued, not yet taken by the sender (read without the lock).
    size_t urgentWaiting() const;

    // `signal` is called (on the thread that makes the bytes fall, without the queue's lock)
    // when the waiting bytes are below `mark` while the signal is armed. Set before use.
    void setDrainSignal(size_t mark, DrainSignal signal);
    // Arms the drain signal; raises it at once (on the caller's thread) when the waiting bytes
    // are below the mark already. Does nothing once the signal has been shut.
    void armDrainSignal();
    // No signal is raised from now on: the connection is being closed.
    void shutDrainSignal();

    // Sets the flag and wakes the sender: a wake-up without records (the sender's stop).
    void notifyAvailable();
    // Blocks until the flag is set or records wait.
    void waitAvailable();
    // waitAvailable(), then the linger: while fewer than kLingerRecords records wait, none of
    // them is urgent and the flag is clear, waits up to kLinger for more.
    void waitForBatch();
    // Clears the flag when the queue is empty; the sender calls it after a pass.
    void updateAvailableFlag();

private:
    // The first frames offered by another connection's sender, when the lanes had none.
    Frames takeOffered();
    // Disarms and tells whether to raise the signal; under mMutex.
    bool drainSignalDue();
    // Under mMutex, for an urgent record just pushed: the sender waits and is to be woken; it
    // no longer counts as waiting.
    bool senderWaits();
    // Takes mMutex, trying a few times before it sleeps for it (CBriefLock): producers and the
    // sender hold it for a few hundred nanoseconds at most.
    std::unique_lock<std::mutex> lockQueue() const;
    // Under mMutex: the flag is set, an urgent record waits, or the frames in the lanes fill a
    // wait for `count` records.
    bool readyToSend(size_t count) const;
    // The frames in the lanes fill a wait for `count` records: any frame for one, kLingerBytes
    // for more.
    bool logFills(size_t count) const;
    void stopWaiting();
    // A producer of frames found the sender waiting for them.
    void wakeForFrames();
    // The balance of the frames' bytes in the metric of bytes waiting, on the sender's thread.
    void updateFrameBytesMetric();
    void noteUrgentQueued(size_t count);
    void noteUrgentTaken(size_t count);
    // Under `lock` (of mMutex): blocks until the flag is set or records wait.
    void waitForRecords(std::unique_lock<std::mutex>& lock);

    std::deque<const PluginInterface::ProtocolMessage*> mMessages;
    mutable std::mutex mMutex;
    std::condition_variable mAvailableCondition;
    // The flags are guarded by mMutex. mAvailable: the sender was asked to look at the queue.
    // mFirstQueued: a record has been queued. mFirstWaiting: the first record has not been
    // taken yet. mWakeAt: 0 while the sender is not waiting, else the number of queued
    // records that wakes it (an urgent record always does).
    bool mAvailable = false;
    size_t mWakeAt = 0;
    bool mFirstQueued = false;
    bool mFirstWaiting = false;
    // Bytes queued plus those of the batch being written: written under mMutex, read without.
    std::atomic<size_t> mWaitingBytes{0};
    // Urgent records in mMessages: written under mMutex, read without.
    std::atomic<size_t> mUrgentWaiting{0};
    // Of the batch taken last; the sender's own (takeBatch and finishBatch run on its thread).
    size_t mBatchBytes = 0;
    size_t mDrainMark = 0;
    bool mDrainArmed = false;
    bool mDrainShut = false;
    DrainSignal mDrainSignal;

    CSendLanes mLanes;
    // The sender's buffer of merged frames; mMergedPending while they are being written.
    CMergeBuffers mMergeBuffers;
    std::shared_ptr<CMergeBuffers::Buffer> mMerged;
    bool mMergedPending = false;
    bool mSharesFrames = false;
    // Frames offered by another connection's sender (an observer's), under mMutex, with their
    // bytes (written under mMutex, read without); the ones taken by the sender until
    // finishBatch().
    std::deque<Frames> mOffered;
    std::atomic<size_t> mOfferedBytes{0};
    Frames mOfferedTaken;
    // Set while the sender sleeps until a frame comes: written under mMutex, read by the
    // producers of frames without it.
    alignas(128) std::atomic<bool> mSleepsForFrames{false};
    // The lanes' bytes in the metric of bytes waiting; the sender's own.
    size_t mFrameBytesInMetric = 0;
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
