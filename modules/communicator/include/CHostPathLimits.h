#ifndef TARGET_AGENT_COMMUNICATOR_C_HOST_PATH_LIMITS_H
#define TARGET_AGENT_COMMUNICATOR_C_HOST_PATH_LIMITS_H

#include <cstddef>
#include <cstdint>

namespace TargetAgent {
namespace Communicator {

// The bounds of one host connection, from the configuration (Network.SendQueueLimit,
// Network.MaxPayloadSize, Network.DeadHostTimeout, Network.ObserverQueueLimit); the defaults are
// those of the configuration.
struct CHostPathLimits {
    static constexpr uint64_t kMiB = 1024 * 1024;

    // Memory the records waiting for the host may take before plugin messages go to the
    // backlog; 0: no limit.
    uint64_t sendQueueLimitBytes = 64 * kMiB;
    // The largest payload a frame from the host may announce.
    uint64_t maxPayloadBytes = 64 * kMiB;
    // A host that takes no byte for this long while frames wait for it is given up; 0: never.
    uint64_t deadHostTimeoutSeconds = 30;
    // Frames that may wait for an observer host (Network.ObserverQueueLimit); past it the
    // observer is disconnected.
    uint64_t observerQueueLimitBytes = 16 * kMiB;

    // Below this many waiting bytes the backlog is replayed: half the limit (no limit: always).
    size_t resumeMarkBytes() const {
        return sendQueueLimitBytes == 0 ? SIZE_MAX : static_cast<size_t>(sendQueueLimitBytes / 2);
    }
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
