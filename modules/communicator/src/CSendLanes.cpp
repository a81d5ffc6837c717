#include "CSendLanes.h"

#include <algorithm>

#include "CAgentClock.h"

namespace TargetAgent {
namespace Communicator {

using PluginInterface::CAgentClock;
using PluginInterface::CSenderSlot;
using PluginInterface::CSenderSlots;

namespace {

// A thread sums the other lanes' bytes at least every this many of its sends, and every time
// its own sends since add up to this share of the limit: reading the other lanes costs a cache
// miss each (their producers write them with every frame).
const unsigned int kAppendsPerEstimate = 256;
const size_t kLimitSharePerEstimate = 64;

// A lane's entries not merged yet, as the merge walks them.
struct Cursor {
    CFrameLog* log;
    CFrameLog::Entries entries;
    size_t at;
    uint64_t key() const { return CFrameLog::keyAt(entries.data + at); }
};

}  // namespace

constexpr size_t CSendLanes::kSharedLane;

CSendLanes::CSendLanes()
    : mLanes(new std::atomic<Lane*>[kSharedLane + 1]), mActive(new size_t[kSharedLane + 1]) {
    for (size_t index = 0; index <= kSharedLane; ++index)
        mLanes[index].store(nullptr, std::memory_order_relaxed);
}

CSendLanes::~CSendLanes() {
    for (size_t index = 0; index <= kSharedLane; ++index)
        delete mLanes[index].load(std::memory_order_relaxed);
}

CSendLanes::Lane& CSendLanes::laneOf(size_t index) {
    Lane* lane = mLanes[index].load(std::memory_order_acquire);
    if (lane != nullptr) return *lane;
    std::lock_guard<std::mutex> lock(mMakeMutex);
    lane = mLanes[index].load(std::memory_order_relaxed);
    if (lane != nullptr) return *lane;
    lane = new Lane;
    mLanes[index].store(lane, std::memory_order_release);
    const size_t count = mActiveCount.load(std::memory_order_relaxed);
    mActive[count] = index;
    mActiveCount.store(count + 1, std::memory_order_release);
    return *lane;
}

bool CSendLanes::append(int32_t type, int32_t length, const unsigned char* payload,
                        unsigned long long timestamp, uint32_t versionToken) {
    CSenderSlot* slot = CSenderSlots::mine();
    if (slot != nullptr)
        return appendTo(laneOf(CSenderSlots::indexOf(*slot)), *slot, type, length, payload,
                        timestamp, versionToken);
    std::lock_guard<std::mutex> lock(mSharedMutex);
    return appendTo(laneOf(kSharedLane), mSharedSlot, type, length, payload, timestamp,
                    versionToken);
}

bool CSendLanes::appendTo(Lane& lane, CSenderSlot& slot, int32_t type, int32_t length,
                          const unsigned char* payload, unsigned long long timestamp,
                          uint32_t versionToken) {
    const CSenderSlots::Inside inside(slot);
    // Read inside the slot: the merge either sees the slot taken or finds the key later than
    // its own reading.
    const uint64_t key = std::max<uint64_t>(CSenderSlots::monotonicNanoseconds(),
                                            slot.lastKey.load(std::memory_order_relaxed) + 1);
    const unsigned long long stamp = timestamp != 0 ? timestamp : CAgentClock::stampAt(key);
    if (!lane.log.append(key, type, length, payload, static_cast<int64_t>(stamp), versionToken))
        return false;
    // After the frame: a merge that reads this key finds the frame.
    slot.lastKey.store(key, std::memory_order_release);
    return true;
}

size_t CSendLanes::laneBytes(const Lane* except) const {
    size_t bytes = 0;
    const size_t count = mActiveCount.load(std::memory_order_acquire);
    for (size_t position = 0; position < count; ++position) {
        const Lane* lane = mLanes[mActive[position]].load(std::memory_order_acquire);
        if (lane != except) bytes += lane->log.waitingBytes();
    }
    return bytes;
}

size_t CSendLanes::otherLanesBytes(const Lane* except) const {
    return mMergedBytes.load(std::memory_order_acquire) + laneBytes(except);
}

bool CSendLanes::hasRoom(size_t bytes, size_t limit, size_t others) {
    CSenderSlot* slot = CSenderSlots::mine();
    Lane* own = slot != nullptr
                    ? mLanes[CSenderSlots::indexOf(*slot)].load(std::memory_order_acquire)
                    : nullptr;
    if (own == nullptr) return otherLanesBytes(nullptr) + others + bytes <= limit;
    const size_t mine = own->log.waitingBytes();
    own->bytesSinceEstimate += bytes;
    // A fresh sum when the estimate is old or the figure near the limit.
    if (++own->appendsSinceEstimate >= kAppendsPerEstimate ||
        own->bytesSinceEstimate >= limit / kLimitSharePerEstimate ||
        own->othersEstimate + mine + others + bytes > limit / 2) {
        own->othersEstimate = otherLanesBytes(own);
        own->appendsSinceEstimate = 0;
        own->bytesSinceEstimate = 0;
    }
    return own->othersEstimate + mine + others + bytes <= limit;
}

template <typename Visit>
void CSendLanes::visitSlots(Visit visit) const {
    visit(mSharedSlot);
    const size_t used = CSenderSlots::used();
    for (size_t index = 0; index < used; ++index) visit(CSenderSlots::at(index));
}

bool CSendLanes::senderInside() const {
    // Orders the caller's announcement of its sleep before these reads.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    bool inside = false;
    visitSlots([&inside](const CSenderSlot& slot) {
        inside = inside || slot.inside.load(std::memory_order_acquire) != 0;
    });
    return inside;
}

uint64_t CSendLanes::settledBound() const {
    const uint64_t now = CSenderSlots::monotonicNanoseconds();
    // A thread that enters its slot after this reads a key not below `now`.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    uint64_t bound = now - 1;
    visitSlots([&bound](const CSenderSlot& slot) {
        if (slot.inside.load(std::memory_order_acquire) != 0)
            bound = std::min(bound, slot.lastKey.load(std::memory_order_acquire));
    });
    return bound;
}

size_t CSendLanes::merge(std::vector<unsigned char>& out, std::vector<size_t>& frameEnds,
                         size_t maxBytes) {
    out.clear();
    frameEnds.clear();
    const uint64_t bound = settledBound();
    Cursor cursors[kSharedLane + 1];
    size_t open = 0;
    const size_t count = mActiveCount.load(std::memory_order_acquire);
    for (size_t position = 0; position < count; ++position) {
        CFrameLog* log = &mLanes[mActive[position]].load(std::memory_order_acquire)->log;
        const CFrameLog::Entries entries = log->peek();
        if (!entries.empty()) cursors[open++] = Cursor{log, entries, 0};
    }
    size_t frames = 0;
    // The entries' bytes, as the lanes counted them.
    size_t merged = 0;
    while (open > 0 && out.size() < maxBytes) {
        size_t pick = 0;
        for (size_t candidate = 1; candidate < open; ++candidate)
            if (cursors[candidate].key() < cursors[pick].key()) pick = candidate;
        Cursor& cursor = cursors[pick];
        if (cursor.key() > bound) break;
        const unsigned char* entry = cursor.entries.data + cursor.at;
        const unsigned char* frame = CFrameLog::frameAt(entry);
        const size_t frameBytes = CFrameLog::frameBytesAt(frame);
        // Copied without filling the room first.
        out.insert(out.end(), frame, frame + frameBytes);
        frameEnds.push_back(out.size());
        ++frames;
        const size_t entryBytes = CFrameLog::entryBytesFor(frameBytes);
        cursor.at += entryBytes;
        merged += entryBytes;
        if (cursor.at < cursor.entries.size) continue;
        // The lane's block is done with: on to its next one, if any.
        mMergedBytes.store(merged, std::memory_order_release);
        cursor.log->consume(cursor.at);
        cursor.entries = cursor.log->peek();
        cursor.at = 0;
        if (cursor.entries.empty()) cursor = cursors[--open];
    }
    // Counted as merged before they leave their lanes, so that they never count as neither.
    mMergedBytes.store(merged, std::memory_order_release);
    for (size_t index = 0; index < open; ++index) cursors[index].log->consume(cursors[index].at);
    return frames;
}

void CSendLanes::finishMerge() { mMergedBytes.store(0, std::memory_order_release); }

size_t CSendLanes::unmergedBytes() const { return laneBytes(nullptr); }

size_t CSendLanes::clear() {
    size_t frames = 0;
    const size_t count = mActiveCount.load(std::memory_order_acquire);
    for (size_t position = 0; position < count; ++position)
        frames += mLanes[mActive[position]].load(std::memory_order_acquire)->log.clear();
    mMergedBytes.store(0, std::memory_order_release);
    return frames;
}

size_t CSendLanes::waitingBytes() const { return otherLanesBytes(nullptr); }

uint64_t CSendLanes::appendedFrames() const {
    uint64_t frames = 0;
    const size_t count = mActiveCount.load(std::memory_order_acquire);
    for (size_t position = 0; position < count; ++position)
        frames += mLanes[mActive[position]].load(std::memory_order_acquire)->log.appendedFrames();
    return frames;
}

}  // namespace Communicator
}  // namespace TargetAgent
