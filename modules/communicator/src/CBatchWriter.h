#ifndef TARGET_AGENT_COMMUNICATOR_C_BATCH_WRITER_H
#define TARGET_AGENT_COMMUNICATOR_C_BATCH_WRITER_H

#include <Poco/Types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "CByteSink.h"
#include "CWriteGroup.h"
#include "ProtocolMessage.h"

namespace TargetAgent {
namespace Communicator {

// Writes batches of records to the host as frames, several frames per vectored write. A record
// that fails is dropped, not retried; only the count of failures in a row decides when the
// connection is given up. Used by one sender thread; writeAll may be called from any thread.
class CBatchWriter {
public:
    // The sink is not owned. `maxFailures` records failing in a row give the connection up.
    // `finished` (may be null) counts the records that are not urgent once they have been
    // tried (written, or dropped by a failed write), not those dropped untried.
    CBatchWriter(CByteSink& sink, Poco::Int64 maxFailures,
                 std::atomic<uint64_t>* finished = nullptr);

    CBatchWriter(const CBatchWriter&) = delete;
    CBatchWriter& operator=(const CBatchWriter&) = delete;

    // Writes the frames of the batch in order, deletes every record of it and empties it. A
    // written frame, and an empty batch (nothing was waiting), sets the failure count back to
    // 0. False when the connection has to be given up: `maxFailures` records failed in a row,
    // or a frame went out in part, which leaves the host's stream inside a frame. The records
    // behind that point are dropped unsent.
    bool transmit(std::vector<const PluginInterface::ProtocolMessage*>& batch);
    // The same for frames that lie ready side by side (whole frames at `data`, none of them
    // urgent, ending at the offsets `frameEnds`), which stay where they are: the caller
    // releases them.
    bool transmitFrames(const unsigned char* data, const std::vector<size_t>& frameEnds);

    Poco::Int64 failuresInARow() const { return mFailures; }

    // A sink whose sends time out (the socket's send time-out) is tried again until it has
    // taken nothing for `limit`; then the connection is given up, whatever the host still
    // sends. Zero: a time-out fails the record like any other failure.
    void setStallLimit(std::chrono::milliseconds limit) { mStallLimit = limit; }
    bool hostStalled() const { return mHostStalled; }
    // An observer host is written copies of what the primary is written: a frame it does not
    // get is no message lost. Set before use.
    void setCountsLosses(bool counts) { mCountsLosses = counts; }

    // From any thread, when the connection is being closed: the batch being written stops
    // after the group in hand, and transmit() drops the rest of it unsent from then on.
    void abandon() { mAbandoned.store(true, std::memory_order_release); }
    // Records of batches that were dropped without being tried (behind a give-up or an
    // abandon); read once the sender has ended.
    size_t untriedRecords() const { return mUntried; }

    // Writes exactly `count` bytes of one buffer; fails when the buffer is not done after 101
    // sends. False on failure, which is logged.
    bool writeAll(const unsigned char* data, int count) const;

    // What transmitGroups() writes: frames in order, laid out group by group.
    class Frames {
    public:
        virtual ~Frames() = default;
        virtual size_t count() const = 0;
        // Lays out frames from `first` on; the index after the last one laid out.
        virtual size_t layOut(CWriteGroup& group, size_t first) = 0;
        // Frames [first, end) are done with; `tried`: written or lost to a failed write.
        // Returns how many of them count as finished (the ones that are not urgent).
        virtual uint64_t release(size_t first, size_t end, bool tried) = 0;
    };

private:
    // Writes the frames group by group and releases them; false when the connection has to
    // be given up. Frames not tried are counted and released too.
    bool transmitAll(Frames& frames);
    // Writes group by group; `next` is the first frame not released. False when the
    // connection has to be given up.
    bool transmitGroups(Frames& frames, size_t& next);
    void countLost(size_t frames);
    // release() of frames that were tried: counted as finished.
    void releaseTried(Frames& frames, size_t first, size_t end);
    // Writes the frames of mGroup; `sentFrames` complete frames went out. On failure
    // `partial` tells whether the failing frame went out in part.
    bool writeGroup(size_t& sentFrames, bool& partial);
    // One send of the group's pending bytes, tried again after time-outs within the stall
    // limit; false when the sink threw otherwise or stalled too long (logged here).
    bool sendPending(int& result);
    // After a send time-out: whether to try again.
    bool waitLonger(std::chrono::steady_clock::time_point stalledSince);

    CByteSink& mSink;
    const Poco::Int64 mMaxFailures;
    Poco::Int64 mFailures;
    CWriteGroup mGroup;
    std::atomic<bool> mAbandoned{false};
    std::chrono::milliseconds mStallLimit{0};
    bool mHostStalled = false;
    bool mCountsLosses = true;
    size_t mUntried = 0;
    std::atomic<uint64_t>* mFinished;
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
