#include "CHeapTrim.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

// When the agent runs on mimalloc (it is linked into the executable, not into this library),
// its own collection gives the freed pages back; the glibc call then finds nothing to do.
extern "C" void mi_collect(bool force) __attribute__((weak));

namespace TargetAgent {
namespace Communicator {

CHeapTrim::CHeapTrim(size_t thresholdBytes, std::chrono::milliseconds interval)
    : mThresholdBytes(thresholdBytes), mInterval(interval) {}

bool CHeapTrim::observe(size_t waitingBytes) {
    if (waitingBytes >= mThresholdBytes) mLarge = true;
    if (waitingBytes != 0 || !mLarge) return false;
    const auto now = std::chrono::steady_clock::now();
    if (mTrimmedBefore && now - mLastTrim < mInterval) return false;
    mLarge = false;
    mTrimmedBefore = true;
    mLastTrim = now;
    if (mi_collect != nullptr) mi_collect(true);
#ifdef __GLIBC__
    malloc_trim(0);
#endif
    return true;
}

}  // namespace Communicator
}  // namespace TargetAgent
