#ifndef TARGET_AGENT_METRICS_C_METRIC_GAUGE_H
#define TARGET_AGENT_METRICS_C_METRIC_GAUGE_H

#include <atomic>
#include <cstdint>

#include "CMetricCounter.h"

namespace TargetAgent {
namespace Metrics {

// A figure that goes up and down (bytes waiting, clients connected), on a cache line of its own.
class alignas(kCacheLineSize) CMetricGauge {
public:
    void set(int64_t value) { mValue.store(value, std::memory_order_relaxed); }
    void add(int64_t delta) { mValue.fetch_add(delta, std::memory_order_relaxed); }
    void sub(int64_t delta) { mValue.fetch_sub(delta, std::memory_order_relaxed); }
    int64_t value() const { return mValue.load(std::memory_order_relaxed); }

private:
    std::atomic<int64_t> mValue{0};
};

}  // namespace Metrics
}  // namespace TargetAgent

#endif
