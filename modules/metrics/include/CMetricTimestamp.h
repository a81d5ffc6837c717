#ifndef TARGET_AGENT_METRICS_C_METRIC_TIMESTAMP_H
#define TARGET_AGENT_METRICS_C_METRIC_TIMESTAMP_H

#include <time.h>

#include <atomic>
#include <cstdint>

#include "CMetricCounter.h"

namespace TargetAgent {
namespace Metrics {

// When something last happened (the host last took data), on the monotonic clock, so that the
// age it gives does not jump with the wall clock.
class alignas(kCacheLineSize) CMetricTimestamp {
public:
    void stamp() { mNanoseconds.store(now(), std::memory_order_relaxed); }
    bool stamped() const { return mNanoseconds.load(std::memory_order_relaxed) != 0; }
    // Seconds since the last stamp; 0 before the first.
    double age() const {
        const uint64_t then = mNanoseconds.load(std::memory_order_relaxed);
        return then == 0 ? 0 : static_cast<double>(now() - then) / 1e9;
    }

private:
    static uint64_t now() {
        timespec time{};
        ::clock_gettime(CLOCK_MONOTONIC, &time);
        return static_cast<uint64_t>(time.tv_sec) * 1000000000u +
               static_cast<uint64_t>(time.tv_nsec);
    }

    std::atomic<uint64_t> mNanoseconds{0};
};

}  // namespace Metrics
}  // namespace TargetAgent

#endif
