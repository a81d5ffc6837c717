#include "COutboundQueue.h"

#include <algorithm>

namespace TargetAgent {
namespace Communicator {

using PluginInterface::ProtocolMessage;
using Lock = std::unique_lock<std::mutex>;

constexpr std::chrono::microseconds COutboundQueue::kLinger;

COutboundQueue::COutboundQueue() = default;

COutboundQueue::~COutboundQueue() { clear(); }

void COutboundQueue::push(const ProtocolMessage* message) {
    Lock lock(mMutex);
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
    wakeSenderFor(*message);
}

void COutboundQueue::wakeSenderFor(const ProtocolMessage& queued) {
    if (mWakeAt == 0 || (mMessages.size() < mWakeAt && !queued.isUrgent())) return;
    mWakeAt = 0;
    mAvailableCondition.notify_one();
}

const ProtocolMessage* COutboundQueue::pop() {
    Lock lock(mMutex);
    if (mMessages.empty()) return nullptr;
    const ProtocolMessage* message = mMessages.front();
    mMessages.pop_front();
    mFirstWaiting = false;
    return message;
}

void COutboundQueue::takeBatch(std::vector<const ProtocolMessage*>& batch) {
    Lock lock(mMutex);
    const size_t count = std::min(mMessages.size(), kMaxBatchRecords);
    batch.assign(mMessages.begin(), mMessages.begin() + count);
    mMessages.erase(mMessages.begin(), mMessages.begin() + count);
    if (count > 0) mFirstWaiting = false;
}

void COutboundQueue::clear() {
    Lock lock(mMutex);
    for (const ProtocolMessage* message : mMessages) delete message;
    mMessages.clear();
    mFirstWaiting = false;
}

size_t COutboundQueue::size() const {
    Lock lock(mMutex);
    return mMessages.size();
}

void COutboundQueue::notifyAvailable() {
    Lock lock(mMutex);
    mAvailable = true;
    mWakeAt = 0;
    mAvailableCondition.notify_one();
}

bool COutboundQueue::urgentWaiting() const {
    // Urgent records wait at the front, or second behind the connection's first record.
    const size_t look = std::min<size_t>(mMessages.size(), 2);
    for (size_t index = 0; index < look; ++index)
        if (mMessages[index]->isUrgent()) return true;
    return false;
}

bool COutboundQueue::readyToSend(size_t count) const {
    return mAvailable || mMessages.size() >= count || urgentWaiting();
}

void COutboundQueue::waitAvailable() {
    Lock lock(mMutex);
    waitForRecords(lock);
}

void COutboundQueue::waitForBatch() {
    Lock lock(mMutex);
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
    Lock lock(mMutex);
    if (mMessages.empty()) mAvailable = false;
}

}  // namespace Communicator
}  // namespace TargetAgent
