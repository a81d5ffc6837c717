#ifndef TARGET_AGENT_METRICS_C_METRIC_COUNTER_H
#define TARGET_AGENT_METRICS_C_METRIC_COUNTER_H

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace TargetAgent {
namespace Metrics {

// Counters of different events are bumped by different threads (plugin threads, the sender,
// the event loop); each takes a cache line of its own so that they do not slow one another.
constexpr size_t kCacheLineSize = 64;

// A count that only grows. Relaxed: readers want a recent figure, not an ordering.
class alignas(kCacheLineSize) CMetricCounter {
public:
    void add(uint64_t count = 1) { mValue.fetch_add(count, std::memory_order_relaxed); }
    uint64_t value() const { return mValue.load(std::memory_order_relaxed); }

private:
    std::atomic<uint64_t> mValue{0};
};

}  // namespace Metrics
}  // namespace TargetAgent

#endif
