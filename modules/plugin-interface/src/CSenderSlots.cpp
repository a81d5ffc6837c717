/*
 * Hands each sending thread a slot from a fixed table and lets a changer of the way wait until the
 * other threads have left theirs. A mutex guards handing out and giving back, while readers walk
 * the used prefix without it.
 */
#include "CSenderSlots.h"

#include <sched.h>
#include <time.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "CSpinPause.h"

namespace TargetAgent {
namespace PluginInterface {

namespace {

CSenderSlot gSlots[CSenderSlots::kSlots];
std::atomic<size_t> gUsed{0};
std::mutex gHandOutMutex;

// A thread's slot stays its own while the thread lives, and is handed out again after.
struct SlotOwner {
    CSenderSlot* slot = nullptr;
    bool tried = false;
    ~SlotOwner() {
        if (slot == nullptr) return;
        std::lock_guard<std::mutex> lock(gHandOutMutex);
        slot->taken = false;
    }
};
thread_local SlotOwner tOwner;

// Freed slots are reused before the prefix grows: with three used and slot 1 free, slot 1 is
// returned and the count stays 3.
CSenderSlot* handOut() {
    std::lock_guard<std::mutex> lock(gHandOutMutex);
    const size_t used = gUsed.load(std::memory_order_relaxed);
    for (size_t index = 0; index < used; ++index) {
        if (gSlots[index].taken) continue;
        gSlots[index].taken = true;
        return &gSlots[index];
    }
    if (used == CSenderSlots::kSlots) return nullptr;
    gSlots[used].taken = true;
    gUsed.store(used + 1, std::memory_order_release);
    return &gSlots[used];
}

}  // namespace

constexpr size_t CSenderSlots::kSlots;

CSenderSlot* CSenderSlots::mine() {
    if (tOwner.slot == nullptr && !tOwner.tried) {
        // Remembered even on failure, so a thread that found the table full stays without a slot
        // and does not lock again on each call.
        tOwner.tried = true;
        tOwner.slot = handOut();
    }
    return tOwner.slot;
}

size_t CSenderSlots::used() { return gUsed.load(std::memory_order_acquire); }

CSenderSlot& CSenderSlots::at(size_t index) { return gSlots[index]; }

void CSenderSlots::waitUntilOutside() {
    // Pairs with the exchange in enter(): either the sender's entry is seen here, or that sender
    // sees the changed way.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const CSenderSlot* own = tOwner.slot;
    const size_t used = CSenderSlots::used();
    for (size_t index = 0; index < used; ++index) {
        const CSenderSlot& slot = gSlots[index];
        // A caller that is itself inside would otherwise wait for itself forever.
        if (&slot == own) continue;
        // The count restarts for each slot: rounds 0 to 63 spin, 64 to 79 yield, later ones sleep.
        for (int round = 0; slot.inside.load(std::memory_order_acquire) != 0; ++round) {
            if (round < 64)
                spinPause();
            else if (round < 80)
                sched_yield();
            else
                std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
}

uint64_t CSenderSlots::monotonicNanoseconds() {
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace PluginInterface
}  // namespace TargetAgent
