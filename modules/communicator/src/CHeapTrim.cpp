#include "CHeapTrim.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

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
#ifdef __GLIBC__
    malloc_trim(0);
#endif
    return true;
}

}  // namespace Communicator
}  // namespace TargetAgent
