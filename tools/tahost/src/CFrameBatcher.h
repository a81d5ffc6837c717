#ifndef TARGET_AGENT_HOST_TOOL_C_FRAME_BATCHER_H
#define TARGET_AGENT_HOST_TOOL_C_FRAME_BATCHER_H

#include <cstdint>
#include <string>

#include "CFrameAssembler.h"
#include "CTcpStreamSynthesizer.h"

namespace TargetAgent {
namespace HostTool {

// Feeds recorded frames, agent to host, into a synthetic TCP stream. Frames stamped with the
// same millisecond go out in one write, as the agent's sender writes all waiting frames
// together. The capture time of a write is `start` plus its frames' timestamp minus the
// first frame's; it never runs backwards, even when the records' timestamps do.
class CFrameBatcher {
public:
    // With `startAtWallClock` a first frame stamped by the absolute clock (ms since 1970) puts
    // the capture at its own time instead of `startMicroseconds`.
    CFrameBatcher(CTcpStreamSynthesizer& stream, uint64_t startMicroseconds,
                  bool startAtWallClock = false);

    // The first frame opens the connection.
    void add(const Protocol::FrameRecord& frame);
    // Sends what is pending and closes the connection (opening it first if no frame came).
    void finish();

    uint64_t frames() const { return mFrames; }

private:
    void flush();

    CTcpStreamSynthesizer& mStream;
    uint64_t mStart;
    uint64_t mTime;
    bool mStartAtWallClock;
    bool mOpened = false;
    int64_t mFirstTimestamp = 0;
    int64_t mPendingTimestamp = 0;
    std::string mPending;
    uint64_t mFrames = 0;
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
