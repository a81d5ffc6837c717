/*
 * Recycles merge buffers through a mutex-guarded shelf: take() reuses or allocates one, and the
 * deleter of the shared pointer it returns brings the buffer back once its last holder lets go.
 */
#include "CMergeBuffers.h"

namespace TargetAgent {
namespace Communicator {

constexpr size_t CMergeBuffers::kKept;
constexpr size_t CMergeBuffers::kReserved;
constexpr size_t CMergeBuffers::kLargestKept;

CMergeBuffers::CMergeBuffers() : mShelf(std::make_shared<Shelf>()) {}

namespace {

// Frame ends for a full buffer of the smallest frames a plugin usually sends (64 B payloads).
const size_t kReservedFrameEnds = CMergeBuffers::kReserved / 64;

}  // namespace

std::shared_ptr<CMergeBuffers::Buffer> CMergeBuffers::take() {
    std::unique_ptr<Buffer> buffer;
    {
        std::lock_guard<std::mutex> lock(mShelf->mutex);
        if (!mShelf->free.empty()) {
            buffer = std::move(mShelf->free.back());
            mShelf->free.pop_back();
        }
    }
    if (!buffer) {
        buffer.reset(new Buffer);
        buffer->bytes.reserve(kReserved);
        // Room for 131072 / 64 = 2048 ends; smaller frames only make the vector grow.
        buffer->frameEnds.reserve(kReservedFrameEnds);
    }
    const std::shared_ptr<Shelf> shelf = mShelf;
    // The deleter's own reference to the shelf lets a buffer return after the CMergeBuffers is
    // gone.
    return std::shared_ptr<Buffer>(buffer.release(),
                                   [shelf](Buffer* done) { shelf->giveBack(done); });
}

void CMergeBuffers::Shelf::giveBack(Buffer* buffer) {
    // Owned from the start, so a buffer too large or finding the shelf full is freed; declared
    // before the lock, it is freed after unlocking.
    std::unique_ptr<Buffer> owned(buffer);
    if (owned->bytes.capacity() > kLargestKept) return;
    owned->bytes.clear();
    owned->frameEnds.clear();
    std::lock_guard<std::mutex> lock(mutex);
    if (free.size() < kKept) free.push_back(std::move(owned));
}

}  // namespace Communicator
}  // namespace TargetAgent
