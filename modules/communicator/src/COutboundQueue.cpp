#include "COutboundQueue.h"

#include <sched.h>

#include <algorithm>

#include "CAgentMetrics.h"
#include "CRecordFrameCodec.h"

namespace TargetAgent {
namespace Communicator {

using PluginInterface::CRecordFrameCodec;
using PluginInterface::ProtocolMessage;

COutboundQueue::COutboundQueue() = default;

COutboundQueue::~COutboundQueue() { clear(); }

void COutboundQueue::push(const ProtocolMessage* message) {
    const size_t bytes = CRecordFrameCodec::frameSize(*message);
    Poco::Mutex::ScopedLock lock(mMutex);
    mWaitingBytes += bytes;
    // The first record of a connection (the calibration message) opens the stream for the
    // host: an urgent record queued before the sender took it goes right behind it.
    const bool opensConnection = !mFirstQueued;
    mFirstQueued = true;
    if (opensConnection) mFirstWaiting = true;
    Metrics::metrics().sendQueueBytes.add(bytes);
    if (!message->isUrgent())
        mMessages.push_back(message);
    else if (mFirstWaiting && !opensConnection)
        mMessages.insert(mMessages.begin() + 1, message);
    else
        mMessages.push_front(message);
}

const ProtocolMessage* COutboundQueue::pop() {
    Poco::Mutex::ScopedLock lock(mMutex);
    if (mMessages.empty()) return nullptr;
    const ProtocolMessage* message = mMessages.front();
    mMessages.pop_front();
    mFirstWaiting = false;
    const size_t bytes = CRecordFrameCodec::frameSize(*message);
    mWaitingBytes -= bytes;
    Metrics::metrics().sendQueueBytes.sub(bytes);
    return message;
}

void COutboundQueue::takeBatch(std::vector<const ProtocolMessage*>& batch) {
    Poco::Mutex::ScopedLock lock(mMutex);
    const size_t count = std::min(mMessages.size(), kMaxBatchRecords);
    batch.assign(mMessages.begin(), mMessages.begin() + count);
    mMessages.erase(mMessages.begin(), mMessages.begin() + count);
    if (count > 0) mFirstWaiting = false;
    for (const ProtocolMessage* message : batch)
        mBatchBytes += CRecordFrameCodec::frameSize(*message);
}

size_t COutboundQueue::finishBatch() {
    bool raise = false;
    size_t waiting = 0;
    {
        Poco::Mutex::ScopedLock lock(mMutex);
        mWaitingBytes -= mBatchBytes;
        Metrics::metrics().sendQueueBytes.sub(mBatchBytes);
        mBatchBytes = 0;
        waiting = mWaitingBytes;
        raise = drainSignalDue();
    }
    if (raise) mDrainSignal();
    return waiting;
}

size_t COutboundQueue::clear() {
    Poco::Mutex::ScopedLock lock(mMutex);
    const size_t count = mMessages.size();
    Metrics::metrics().sendQueueBytes.sub(mWaitingBytes - mBatchBytes);
    Metrics::metrics().droppedQueueClosed.add(count);
    for (const ProtocolMessage* message : mMessages) delete message;
    mMessages.clear();
    mFirstWaiting = false;
    mWaitingBytes = mBatchBytes;
    return count;
}

size_t COutboundQueue::waitingBytes() const {
    Poco::Mutex::ScopedLock lock(mMutex);
    return mWaitingBytes;
}

void COutboundQueue::setDrainSignal(size_t mark, DrainSignal signal) {
    Poco::Mutex::ScopedLock lock(mMutex);
    mDrainMark = mark;
    mDrainSignal = std::move(signal);
}

void COutboundQueue::armDrainSignal() {
    bool raise = false;
    {
        Poco::Mutex::ScopedLock lock(mMutex);
        if (mDrainShut || !mDrainSignal) return;
        mDrainArmed = true;
        raise = drainSignalDue();
    }
    if (raise) mDrainSignal();
}

void COutboundQueue::shutDrainSignal() {
    Poco::Mutex::ScopedLock lock(mMutex);
    mDrainShut = true;
    mDrainArmed = false;
}

bool COutboundQueue::drainSignalDue() {
    if (!mDrainArmed || mWaitingBytes >= mDrainMark) return false;
    mDrainArmed = false;
    return true;
}

size_t COutboundQueue::size() const {
    Poco::Mutex::ScopedLock lock(mMutex);
    return mMessages.size();
}

void COutboundQueue::notifyAvailable() {
    Poco::Mutex::ScopedLock lock(mMutex);
    if (mAvailable) return;
    mAvailable = true;
    mAvailableCondition.signal();
    // Lets the woken sender run while producers go on queueing.
    sched_yield();
}

void COutboundQueue::waitAvailable() {
    Poco::Mutex::ScopedLock lock(mMutex);
    while (!mAvailable) mAvailableCondition.wait(mMutex);
}

void COutboundQueue::updateAvailableFlag() {
    Poco::Mutex::ScopedLock lock(mMutex);
    if (mMessages.empty()) mAvailable = false;
}

}  // namespace Communicator
}  // namespace TargetAgent
