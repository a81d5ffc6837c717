#ifndef TARGET_AGENT_METRICS_C_METRIC_BALANCE_H
#define TARGET_AGENT_METRICS_C_METRIC_BALANCE_H

#include <cstdint>

#include "CMetricCounter.h"

namespace TargetAgent {
namespace Metrics {

// A gauge fed from two sides, such as the bytes in a queue that producers add and a consumer
// takes: each side counts into a cache line of its own, so they never write the same one; the
// value is the difference.
class CMetricBalance {
public:
    void add(uint64_t amount) { mIn.add(amount); }
    void sub(uint64_t amount) { mOut.add(amount); }
    int64_t value() const {
        // Taken first, so that a reader between the two loads sees too much, never below 0.
        const uint64_t out = mOut.value();
        return static_cast<int64_t>(mIn.value() - out);
    }

private:
    CMetricCounter mIn;
    CMetricCounter mOut;
};

}  // namespace Metrics
}  // namespace TargetAgent

#endif
