#ifndef TARGET_AGENT_TESTS_OBSERVERS_HOST_STREAM_READER_H
#define TARGET_AGENT_TESTS_OBSERVERS_HOST_STREAM_READER_H

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "HostClient.h"

namespace TargetAgent {
namespace Testing {

// What one host received of the host_producer's stream, frame by frame.
struct ReceivedStream {
    std::vector<uint64_t> sequences;
    std::vector<uint64_t> digests;  // of each frame's bytes, header and payload
    size_t heartbeatRequests = 0;
    size_t heartbeatAnswers = 0;
    size_t otherFrames = 0;     // neither the producer's nor a heartbeat answer
    size_t framesAfterEnd = 0;  // producer frames behind the last one
    std::string failure;        // why reading stopped early; empty when it did not
};

// Reads one host's frames on a thread of its own, so that several hosts are read at once:
// until the producer frame with sequence `last` has come and every heartbeat request it sent
// (one every `heartbeatEvery` producer frames; 0 sends none) is answered, then on until the
// host gets nothing for a moment, to catch what comes behind the end. A stream that goes on
// has an open end: the reader reads until endAt() names its last frame, and no further.
class HostStreamReader {
public:
    static const uint64_t kOpenEnd = UINT64_MAX;

    HostStreamReader(HostClient& host, uint64_t last, uint64_t heartbeatEvery = 0);
    ~HostStreamReader();
    HostStreamReader(const HostStreamReader&) = delete;
    HostStreamReader& operator=(const HostStreamReader&) = delete;

    // Producer frames read so far.
    uint64_t framesSoFar() const { return mFramesSoFar; }
    // Ends an open-ended reading at the frame with sequence `last`.
    void endAt(uint64_t last) { mLast = last; }
    // Waits until the reading is over.
    const ReceivedStream& result();

private:
    void read();

    HostClient& mHost;
    std::atomic<uint64_t> mLast;
    const bool mQuietAfterEnd;
    const uint64_t mHeartbeatEvery;
    std::atomic<uint64_t> mFramesSoFar{0};
    ReceivedStream mReceived;
    std::thread mThread;
};

// The stream is the producer's sequence first, first + 1, ... up to the last one, each once.
::testing::AssertionResult runsOnFrom(const ReceivedStream& stream, uint64_t first, uint64_t last);
// The observer got a contiguous run of what the primary got, to its end, byte for byte.
::testing::AssertionResult isTailOf(const ReceivedStream& observer, const ReceivedStream& primary);

}  // namespace Testing
}  // namespace TargetAgent

#endif
