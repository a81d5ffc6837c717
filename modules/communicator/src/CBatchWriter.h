#ifndef TARGET_AGENT_COMMUNICATOR_C_BATCH_WRITER_H
#define TARGET_AGENT_COMMUNICATOR_C_BATCH_WRITER_H

#include <Poco/Types.h>

#include <atomic>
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

    Poco::Int64 failuresInARow() const { return mFailures; }

    // From any thread, when the connection is being closed: the batch being written stops
    // after the group in hand, and transmit() drops the rest of it unsent from then on.
    void abandon() { mAbandoned.store(true, std::memory_order_release); }
    // Records of batches that were dropped without being tried (behind a give-up or an
    // abandon); read once the sender has ended.
    size_t untriedRecords() const { return mUntried; }

    // Writes exactly `count` bytes of one buffer; fails when the buffer is not done after 101
    // sends. False on failure, which is logged.
    bool writeAll(const unsigned char* data, int count) const;

private:
    // Writes the batch group by group; false when the connection has to be given up.
    bool transmitGroups(std::vector<const PluginInterface::ProtocolMessage*>& batch);
    // Deletes batch[first...end) and leaves null in their place.
    static void release(std::vector<const PluginInterface::ProtocolMessage*>& batch, size_t first,
                        size_t end);
    // release() of records that were tried: counted as finished.
    void releaseTried(std::vector<const PluginInterface::ProtocolMessage*>& batch, size_t first,
                      size_t end);
    // Writes the frames of mGroup; `sentFrames` complete frames went out. On failure
    // `partial` tells whether the failing frame went out in part.
    bool writeGroup(size_t& sentFrames, bool& partial);
    // One send of the group's pending bytes; false when the sink threw (logged here).
    bool sendPending(int& result);

    CByteSink& mSink;
    const Poco::Int64 mMaxFailures;
    Poco::Int64 mFailures;
    CWriteGroup mGroup;
    std::atomic<bool> mAbandoned{false};
    size_t mUntried = 0;
    std::atomic<uint64_t>* mFinished;
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
