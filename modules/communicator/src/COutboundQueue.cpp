#include "COutboundQueue.h"

#include <sched.h>

#include <algorithm>

namespace TargetAgent {
namespace Communicator {

using PluginInterface::ProtocolMessage;

COutboundQueue::COutboundQueue() = default;

COutboundQueue::~COutboundQueue() { clear(); }

void COutboundQueue::push(const ProtocolMessage* message) {
    Poco::Mutex::ScopedLock lock(mMutex);
    // The first record of a connection (the calibration message) opens the stream for the
    // host: an urgent record queued before the sender took it goes right behind it.
    const bool opensConnection = !mFirstQueued;
    mFirstQueued = true;
    if (opensConnection) mFirstWaiting = true;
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
    return message;
}

void COutboundQueue::takeBatch(std::vector<const ProtocolMessage*>& batch) {
    Poco::Mutex::ScopedLock lock(mMutex);
    const size_t count = std::min(mMessages.size(), kMaxBatchRecords);
    batch.assign(mMessages.begin(), mMessages.begin() + count);
    mMessages.erase(mMessages.begin(), mMessages.begin() + count);
    if (count > 0) mFirstWaiting = false;
}

void COutboundQueue::clear() {
    Poco::Mutex::ScopedLock lock(mMutex);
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
