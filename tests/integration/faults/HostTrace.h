#ifndef TARGET_AGENT_TESTS_FAULTS_HOST_TRACE_H
#define TARGET_AGENT_TESTS_FAULTS_HOST_TRACE_H

#include <cstdint>
#include <string>
#include <vector>

#include "HostClient.h"

namespace TargetAgent {
namespace Testing {

// What one host connection received, sorted by kind. Producer frames are kept by number in
// arrival order; everything the producer did not send is counted.
struct HostTrace {
    bool calibrationFirst = false;
    uint64_t calibrationTimestamp = 0;
    std::vector<uint64_t> sequence;    // producer numbers, in arrival order
    std::vector<uint64_t> timestamps;  // header timestamp of each producer frame
    size_t frames = 0;
    size_t heartbeatResponses = 0;
    size_t echoes = 0;
    size_t foreign = 0;                       // frames that are none of the above
    std::vector<std::string> foreignSamples;  // the first few, for the failure message

    void add(const Frame& frame, int producerType);
    // Producer frames that were stamped before this connection's calibration message: the
    // ones the agent had kept while no host was connected.
    size_t producedBeforeCalibration() const;
    static bool isCalibration(const Frame& frame);
};

// Checks a run of connections against what the producer sent (numbers 0 .. sent-1), under
// the rule that holds in both recorder modes: within one connection the numbers are
// contiguous and rising (replayed backlog, then live messages); each connection starts above
// where the previous one stopped; the first starts at 0 and the last ends at sent-1. The only
// loss allowed is the run between two connections: live messages that were in flight (queued
// in the dispatcher or unread in the host's socket) when the host went away.
struct SequenceCheck {
    std::string problems;       // empty when the rule holds
    uint64_t received = 0;      // producer frames received over all connections
    uint64_t lostInFlight = 0;  // numbers in the gaps between connections
    uint64_t disconnectsWithLoss = 0;

    bool ok() const { return problems.empty(); }
    static SequenceCheck run(const std::vector<HostTrace>& traces, uint64_t sent);
};

}  // namespace Testing
}  // namespace TargetAgent

#endif
