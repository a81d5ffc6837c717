/*
 * Counts received records and their bytes under one mutex: acquire() waits for room, take() counts
 * regardless, and release() gives the room back and wakes waiters. Each release must pass the
 * bytes its record was counted with, or the unsigned counters drift or wrap.
 */
#include "CInboundBudget.h"

namespace TargetAgent {
namespace Communicator {

constexpr std::chrono::milliseconds CInboundBudget::kStopCheck;

CInboundBudget::CInboundBudget(size_t maxRecords, size_t maxBytes)
    : mMaxRecords(maxRecords == 0 ? 1 : maxRecords), mMaxBytes(maxBytes) {}

bool CInboundBudget::roomLocked() const {
    const size_t records = mRecords.load(std::memory_order_relaxed);
    // The new record's size is not tested, so bytes can overshoot: with a 4 MiB limit and 3 MiB
    // held, a 2 MiB record still enters, making 5 MiB.
    return records == 0 ||
           (records < mMaxRecords && mBytes.load(std::memory_order_relaxed) < mMaxBytes);
}

bool CInboundBudget::hasRoom() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return roomLocked();
}

bool CInboundBudget::acquire(size_t bytes, const std::function<bool()>& stopRequested) {
    std::unique_lock<std::mutex> lock(mMutex);
    while (!roomLocked()) {
        if (stopRequested()) return false;
        ++mWaiters;
        // The timeout makes the loop ask stopRequested again even if no release comes.
        mReleased.wait_for(lock, kStopCheck);
        --mWaiters;
    }
    mRecords.store(mRecords.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    mBytes.store(mBytes.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
    return true;
}

void CInboundBudget::take(size_t bytes) {
    std::lock_guard<std::mutex> lock(mMutex);
    mRecords.store(mRecords.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    mBytes.store(mBytes.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
}

void CInboundBudget::release(size_t bytes) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mRecords.store(mRecords.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
        mBytes.store(mBytes.load(std::memory_order_relaxed) - bytes, std::memory_order_relaxed);
        // A waiter counts itself before its wait gives up the mutex, so it cannot be missed here.
        wake = mWaiters > 0;
    }
    if (wake) mReleased.notify_all();
}

}  // namespace Communicator
}  // namespace TargetAgent
