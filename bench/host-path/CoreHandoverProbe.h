#ifndef TARGET_AGENT_BENCH_CORE_HANDOVER_PROBE_H
#define TARGET_AGENT_BENCH_CORE_HANDOVER_PROBE_H

#include <vector>

// How long a cache line takes from one core to another and back, for every pair of a set of
// cores. The agent hands every record from the producer's core to the sender's, so this time
// moves its rate. On a virtual machine it can change while the benchmark runs: the host moves
// the virtual cores between physical ones, and two that share a cache pass a line several
// times faster than two that do not.
class CoreHandoverProbe {
public:
    explicit CoreHandoverProbe(std::vector<int> cores);

    // The median over all pairs of the set, in nanoseconds per round trip; -1 with fewer
    // than two cores or when a thread cannot be pinned.
    double medianRoundTripNs() const;

private:
    double roundTripNs(int first, int second) const;

    std::vector<int> mCores;
};

#endif
