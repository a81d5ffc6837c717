#include "COutboundQueue.h"

#include <algorithm>
#include <memory>

#include "CAgentMetrics.h"
#include "CBriefLock.h"
#include "CRecordMemory.h"
#include "ProtocolVersion.h"

namespace TargetAgent {
namespace Communicator {

using PluginInterface::CBriefLock;
using PluginInterface::ProtocolMessage;
using Lock = std::unique_lock<std::mutex>;

constexpr std::chrono::microseconds COutboundQueue::kLinger;

COutboundQueue::COutboundQueue() : mMerged(mMergeBuffers.take()) {}

COutboundQueue::~COutboundQueue() { clear(); }

Lock COutboundQueue::lockQueue() const {
    CBriefLock<std::mutex>::lock(mMutex);
    return Lock(mMutex, std::adopt_lock);
}

void COutboundQueue::push(const ProtocolMessage* message) {
    if (!message->isUrgent()) {
        const std::unique_ptr<const ProtocolMessage> record(message);
        appendFrame(static_cast<int32_t>(record->getMessageType()), record->getMessageLength(),
                    record->getPayloadData(), record->getTimestamp());
        return;
    }
    const size_t bytes = CRecordMemory::cost(*message);
    Lock lock = lockQueue();
    mWaitingBytes.store(mWaitingBytes.load(std::memory_order_relaxed) + bytes,
                        std::memory_order_relaxed);
    Metrics::metrics().sendQueueBytes.add(bytes);
    // The first record of a connection (the calibration message) opens the stream for the
    // host: an urgent record queued before the sender took it goes right behind it.
    const bool opensConnection = !mFirstQueued && mLanes.appendedFrames() == 0;
    mFirstQueued = true;
    if (opensConnection) mFirstWaiting = true;
    noteUrgentQueued(1);
    if (mFirstWaiting && !opensConnection)
        mMessages.insert(mMessages.begin() + 1, message);
    else
        mMessages.push_front(message);
    const bool wake = senderWaits();
    lock.unlock();
    // Outside the lock: the sender, once woken, takes the lock at once.
    if (wake) mAvailableCondition.notify_one();
}

bool COutboundQueue::senderWaits() {
    // Every queued record is urgent: it wakes the sender.
    if (mWakeAt == 0) return false;
    stopWaiting();
    return true;
}

bool COutboundQueue::appendFrame(int32_t type, int32_t length, const unsigned char* payload,
                                 unsigned long long timestamp) {
    if (!mLanes.append(type, length, payload, timestamp, PROTOCOL_VERSION_TOKEN)) return false;
    // The append entered this thread's sender slot with a full fence: either this load sees
    // the sender's announced sleep, or the sender, announcing it, sees the slot taken or the
    // frame.
    if (mSleepsForFrames.load(std::memory_order_relaxed)) wakeForFrames();
    return true;
}

bool COutboundQueue::hasRoomForFrame(size_t bytes, size_t limit) {
    return mLanes.hasRoom(bytes, limit, mWaitingBytes.load(std::memory_order_relaxed));
}

void COutboundQueue::wakeForFrames() {
    {
        Lock lock = lockQueue();
        if (mWakeAt == 0) return;
        stopWaiting();
    }
    mAvailableCondition.notify_one();
}

void COutboundQueue::stopWaiting() {
    mWakeAt = 0;
    mSleepsForFrames.store(false, std::memory_order_relaxed);
}

bool COutboundQueue::logFills(size_t count) const {
    const size_t unmerged = mLanes.unmergedBytes();
    return count > 1 ? unmerged >= kLingerBytes : unmerged > 0;
}

COutboundQueue::Frames COutboundQueue::takeFrames() {
    Frames frames;
    // One merge per pass: the frames merged last are not written yet.
    if (mMergedPending || mOfferedTaken.size != 0) return frames;
    // Observers may still read the buffer of the last pass: a shared buffer is used again
    // only once it has come back to the shelf, whose lock orders their reads before the merge
    // that writes it next.
    if (mSharesFrames) mMerged = mMergeBuffers.take();
    const size_t count = mLanes.merge(mMerged->bytes, mMerged->frameEnds, kLingerBytes);
    if (count == 0) return takeOffered();
    mMergedPending = true;
    frames.data = mMerged->bytes.data();
    frames.size = mMerged->bytes.size();
    frames.count = count;
    frames.frameEnds = &mMerged->frameEnds;
    frames.owner = mMerged;
    return frames;
}

COutboundQueue::Frames COutboundQueue::takeOffered() {
    Lock lock = lockQueue();
    if (mOffered.empty()) return Frames();
    mOfferedTaken = std::move(mOffered.front());
    mOffered.pop_front();
    return mOfferedTaken;
}

bool COutboundQueue::offerFrames(const Frames& frames, size_t limit) {
    if (frames.empty()) return true;
    Lock lock = lockQueue();
    if (waitingBytes() + frames.size > limit) return false;
    mOffered.push_back(frames);
    mOfferedBytes.store(mOfferedBytes.load(std::memory_order_relaxed) + frames.size,
                        std::memory_order_relaxed);
    const bool wake = senderWaits();
    lock.unlock();
    if (wake) mAvailableCondition.notify_one();
    return true;
}

void COutboundQueue::updateFrameBytesMetric() {
    const size_t frameBytes = mLanes.waitingBytes();
    if (frameBytes > mFrameBytesInMetric)
        Metrics::metrics().sendQueueBytes.add(frameBytes - mFrameBytesInMetric);
    else if (frameBytes < mFrameBytesInMetric)
        Metrics::metrics().sendQueueBytes.sub(mFrameBytesInMetric - frameBytes);
    mFrameBytesInMetric = frameBytes;
}

const ProtocolMessage* COutboundQueue::pop() {
    Lock lock = lockQueue();
    if (mMessages.empty()) return nullptr;
    const ProtocolMessage* message = mMessages.front();
    mMessages.pop_front();
    mFirstWaiting = false;
    noteUrgentTaken(1);
    const size_t bytes = CRecordMemory::cost(*message);
    mWaitingBytes.store(mWaitingBytes.load(std::memory_order_relaxed) - bytes,
                        std::memory_order_relaxed);
    Metrics::metrics().sendQueueBytes.sub(bytes);
    return message;
}

void COutboundQueue::takeBatch(std::vector<const ProtocolMessage*>& batch) {
    {
        Lock lock = lockQueue();
        const size_t count = std::min(mMessages.size(), kMaxBatchRecords);
        noteUrgentTaken(count);
        batch.assign(mMessages.begin(), mMessages.begin() + count);
        mMessages.erase(mMessages.begin(), mMessages.begin() + count);
        if (count > 0) mFirstWaiting = false;
    }
    // Summed after the lock: the records were written on the producers' cores, and reading
    // them under it would keep the producers waiting for the cache misses. Moving them into
    // the batch leaves the waiting bytes as they are.
    for (const ProtocolMessage* message : batch) mBatchBytes += CRecordMemory::cost(*message);
}

size_t COutboundQueue::finishBatch() {
    bool raise = false;
    size_t waiting = 0;
    {
        Lock lock = lockQueue();
        mWaitingBytes.store(mWaitingBytes.load(std::memory_order_relaxed) - mBatchBytes,
                            std::memory_order_relaxed);
        Metrics::metrics().sendQueueBytes.sub(mBatchBytes);
        mBatchBytes = 0;
        mLanes.finishMerge();
        mMergedPending = false;
        mOfferedBytes.store(mOfferedBytes.load(std::memory_order_relaxed) - mOfferedTaken.size,
                            std::memory_order_relaxed);
        mOfferedTaken = Frames();
        updateFrameBytesMetric();
        waiting = waitingBytes();
        raise = drainSignalDue();
    }
    if (raise) mDrainSignal();
    return waiting;
}

size_t COutboundQueue::clear() {
    Lock lock = lockQueue();
    const size_t frames = mLanes.clear();
    updateFrameBytesMetric();
    const size_t count = mMessages.size() + frames;
    size_t queuedBytes = 0;
    for (const ProtocolMessage* message : mMessages) {
        queuedBytes += CRecordMemory::cost(*message);
        delete message;
    }
    // The frames' bytes left the count with the lanes' clear.
    mMessages.clear();
    // Offered frames are copies of what another host was written: none of them is lost.
    size_t offered = 0;
    for (const Frames& frames : mOffered) offered += frames.count;
    mOffered.clear();
    mOfferedBytes.store(mOfferedTaken.size, std::memory_order_relaxed);
    mFirstWaiting = false;
    mUrgentWaiting.store(0, std::memory_order_relaxed);
    // A batch on its way still counts until the sender has finished it.
    mWaitingBytes.store(mWaitingBytes.load(std::memory_order_relaxed) - queuedBytes,
                        std::memory_order_relaxed);
    Metrics::metrics().sendQueueBytes.sub(queuedBytes);
    Metrics::metrics().droppedQueueClosed.add(count);
    return count + offered;
}

void COutboundQueue::noteUrgentQueued(size_t count) {
    mUrgentWaiting.store(mUrgentWaiting.load(std::memory_order_relaxed) + count,
                         std::memory_order_relaxed);
}

void COutboundQueue::noteUrgentTaken(size_t count) {
    if (count == 0) return;
    mUrgentWaiting.store(mUrgentWaiting.load(std::memory_order_relaxed) - count,
                         std::memory_order_relaxed);
}

size_t COutboundQueue::urgentWaiting() const {
    return mUrgentWaiting.load(std::memory_order_relaxed);
}

size_t COutboundQueue::waitingBytes() const {
    // Without the lock: the urgent records' count and the lanes' are read where they are kept.
    return mWaitingBytes.load(std::memory_order_relaxed) + mLanes.waitingBytes() +
           mOfferedBytes.load(std::memory_order_relaxed);
}

void COutboundQueue::setDrainSignal(size_t mark, DrainSignal signal) {
    Lock lock = lockQueue();
    mDrainMark = mark;
    mDrainSignal = std::move(signal);
}

void COutboundQueue::armDrainSignal() {
    bool raise = false;
    {
        Lock lock = lockQueue();
        if (mDrainShut || !mDrainSignal) return;
        mDrainArmed = true;
        raise = drainSignalDue();
    }
    if (raise) mDrainSignal();
}

void COutboundQueue::shutDrainSignal() {
    Lock lock = lockQueue();
    mDrainShut = true;
    mDrainArmed = false;
}

bool COutboundQueue::drainSignalDue() {
    if (!mDrainArmed || waitingBytes() >= mDrainMark) return false;
    mDrainArmed = false;
    return true;
}

size_t COutboundQueue::size() const {
    Lock lock = lockQueue();
    return mMessages.size();
}

void COutboundQueue::notifyAvailable() {
    Lock lock = lockQueue();
    mAvailable = true;
    stopWaiting();
    mAvailableCondition.notify_one();
}

bool COutboundQueue::readyToSend(size_t count) const {
    // Every queued record is urgent.
    return mAvailable || !mMessages.empty() || !mOffered.empty() || logFills(count);
}

void COutboundQueue::waitAvailable() {
    Lock lock = lockQueue();
    waitForRecords(lock);
}

void COutboundQueue::waitForBatch() {
    Lock lock = lockQueue();
    waitForRecords(lock);
    // A few records that are not urgent: a moment later they go out with the next ones in
    // the same write, instead of costing a write each.
    const auto lingerEnd = std::chrono::steady_clock::now() + kLinger;
    while (!readyToSend(kLingerRecords)) {
        mWakeAt = kLingerRecords;
        if (mAvailableCondition.wait_until(lock, lingerEnd) == std::cv_status::timeout) break;
    }
    stopWaiting();
}

void COutboundQueue::waitForRecords(std::unique_lock<std::mutex>& lock) {
    for (;;) {
        mWakeAt = 1;
        mSleepsForFrames.store(true, std::memory_order_seq_cst);
        if (readyToSend(1)) break;
        // A thread inside its sender slot may be about to append without having seen the
        // announcement: look again shortly rather than sleep for good.
        if (mLanes.senderInside())
            mAvailableCondition.wait_for(lock, kLinger);
        else
            mAvailableCondition.wait(lock);
    }
    stopWaiting();
}

void COutboundQueue::updateAvailableFlag() {
    Lock lock = lockQueue();
    if (mMessages.empty() && mOffered.empty() && mLanes.unmergedBytes() == 0) mAvailable = false;
}

}  // namespace Communicator
}  // namespace TargetAgent
