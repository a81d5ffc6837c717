#ifndef TARGET_AGENT_COMMUNICATOR_C_HEAP_TRIM_H
#define TARGET_AGENT_COMMUNICATOR_C_HEAP_TRIM_H

#include <chrono>
#include <cstddef>

namespace TargetAgent {
namespace Communicator {

// Gives the memory of a large outbound queue back to the system once the queue has drained.
// The allocator keeps freed memory for reuse, so without this the agent stays at the size of
// its largest queue. Trimming walks the whole heap: it is done only when the queue falls from
// above the threshold to empty, and at most once per interval. Used by the sender thread.
class CHeapTrim {
public:
    static constexpr size_t kDefaultThresholdBytes = 4 * 1024 * 1024;

    explicit CHeapTrim(size_t thresholdBytes = kDefaultThresholdBytes,
                       std::chrono::milliseconds interval = std::chrono::seconds(1));

    // The bytes waiting for the host after a pass of the sender; trims when due. True when
    // it trimmed.
    bool observe(size_t waitingBytes);

private:
    const size_t mThresholdBytes;
    const std::chrono::milliseconds mInterval;
    bool mLarge = false;
    bool mTrimmedBefore = false;
    std::chrono::steady_clock::time_point mLastTrim;
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
