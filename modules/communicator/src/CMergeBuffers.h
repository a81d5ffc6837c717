#ifndef TARGET_AGENT_COMMUNICATOR_C_MERGE_BUFFERS_H
#define TARGET_AGENT_COMMUNICATOR_C_MERGE_BUFFERS_H

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace TargetAgent {
namespace Communicator {

// The buffers a sender merges frames into, shared with the observer hosts that write them too:
// a buffer comes back here when the last host holding it lets it go, and is used again, so that
// a sender with observers does not allocate (and fault in) a buffer per pass. Those of a usual
// size are kept (as many as an observer a few megabytes behind holds); the shelf lives as long
// as any buffer taken from it.
class CMergeBuffers {
public:
    static constexpr size_t kKept = 64;
    static constexpr size_t kReserved = 128 * 1024;
    // Larger ones (a pass with a large frame) are freed, not kept.
    static constexpr size_t kLargestKept = 1024 * 1024;

    // A pass's frames side by side, and where each of them ends: the merge knows the ends, so
    // that no host's writer reads the frames' headers again to find them (an observer's
    // writer would touch every frame's first cache line for it, lines the merge wrote on
    // another core).
    struct Buffer {
        std::vector<unsigned char> bytes;
        std::vector<size_t> frameEnds;
    };

    CMergeBuffers();
    // An empty buffer with room for kReserved bytes.
    std::shared_ptr<Buffer> take();

private:
    struct Shelf {
        std::mutex mutex;
        std::vector<std::unique_ptr<Buffer>> free;
        void giveBack(Buffer* buffer);
    };
    const std::shared_ptr<Shelf> mShelf;
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
