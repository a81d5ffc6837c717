#ifndef TARGET_AGENT_COMMUNICATOR_C_FRAME_LOG_H
#define TARGET_AGENT_COMMUNICATOR_C_FRAME_LOG_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "CFrameCodec.h"

namespace TargetAgent {
namespace Communicator {

// Frames waiting for the host, each encoded once where it waits (header written in place,
// payload copied once) behind an order key, in blocks: one producer appends (or several, each
// under the caller's lock), one consumer reads the entries in order and consumes them, and
// emptied blocks are used again. Nothing is allocated per frame, and producer and consumer
// meet only at the offset the producer publishes after each entry and at the count of bytes
// consumed, which the consumer writes once per pass.
//
// An entry is the 8-byte order key, the frame, and padding to a multiple of 8 bytes.
class CFrameLog {
public:
    // The size of a block; an entry larger than that gets a block of its own size.
    static constexpr size_t kBlockBytes = 64 * 1024;
    // Emptied blocks kept for reuse, the one emptied longest ago used first; further ones are
    // freed. By the time a block is filled again its lines have left the consumer's caches, so
    // the producer's writes to it do not wait for another core to give them up (with two kept
    // and the one emptied last used first, one fast producer sent 10-20 % fewer messages a
    // second). A lane holds this many only once its producer has run that far ahead.
    static constexpr size_t kSpareBlocks = 16;
    static constexpr size_t kKeyBytes = sizeof(uint64_t);

    CFrameLog();
    // Frees every block, with the entries still in them.
    ~CFrameLog();

    CFrameLog(const CFrameLog&) = delete;
    CFrameLog& operator=(const CFrameLog&) = delete;

    // Appends the frame of a record with these header fields and `length` payload bytes behind
    // `key`. False, with nothing appended, when `length` is negative (no payload) or its
    // header cannot be encoded; throws std::bad_alloc, with nothing appended, when a new block
    // cannot be had.
    bool append(uint64_t key, int32_t type, int32_t length, const unsigned char* payload,
                int64_t timestamp, uint32_t versionToken);

    // The consumer's side: whole entries lying side by side.
    struct Entries {
        const unsigned char* data = nullptr;
        size_t size = 0;
        bool empty() const { return size == 0; }
    };
    // The oldest entries not consumed yet, of one block; empty when none wait.
    Entries peek();
    // The first `bytes` of what peek() gave (whole entries) are done with.
    void consume(size_t bytes);
    // Consumes every entry; returns how many there were.
    size_t clear();

    // Bytes of entries appended and not consumed yet; from any thread.
    size_t waitingBytes() const;
    uint64_t appendedFrames() const { return mAppendedFrames.load(std::memory_order_acquire); }

    static uint64_t keyAt(const unsigned char* entry) {
        uint64_t key;
        std::memcpy(&key, entry, sizeof key);
        return key;
    }
    static const unsigned char* frameAt(const unsigned char* entry) { return entry + kKeyBytes; }
    // The bytes of a frame the log holds.
    static size_t frameBytesAt(const unsigned char* frame) {
        return Protocol::CFrameCodec::encodedFrameSize(frame);
    }
    static size_t entryBytesFor(size_t frameBytes) {
        return (kKeyBytes + frameBytes + 7) & ~size_t(7);
    }
    static size_t entryBytesAt(const unsigned char* entry) {
        return entryBytesFor(frameBytesAt(frameAt(entry)));
    }

    // Calls visit(frame start, frame end) for each of the frames lying side by side in `size`
    // bytes at `data`, frames taken from a log.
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

    Block* obtainBlock(size_t entryBytes);
    void recycle(Block* block);

    // The producers' side.
    alignas(128) Block* mTail;
    size_t mTailUsed = 0;
    std::atomic<size_t> mAppendedBytes{0};
    std::atomic<uint64_t> mAppendedFrames{0};

    // The consumer's side.
    alignas(128) Block* mHead;
    size_t mHeadConsumed = 0;
    std::atomic<size_t> mConsumedBytes{0};

    alignas(128) std::mutex mSpareMutex;
    std::deque<Block*> mSpare;  // oldest first
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
