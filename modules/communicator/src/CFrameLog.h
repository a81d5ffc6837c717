#ifndef TARGET_AGENT_COMMUNICATOR_C_FRAME_LOG_H
#define TARGET_AGENT_COMMUNICATOR_C_FRAME_LOG_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace TargetAgent {
namespace Communicator {

// The frames waiting for the host, encoded where they are written from. Producers append each
// frame (header encoded in place, payload copied once) behind the last one, in blocks, under a
// lock of the log's own; the sender writes runs of whole frames straight out of the blocks and
// hands emptied blocks back for reuse. Nothing is allocated per frame, and a producer and the
// sender meet only at the offset a block's producer publishes after each frame and at the
// count of bytes the sender has finished with, which it writes once per run.
//
// Appending is safe from any thread; taking, releasing and clearing belong to one thread at a
// time (the sender, or the owner once the sender has ended).
class CFrameLog {
public:
    // The size of a block; a frame larger than that gets a block of its own size.
    static constexpr size_t kBlockBytes = 64 * 1024;
    // Emptied blocks kept for reuse; further ones are freed.
    static constexpr size_t kSpareBlocks = 4;

    CFrameLog();
    // Frees every block, with the frames still in them.
    ~CFrameLog();

    CFrameLog(const CFrameLog&) = delete;
    CFrameLog& operator=(const CFrameLog&) = delete;

    // Appends the frame of a record with these header fields and `length` payload bytes.
    // False, with nothing appended, when its header cannot be encoded or `length` is negative
    // (no payload); throws std::bad_alloc,
    // with nothing appended, when a new block cannot be had.
    bool append(int32_t type, int32_t length, const unsigned char* payload, int64_t timestamp,
                uint32_t versionToken);

    // The oldest frames not taken yet: whole frames lying side by side.
    struct Run {
        const unsigned char* data = nullptr;
        size_t size = 0;
        bool empty() const { return size == 0; }
    };
    // Takes the oldest frames not taken yet, of one block; empty when none wait (or the rest
    // of the block is released first). The runs taken stay valid, and their bytes count as
    // waiting, until release().
    Run take();
    // The runs taken have been written or dropped.
    void release();
    // Drops every frame not released yet (the sender has ended); returns how many frames were
    // not taken.
    size_t clear();

    // Bytes of frames appended and not released yet; from any thread.
    size_t waitingBytes() const;
    // Bytes of frames appended and not taken yet; on the taking thread.
    size_t untakenBytes() const;
    // Frames appended so far, and those among them of `type` (see countType()).
    uint64_t appendedFrames() const { return mAppendedFrames.load(std::memory_order_acquire); }
    uint64_t appendedOfType() const { return mAppendedOfType.load(std::memory_order_acquire); }
    // Frames of this type are counted apart, so that the sender can tell a run holding one
    // without reading every header. Set before use.
    void countType(int32_t type) { mCountedType = type; }

    // The bytes of the frame at `frame`, one the log holds: the header's length byte, then its
    // fields as the codec writes them, the payload length (never negative) first.
    static size_t frameBytesAt(const unsigned char* frame) {
        const unsigned char* at = frame + 2;
        size_t length = 0;
        for (int shift = 0;; shift += 7) {
            length |= static_cast<size_t>(*at & 0x7F) << shift;
            if ((*at++ & 0x80) == 0) break;
        }
        return 1 + static_cast<size_t>(frame[0]) + length;
    }
    // Calls visit(frame start, frame end) for each frame of `size` bytes of whole frames at
    // `data`, taken from the log.
    template <typename Visit>
    static void visitFrames(const unsigned char* data, size_t size, Visit visit) {
        for (size_t at = 0; at < size;) {
            const size_t end = at + frameBytesAt(data + at);
            visit(at, end);
            at = end;
        }
    }

private:
    struct Block;

    Block* obtainBlock(size_t frameBytes);
    void recycle(Block* block);

    // The producers' side.
    alignas(128) std::mutex mAppendMutex;
    Block* mTail;
    size_t mTailUsed = 0;
    int32_t mCountedType = -1;
    std::atomic<size_t> mAppendedBytes{0};
    std::atomic<uint64_t> mAppendedFrames{0};
    std::atomic<uint64_t> mAppendedOfType{0};

    // The sender's side.
    alignas(128) Block* mHead;
    size_t mHeadTaken = 0;  // offset in mHead up to which frames are released
    size_t mRunEnd = 0;     // offset in mHead up to which frames are taken
    size_t mTakenBytes = 0;
    std::atomic<size_t> mReleasedBytes{0};

    alignas(128) std::mutex mSpareMutex;
    std::vector<Block*> mSpare;
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
