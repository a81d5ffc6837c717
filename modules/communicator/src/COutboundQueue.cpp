#include "COutboundQueue.h"

#include <sched.h>

#include <algorithm>

#include "CAgentMetrics.h"

namespace TargetAgent {
namespace Communicator {

using PluginInterface::ProtocolMessage;

namespace {

// What the records of [first, last) add to the send queue's figure.
template <typename Iterator>
uint64_t payloadBytes(Iterator first, Iterator last) {
    uint64_t bytes = 0;
    for (; first != last; ++first) bytes += static_cast<uint64_t>((*first)->getMessageLength());
    return bytes;
}

}  // namespace

COutboundQueue::COutboundQueue() = default;

COutboundQueue::~COutboundQueue() { clear(); }

void COutboundQueue::push(const ProtocolMessage* message) {
    Poco::Mutex::ScopedLock lock(mMutex);
    // The first record of a connection (the calibration message) opens the stream for the
    // host: an urgent record queued before the sender took it goes right behind it.
    const bool opensConnection = !mFirstQueued;
    mFirstQueued = true;
    if (opensConnection) mFirstWaiting = true;
    Metrics::metrics().sendQueueBytes.add(static_cast<uint64_t>(message->getMessageLength()));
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
    Metrics::metrics().sendQueueBytes.sub(static_cast<uint64_t>(message->getMessageLength()));
    return message;
}

void COutboundQueue::takeBatch(std::vector<const ProtocolMessage*>& batch) {
    {
        Poco::Mutex::ScopedLock lock(mMutex);
        const size_t count = std::min(mMessages.size(), kMaxBatchRecords);
        batch.assign(mMessages.begin(), mMessages.begin() + count);
        mMessages.erase(mMessages.begin(), mMessages.begin() + count);
        if (count > 0) mFirstWaiting = false;
    }
    // Summed after the lock: the records were written on the producers' cores, and reading
    // them under it would keep the producers waiting for the cache misses.
    Metrics::metrics().sendQueueBytes.sub(payloadBytes(batch.begin(), batch.end()));
}

void COutboundQueue::clear() {
    Poco::Mutex::ScopedLock lock(mMutex);
    Metrics::metrics().sendQueueBytes.sub(payloadBytes(mMessages.begin(), mMessages.end()));
    Metrics::metrics().droppedQueueClosed.add(mMessages.size());
    for (const ProtocolMessage* message : mMessages) delete message;
    mMessages.clear();
    mFirstWaiting = false;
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
