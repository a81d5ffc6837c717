#ifndef TARGET_AGENT_COMMUNICATOR_C_SEND_LANES_H
#define TARGET_AGENT_COMMUNICATOR_C_SEND_LANES_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "CFrameLog.h"
#include "CSenderSlots.h"

namespace TargetAgent {
namespace Communicator {

// The frames of one host connection that are not urgent, waiting for the host: a lane (a
// CFrameLog) for each sending thread, so that threads that send at once share no lock and
// write no cache line of another, and the sender's merge of the lanes into one stream in the
// order of the frames' keys (readings of the monotonic clock, rising in each lane).
//
// The merge takes a frame only once no thread can still append one with a smaller key: a
// thread outside its sender slot (CSenderSlots) reads its next key after the merge looked, and
// one inside appends no key at or below its slot's last key. Up-time stamps are the keys'
// milliseconds, so the stream is in the order of its stamps, too. A thread without a slot
// appends to a shared lane under a lock.
class CSendLanes {
public:
    CSendLanes();
    ~CSendLanes();

    CSendLanes(const CSendLanes&) = delete;
    CSendLanes& operator=(const CSendLanes&) = delete;

    // Appends the frame of a record from the calling thread's lane, stamped `timestamp`, or
    // from its key when that is 0. False, nothing appended, when `length` is negative or the
    // header cannot be encoded; throws std::bad_alloc (nothing appended) and what a missing
    // timestamp source throws.
    bool append(int32_t type, int32_t length, const unsigned char* payload,
                unsigned long long timestamp, uint32_t versionToken);

    // Whether `bytes` more fit below `limit` with `others` bytes waiting besides the lanes'.
    // Exact while one thread sends; with several, each thread sums the others' lanes only now
    // and then (every 256 of its sends, every 1/64 of the limit it sends, and at every send
    // once half the limit is reached), so that the limit may be passed by what the others
    // appended meanwhile.
    bool hasRoom(size_t bytes, size_t limit, size_t others);

    // The sender's side. Copies the frames whose order is settled into `out` (emptied first),
    // in key order, until at least `maxBytes` are there or none is left, and the offset in
    // `out` where each of them ends into `frameEnds` (emptied first); they count as waiting
    // until finishMerge(). Returns the number of frames.
    size_t merge(std::vector<unsigned char>& out, std::vector<size_t>& frameEnds, size_t maxBytes);
    // The frames of the last merge have been written or dropped.
    void finishMerge();
    // Bytes appended and not merged yet, on the sender's thread.
    size_t unmergedBytes() const;
    // Whether a thread is inside its sender slot now: it may be about to append.
    bool senderInside() const;
    // Drops every frame not merged; returns how many. Once the sender has ended.
    size_t clear();

    // Bytes of the frames waiting, merged or not; from any thread.
    size_t waitingBytes() const;
    // Frames appended so far.
    uint64_t appendedFrames() const;

private:
    struct Lane {
        CFrameLog log;
        // The owner's: the other lanes' bytes when it last summed them.
        size_t othersEstimate = 0;
        unsigned int appendsSinceEstimate = 0;
        size_t bytesSinceEstimate = 0;
    };

    Lane& laneOf(size_t index);
    bool appendTo(Lane& lane, PluginInterface::CSenderSlot& slot, int32_t type, int32_t length,
                  const unsigned char* payload, unsigned long long timestamp,
                  uint32_t versionToken);
    // The largest key the merge may take now.
    uint64_t settledBound() const;
    // The lanes' waiting bytes, but those of `except`; with the merged ones besides.
    size_t laneBytes(const Lane* except) const;
    size_t otherLanesBytes(const Lane* except) const;
    // Calls visit(slot) for every sender slot that may append here, the shared lane's too.
    template <typename Visit>
    void visitSlots(Visit visit) const;

    static constexpr size_t kSharedLane = PluginInterface::CSenderSlots::kSlots;
    std::unique_ptr<std::atomic<Lane*>[]> mLanes;
    // The indexes of the lanes made so far, in order of their making; the sender reads the
    // first mActiveCount of them.
    std::unique_ptr<size_t[]> mActive;
    std::atomic<size_t> mActiveCount{0};
    std::mutex mMakeMutex;
    std::mutex mSharedMutex;
    PluginInterface::CSenderSlot mSharedSlot;
    std::atomic<size_t> mMergedBytes{0};
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
