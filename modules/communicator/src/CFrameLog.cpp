#include "CFrameLog.h"

#include <algorithm>
#include <new>

#include "CFrameCodec.h"

namespace TargetAgent {
namespace Communicator {

using Protocol::CFrameCodec;

// A block's bytes follow it in the same allocation. `committed` is the end of its last whole
// entry, published by the producer after each entry; `next` is set once no entry goes into
// the block any more, after its last `committed`.
struct CFrameLog::Block {
    explicit Block(size_t size) : capacity(size) {}
    unsigned char* bytes() { return reinterpret_cast<unsigned char*>(this + 1); }

    std::atomic<size_t> committed{0};
    std::atomic<Block*> next{nullptr};
    const size_t capacity;
};

namespace {
// How far ahead of the last entry the lines to be written are fetched: far enough for a fetch
// from another core's cache to arrive before the entries get there.
const size_t kPrefetchAhead = 448;
}  // namespace

constexpr size_t CFrameLog::kBlockBytes;
constexpr size_t CFrameLog::kSpareBlocks;
constexpr size_t CFrameLog::kKeyBytes;

CFrameLog::CFrameLog() : mTail(nullptr), mHead(nullptr) { mTail = mHead = obtainBlock(0); }

CFrameLog::~CFrameLog() {
    for (Block* block = mHead; block != nullptr;) {
        Block* next = block->next.load(std::memory_order_relaxed);
        block->~Block();
        ::operator delete(block);
        block = next;
    }
    for (Block* block : mSpare) {
        block->~Block();
        ::operator delete(block);
    }
}

CFrameLog::Block* CFrameLog::obtainBlock(size_t entryBytes) {
    if (entryBytes <= kBlockBytes) {
        std::lock_guard<std::mutex> lock(mSpareMutex);
        if (!mSpare.empty()) {
            Block* block = mSpare.front();
            mSpare.pop_front();
            block->committed.store(0, std::memory_order_relaxed);
            block->next.store(nullptr, std::memory_order_relaxed);
            return block;
        }
    }
    const size_t capacity = std::max(entryBytes, kBlockBytes);
    return new (::operator new(sizeof(Block) + capacity)) Block(capacity);
}

void CFrameLog::recycle(Block* block) {
    if (block->capacity == kBlockBytes) {
        std::lock_guard<std::mutex> lock(mSpareMutex);
        if (mSpare.size() < kSpareBlocks) {
            mSpare.push_back(block);
            return;
        }
    }
    block->~Block();
    ::operator delete(block);
}

bool CFrameLog::append(uint64_t key, int32_t type, int32_t length, const unsigned char* payload,
                       int64_t timestamp, uint32_t versionToken) {
    if (length < 0) return false;
    const size_t payloadBytes = static_cast<size_t>(length);
    // Room for the longest header: the header is encoded once, where it stays.
    const size_t roomBytes = entryBytesFor(CFrameCodec::kMaxEncodedHeaderSize + payloadBytes);
    Block* block = mTail;
    if (mTailUsed + roomBytes > block->capacity) {
        // Obtained first: when that throws, the log is as it was.
        Block* fresh = obtainBlock(roomBytes);
        block->next.store(fresh, std::memory_order_release);
        mTail = block = fresh;
        mTailUsed = 0;
    }
    unsigned char* at = block->bytes() + mTailUsed;
    std::memcpy(at, &key, sizeof key);
    unsigned char* frame = at + kKeyBytes;
    const int headerBytes = CFrameCodec::encodeHeader(length, type, timestamp, versionToken, frame,
                                                      CFrameCodec::kMaxEncodedHeaderSize);
    if (headerBytes < 0) return false;
    if (payloadBytes > 0) std::memcpy(frame + headerBytes, payload, payloadBytes);
    const size_t entryBytes = entryBytesFor(static_cast<size_t>(headerBytes) + payloadBytes);
    mTailUsed += entryBytes;
    // The lines a few entries ahead, which the sender read when the block was used last, are
    // fetched now: the writes to them then find them in place. On x86 this is a read prefetch
    // unless the build targets a processor with PREFETCHW; a PREFETCHW here (taken after a
    // CPUID check) made no difference beyond the scatter of the host-path benchmark.
    if (mTailUsed + kPrefetchAhead + 128 <= block->capacity) {
        __builtin_prefetch(block->bytes() + mTailUsed + kPrefetchAhead, 1);
        __builtin_prefetch(block->bytes() + mTailUsed + kPrefetchAhead + 64, 1);
    }
    block->committed.store(mTailUsed, std::memory_order_release);
    mAppendedBytes.store(mAppendedBytes.load(std::memory_order_relaxed) + entryBytes,
                         std::memory_order_release);
    mAppendedFrames.store(mAppendedFrames.load(std::memory_order_relaxed) + 1,
                          std::memory_order_release);
    return true;
}

CFrameLog::Entries CFrameLog::peek() {
    for (;;) {
        const size_t committed = mHead->committed.load(std::memory_order_acquire);
        if (committed > mHeadConsumed) {
            Entries entries;
            entries.data = mHead->bytes() + mHeadConsumed;
            entries.size = committed - mHeadConsumed;
            return entries;
        }
        Block* next = mHead->next.load(std::memory_order_acquire);
        if (next == nullptr) return Entries();
        // `next` is set after the block's last entry: that entry may have come after the
        // first look.
        if (mHead->committed.load(std::memory_order_acquire) > mHeadConsumed) continue;
        Block* done = mHead;
        mHead = next;
        mHeadConsumed = 0;
        recycle(done);
    }
}

void CFrameLog::consume(size_t bytes) {
    if (bytes == 0) return;
    mHeadConsumed += bytes;
    mConsumedBytes.store(mConsumedBytes.load(std::memory_order_relaxed) + bytes,
                         std::memory_order_release);
}

size_t CFrameLog::clear() {
    size_t frames = 0;
    for (Entries entries = peek(); !entries.empty(); entries = peek()) {
        for (size_t at = 0; at < entries.size; at += entryBytesAt(entries.data + at)) ++frames;
        consume(entries.size);
    }
    return frames;
}

size_t CFrameLog::waitingBytes() const {
    // The consumed count first: read the other way round, bytes consumed in between would
    // make the difference negative.
    const size_t consumed = mConsumedBytes.load(std::memory_order_acquire);
    return mAppendedBytes.load(std::memory_order_acquire) - consumed;
}

}  // namespace Communicator
}  // namespace TargetAgent
