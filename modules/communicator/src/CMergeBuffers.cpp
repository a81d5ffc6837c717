#include "CMergeBuffers.h"

namespace TargetAgent {
namespace Communicator {

constexpr size_t CMergeBuffers::kKept;
constexpr size_t CMergeBuffers::kReserved;
constexpr size_t CMergeBuffers::kLargestKept;

CMergeBuffers::CMergeBuffers() : mShelf(std::make_shared<Shelf>()) {}

std::shared_ptr<std::vector<unsigned char>> CMergeBuffers::take() {
    std::unique_ptr<std::vector<unsigned char>> buffer;
    {
        std::lock_guard<std::mutex> lock(mShelf->mutex);
        if (!mShelf->free.empty()) {
            buffer = std::move(mShelf->free.back());
            mShelf->free.pop_back();
        }
    }
    if (!buffer) {
        buffer.reset(new std::vector<unsigned char>);
        buffer->reserve(kReserved);
    }
    const std::shared_ptr<Shelf> shelf = mShelf;
    return std::shared_ptr<std::vector<unsigned char>>(
        buffer.release(), [shelf](std::vector<unsigned char>* done) { shelf->giveBack(done); });
}

void CMergeBuffers::Shelf::giveBack(std::vector<unsigned char>* buffer) {
    std::unique_ptr<std::vector<unsigned char>> owned(buffer);
    if (owned->capacity() > kLargestKept) return;
    owned->clear();
    std::lock_guard<std::mutex> lock(mutex);
    if (free.size() < kKept) free.push_back(std::move(owned));
}

}  // namespace Communicator
}  // namespace TargetAgent
