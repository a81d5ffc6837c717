/*
 * Groups consecutive frames with equal timestamps into one write each. A change of timestamp sends
 * the group before it, so finish must be called after the last add or the final group stays
 * unsent.
 */
#include "CFrameBatcher.h"

#include <algorithm>

#include "CTimeAxis.h"

namespace TargetAgent {
namespace HostTool {

CFrameBatcher::CFrameBatcher(CTcpStreamSynthesizer& stream, uint64_t startMicroseconds,
                             bool startAtWallClock)
    : mStream(stream),
      mStart(startMicroseconds),
      mTime(startMicroseconds),
      mStartAtWallClock(startAtWallClock) {}

void CFrameBatcher::add(const Protocol::FrameRecord& frame) {
    const int64_t timestamp = frame.header.timestamp();
    if (!mOpened) {
        mFirstTimestamp = timestamp;
        mOpened = true;
        if (mStartAtWallClock && CTimeAxis::looksLikeWallClock(timestamp))
            mStart = mTime = static_cast<uint64_t>(timestamp) * 1000;
        mStream.open(mStart);
    } else if (timestamp != mPendingTimestamp) {
        // Must come before mPendingTimestamp changes, since flush dates the waiting group by it.
        flush();
    }
    mPendingTimestamp = timestamp;
    mPending += frame.raw;
    ++mFrames;
}

void CFrameBatcher::finish() {
    if (!mOpened) {
        mOpened = true;
        mStream.open(mStart);
    }
    flush();
    mStream.close(mTime);
}

void CFrameBatcher::flush() {
    if (mPending.empty()) return;
    const int64_t offsetMs = mPendingTimestamp - mFirstTimestamp;
    // Milliseconds become microseconds here. Timestamps 1000, 1005, 1003 give writes at mStart,
    // mStart + 5000 and again mStart + 5000.
    if (offsetMs > 0) mTime = std::max(mTime, mStart + static_cast<uint64_t>(offsetMs) * 1000);
    mStream.send(CTcpStreamSynthesizer::kServerToClient, mPending, mTime);
    mPending.clear();
}

}  // namespace HostTool
}  // namespace TargetAgent
