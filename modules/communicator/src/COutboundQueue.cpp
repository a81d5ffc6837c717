#include "COutboundQueue.h"

#include <algorithm>

#include "CAgentMetrics.h"
#include "CBriefLock.h"
#include "CRecordMemory.h"

namespace TargetAgent {
namespace Communicator {

using PluginInterface::CBriefLock;
using PluginInterface::ProtocolMessage;
using Lock = std::unique_lock<std::mutex>;

constexpr std::chrono::microseconds COutboundQueue::kLinger;

COutboundQueue::COutboundQueue() = default;

COutboundQueue::~COutboundQueue() { clear(); }

Lock COutboundQueue::lockQueue() const {
    CBriefLock<std::mutex>::lock(mMutex);
    return Lock(mMutex, std::adopt_lock);
}

void COutboundQueue::push(const ProtocolMessage* message) {
    const size_t bytes = CRecordMemory::cost(*message);
    Lock lock = lockQueue();
    mWaitingBytes.store(mWaitingBytes.load(std::memory_order_relaxed) + bytes,
                        std::memory_order_relaxed);
    Metrics::metrics().sendQueueBytes.add(bytes);
    // The first record of a connection (the calibration message) opens the stream for the
    // host: an urgent record queued before the sender took it goes right behind it.
    const bool opensConnection = !mFirstQueued;
    mFirstQueued = true;
    if (opensConnection) mFirstWaiting = true;
    if (message->isUrgent()) noteUrgentQueued(1);
    if (!message->isUrgent())
        mMessages.push_back(message);
    else if (mFirstWaiting && !opensConnection)
        mMessages.insert(mMessages.begin() + 1, message);
    else
        mMessages.push_front(message);
    const bool wake = senderWaitsFor(*message);
    lock.unlock();
    // Outside the lock: the sender, once woken, takes the lock at once.
    if (wake) mAvailableCondition.notify_one();
}

bool COutboundQueue::senderWaitsFor(const ProtocolMessage& queued) {
    if (mWakeAt == 0) return false;
    if (!queued.isUrgent() && mMessages.size() < mWakeAt && !lingerFilled(mWakeAt)) return false;
    mWakeAt = 0;
    return true;
}

const ProtocolMessage* COutboundQueue::pop() {
    Lock lock = lockQueue();
    if (mMessages.empty()) return nullptr;
    const ProtocolMessage* message = mMessages.front();
    mMessages.pop_front();
    mFirstWaiting = false;
    if (message->isUrgent()) noteUrgentTaken(1);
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
        noteUrgentTaken(urgentAmongFirst(count));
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
        waiting = mWaitingBytes.load(std::memory_order_relaxed);
        raise = drainSignalDue();
    }
    if (raise) mDrainSignal();
    return waiting;
}

size_t COutboundQueue::clear() {
    Lock lock = lockQueue();
    const size_t count = mMessages.size();
    size_t queuedBytes = 0;
    for (const ProtocolMessage* message : mMessages) {
        queuedBytes += CRecordMemory::cost(*message);
        delete message;
    }
    mMessages.clear();
    mFirstWaiting = false;
    mUrgentWaiting.store(0, std::memory_order_relaxed);
    // A batch on its way still counts until the sender has finished it.
    mWaitingBytes.store(mWaitingBytes.load(std::memory_order_relaxed) - queuedBytes,
                        std::memory_order_relaxed);
    Metrics::metrics().sendQueueBytes.sub(queuedBytes);
    Metrics::metrics().droppedQueueClosed.add(count);
    return count;
}

size_t COutboundQueue::urgentAmongFirst(size_t count) const {
    // Urgent records wait at the front (the connection's first record may stand before them),
    // so only as many records are looked at as there are urgent ones, plus that first one:
    // none at all in the common case.
    const size_t urgent = mUrgentWaiting.load(std::memory_order_relaxed);
    if (urgent == 0) return 0;
    const size_t look = std::min(count, urgent + 1);
    size_t found = 0;
    for (size_t index = 0; index < look; ++index)
        if (mMessages[index]->isUrgent()) ++found;
    return found;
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
    // Without the lock: a producer asks before every plugin message, and a figure one record
    // old moves the limit by that record at most.
    return mWaitingBytes.load(std::memory_order_relaxed);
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
    if (!mDrainArmed || mWaitingBytes.load(std::memory_order_relaxed) >= mDrainMark) return false;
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
    mWakeAt = 0;
    mAvailableCondition.notify_one();
}

bool COutboundQueue::urgentInFront() const {
    // Urgent records wait at the front, or second behind the connection's first record.
    const size_t look = std::min<size_t>(mMessages.size(), 2);
    for (size_t index = 0; index < look; ++index)
        if (mMessages[index]->isUrgent()) return true;
    return false;
}

bool COutboundQueue::lingerFilled(size_t count) const {
    // Enough bytes make a write worth its cost, however few the records.
    return count > 1 && mWaitingBytes.load(std::memory_order_relaxed) >= kLingerBytes;
}

bool COutboundQueue::readyToSend(size_t count) const {
    return mAvailable || mMessages.size() >= count || lingerFilled(count) || urgentInFront();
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
    mWakeAt = 0;
}

void COutboundQueue::waitForRecords(std::unique_lock<std::mutex>& lock) {
    while (!readyToSend(1)) {
        mWakeAt = 1;
        mAvailableCondition.wait(lock);
    }
    mWakeAt = 0;
}

void COutboundQueue::updateAvailableFlag() {
    Lock lock = lockQueue();
    if (mMessages.empty()) mAvailable = false;
}

}  // namespace Communicator
}  // namespace TargetAgent
