#ifndef TARGET_AGENT_COMMUNICATOR_C_INBOUND_BUDGET_H
#define TARGET_AGENT_COMMUNICATOR_C_INBOUND_BUDGET_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

#include "CMessage.h"

namespace TargetAgent {
namespace Communicator {

// Bounds what peers have sent that waits for the controller's event loop: the received records
// (host frames, command-and-control requests) posted and not yet handled, by number and by
// memory. A poster that finds it spent stops reading its peer (the host's receiver waits, the
// command-and-control clients are no longer read), so that the socket's receive window holds
// back the rest instead of the agent's memory. One record always fits, however large.
class CInboundBudget {
public:
    static constexpr size_t kDefaultMaxRecords = 256;
    static constexpr size_t kDefaultMaxBytes = 4 * 1024 * 1024;

    explicit CInboundBudget(size_t maxRecords = kDefaultMaxRecords,
                            size_t maxBytes = kDefaultMaxBytes);

    CInboundBudget(const CInboundBudget&) = delete;
    CInboundBudget& operator=(const CInboundBudget&) = delete;

    // Takes room for a record of `bytes`, waiting while the budget is spent. False, with
    // nothing taken, once `stopRequested` says so (asked about every kStopCheck).
    bool acquire(size_t bytes, const std::function<bool()>& stopRequested);
    // Takes room whether or not there is any: for a poster that has read the record already
    // and must not block (the command-and-control reactor), and stops reading afterwards.
    void take(size_t bytes);
    void release(size_t bytes);
    // Whether a record would be taken without waiting.
    bool hasRoom() const;
    size_t records() const { return mRecords.load(std::memory_order_relaxed); }

    static constexpr std::chrono::milliseconds kStopCheck{100};

private:
    bool roomLocked() const;

    const size_t mMaxRecords;
    const size_t mMaxBytes;
    mutable std::mutex mMutex;
    std::condition_variable mReleased;
    // Written under mMutex, read without.
    std::atomic<size_t> mRecords{0};
    std::atomic<size_t> mBytes{0};
    size_t mWaiters = 0;  // under mMutex
};

// EVT_MESSAGE_RECEIVED whose record holds room in an inbound budget: the room is given back
// when the event loop is done with the event. `unhandled`, when given, counts the events of one
// connection that the event loop is not done with yet (it may outlive the connection).
class CInboundEvent : public CMessage {
public:
    CInboundEvent(const PluginInterface::ProtocolMessage* record, CInboundBudget& budget,
                  size_t bytes, std::shared_ptr<std::atomic<size_t>> unhandled = nullptr)
        : CMessage(EVT_MESSAGE_RECEIVED, record),
          mBudget(budget),
          mBytes(bytes),
          mUnhandled(std::move(unhandled)) {
        if (mUnhandled) mUnhandled->fetch_add(1, std::memory_order_relaxed);
    }

protected:
    ~CInboundEvent() override {
        mBudget.release(mBytes);
        // Released: whoever reads the count as 0 sees what the handling did.
        if (mUnhandled) mUnhandled->fetch_sub(1, std::memory_order_release);
    }

private:
    CInboundBudget& mBudget;
    const size_t mBytes;
    const std::shared_ptr<std::atomic<size_t>> mUnhandled;
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
