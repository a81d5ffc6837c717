#ifndef TARGET_AGENT_PLUGIN_INTERFACE_DELIVERY_COUNTERS_H
#define TARGET_AGENT_PLUGIN_INTERFACE_DELIVERY_COUNTERS_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "CSenderSlots.h"

namespace TargetAgent {
namespace PluginInterface {

// The counts behind DeliveryProgress, kept by the host connection's threads. Hand-overs are
// counted per sender slot (CSenderSlots), so that threads sending at once write no shared
// cache line for them; `finished` is the sender's.
class DeliveryCounters {
public:
    // Counts one hand-over by the calling thread; before the record can be finished.
    void countHandedOver() {
        CSenderSlot* slot = CSenderSlots::mine();
        if (slot == nullptr) {
            mOthers.value.fetch_add(1, std::memory_order_release);
            return;
        }
        std::atomic<uint64_t>& count = mBySlot[CSenderSlots::indexOf(*slot)].value;
        count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    uint64_t handedOver() const {
        uint64_t sum = mOthers.value.load(std::memory_order_acquire);
        const size_t used = CSenderSlots::used();
        for (size_t index = 0; index < used; ++index)
            sum += mBySlot[index].value.load(std::memory_order_acquire);
        return sum;
    }
    // For a new connection, while no hand-over is under way.
    void reset() {
        for (Count& count : mBySlot) count.value.store(0, std::memory_order_relaxed);
        mOthers.value.store(0, std::memory_order_relaxed);
        finished.store(0, std::memory_order_release);
    }

    std::atomic<uint64_t> finished{0};

private:
    struct alignas(64) Count {
        std::atomic<uint64_t> value{0};
    };
    Count mBySlot[CSenderSlots::kSlots];
    Count mOthers;  // threads without a slot
};

}  // namespace PluginInterface
}  // namespace TargetAgent

#endif
