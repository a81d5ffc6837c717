#ifndef TARGET_AGENT_METRICS_C_MESSAGE_TYPE_COUNTERS_H
#define TARGET_AGENT_METRICS_C_MESSAGE_TYPE_COUNTERS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "CMetricCounter.h"

namespace TargetAgent {
namespace Metrics {

// One counter per message type: the types 0 to 20 and 99 of the wire schema each have their
// own, any other number shares the slot "other". Plugins of different types send from
// different threads, so each slot is a cache line of its own.
class CMessageTypeCounters {
public:
    static constexpr int kHighestNumberedType = 20;
    static constexpr int kCalibrationType = 99;
    // 0..20, 99 and "other".
    static constexpr size_t kSlots = kHighestNumberedType + 3;

    void add(int type, uint64_t count = 1) { mCounters[slotOf(type)].add(count); }
    uint64_t value(int type) const { return mCounters[slotOf(type)].value(); }

    // The label of slot `slot`: the type's number, or "other".
    static std::string slotLabel(size_t slot);
    uint64_t slotValue(size_t slot) const { return mCounters[slot].value(); }

private:
    static size_t slotOf(int type) {
        if (type >= 0 && type <= kHighestNumberedType) return static_cast<size_t>(type);
        return type == kCalibrationType ? kSlots - 2 : kSlots - 1;
    }

    std::array<CMetricCounter, kSlots> mCounters;
};

}  // namespace Metrics
}  // namespace TargetAgent

#endif
