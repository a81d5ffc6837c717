#include "CFrameLog.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "CFrameCodec.h"

namespace TargetAgent {
namespace Communicator {

using Protocol::CFrameCodec;

// A block's bytes follow it in the same allocation. `committed` is the end of its last whole
// frame, published by the producer after each frame; `next` is set once no frame goes into the
// block any more, after its last `committed`.
struct CFrameLog::Block {
    explicit Block(size_t size) : capacity(size) {}
    unsigned char* bytes() { return reinterpret_cast<unsigned char*>(this + 1); }

    std::atomic<size_t> committed{0};
    std::atomic<Block*> next{nullptr};
    const size_t capacity;
};

namespace {

CFrameLog::Run noRun() { return CFrameLog::Run(); }

}  // namespace

constexpr size_t CFrameLog::kBlockBytes;
constexpr size_t CFrameLog::kSpareBlocks;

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

CFrameLog::Block* CFrameLog::obtainBlock(size_t frameBytes) {
    if (frameBytes <= kBlockBytes) {
        std::lock_guard<std::mutex> lock(mSpareMutex);
        if (!mSpare.empty()) {
            Block* block = mSpare.back();
            mSpare.pop_back();
            block->committed.store(0, std::memory_order_relaxed);
            block->next.store(nullptr, std::memory_order_relaxed);
            return block;
        }
    }
    const size_t capacity = std::max(frameBytes, kBlockBytes);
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

bool CFrameLog::append(int32_t type, int32_t length, const unsigned char* payload,
                       int64_t timestamp, uint32_t versionToken) {
    if (length < 0) return false;
    const size_t payloadBytes = static_cast<size_t>(length);
    const int headerBytes = CFrameCodec::headerSize(length, type, timestamp, versionToken);
    if (headerBytes > CFrameCodec::kHeaderBufferSize) return false;
    const size_t frameBytes = static_cast<size_t>(headerBytes) + payloadBytes;
    std::lock_guard<std::mutex> lock(mAppendMutex);
    Block* block = mTail;
    if (mTailUsed + frameBytes > block->capacity) {
        // Obtained first: when that throws, the log is as it was.
        Block* fresh = obtainBlock(frameBytes);
        block->next.store(fresh, std::memory_order_release);
        mTail = block = fresh;
        mTailUsed = 0;
    }
    unsigned char* at = block->bytes() + mTailUsed;
    CFrameCodec::encodeHeader(length, type, timestamp, versionToken, at, headerBytes);
    if (payloadBytes > 0) std::memcpy(at + headerBytes, payload, payloadBytes);
    mTailUsed += frameBytes;
    block->committed.store(mTailUsed, std::memory_order_release);
    // A read-modify-write in the single total order: a sender that announces its wait after
    // it sees the frame, or the producer sees the announcement (COutboundQueue::appendFrame).
    mAppendedBytes.fetch_add(frameBytes, std::memory_order_seq_cst);
    mAppendedFrames.store(mAppendedFrames.load(std::memory_order_relaxed) + 1,
                          std::memory_order_release);
    if (type == mCountedType)
        mAppendedOfType.store(mAppendedOfType.load(std::memory_order_relaxed) + 1,
                              std::memory_order_release);
    return true;
}

CFrameLog::Run CFrameLog::take() {
    for (;;) {
        // Frames of the head block up to mRunEnd are taken already.
        const size_t committed = mHead->committed.load(std::memory_order_acquire);
        if (committed > mRunEnd) {
            Run run;
            run.data = mHead->bytes() + mRunEnd;
            run.size = committed - mRunEnd;
            mRunEnd = committed;
            mTakenBytes += run.size;
            return run;
        }
        // A block is left only once all its frames are released.
        if (mRunEnd > mHeadTaken) return noRun();
        Block* next = mHead->next.load(std::memory_order_acquire);
        if (next == nullptr) return noRun();
        // `next` is set after the block's last frame: that frame may have come after the
        // first look.
        if (mHead->committed.load(std::memory_order_acquire) > mRunEnd) continue;
        Block* done = mHead;
        mHead = next;
        mHeadTaken = 0;
        mRunEnd = 0;
        recycle(done);
    }
}

void CFrameLog::release() {
    if (mRunEnd <= mHeadTaken) return;
    const size_t bytes = mRunEnd - mHeadTaken;
    mHeadTaken = mRunEnd;
    mReleasedBytes.store(mReleasedBytes.load(std::memory_order_relaxed) + bytes,
                         std::memory_order_release);
}

size_t CFrameLog::clear() {
    release();
    size_t frames = 0;
    for (Run run = take(); !run.empty(); run = take()) {
        visitFrames(run.data, run.size, [&](size_t, size_t) { ++frames; });
        release();
    }
    return frames;
}

size_t CFrameLog::waitingBytes() const {
    // The released count first: read the other way round, a run released in between would
    // make the difference negative.
    const size_t released = mReleasedBytes.load(std::memory_order_acquire);
    return mAppendedBytes.load(std::memory_order_acquire) - released;
}

size_t CFrameLog::untakenBytes() const {
    return mAppendedBytes.load(std::memory_order_seq_cst) - mTakenBytes;
}

}  // namespace Communicator
}  // namespace TargetAgent
