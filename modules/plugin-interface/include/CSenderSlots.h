#ifndef TARGET_AGENT_PLUGIN_INTERFACE_C_SENDER_SLOTS_H
#define TARGET_AGENT_PLUGIN_INTERFACE_C_SENDER_SLOTS_H

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace TargetAgent {
namespace PluginInterface {

// Agent-internal: one slot per thread that sends records to the host, in a cache line of its
// own, so that sends need no lock and write no line another thread writes. A thread is
// `inside` while it sends: from before it looks at the way to the host (the plugin proxy's
// live flag) until its frame is in the log, so that whoever changes the way waits for the
// sends under way (waitUntilOutside()), and the sender knows which threads may still append a
// frame and with what order key at least (lastKey: each thread's keys only rise).
struct alignas(128) CSenderSlot {
    std::atomic<uint32_t> inside{0};   // nesting depth, written by the owner only
    std::atomic<uint64_t> lastKey{0};  // the order key of the owner's last frame
    bool taken = false;
};

class CSenderSlots {
public:
    static constexpr size_t kSlots = 256;

    // The calling thread's slot; null when all are taken (the thread then sends the slow way,
    // under the plugin lock).
    static CSenderSlot* mine();

    // Enters (or enters again) the caller's slot. The full fence orders the entry before what
    // follows: a changer of the way that finds the slot empty sees the way changed by this
    // thread too late for it, and the clock read behind it is later than any the sender read
    // before it found the slot empty.
    static void enter(CSenderSlot& slot) {
        const uint32_t depth = slot.inside.load(std::memory_order_relaxed);
        // Entered again: the first entry's fence serves.
        if (depth != 0) return slot.inside.store(depth + 1, std::memory_order_relaxed);
        // An exchange is the full fence, and on x86 a cheaper one than a fence instruction.
        slot.inside.exchange(1, std::memory_order_seq_cst);
    }
    static void leave(CSenderSlot& slot) {
        slot.inside.store(slot.inside.load(std::memory_order_relaxed) - 1,
                          std::memory_order_release);
    }

    // Inside `slot` for the lifetime of the scope, however it ends.
    class Inside {
    public:
        explicit Inside(CSenderSlot& slot) : mSlot(slot) { enter(slot); }
        ~Inside() { leave(mSlot); }
        Inside(const Inside&) = delete;
        Inside& operator=(const Inside&) = delete;

    private:
        CSenderSlot& mSlot;
    };

    // Slots handed out so far (a prefix of the table).
    static size_t used();
    static CSenderSlot& at(size_t index);
    // The place of `slot` in the table: an index for what is kept per slot.
    static size_t indexOf(const CSenderSlot& slot) { return static_cast<size_t>(&slot - &at(0)); }

    // Blocks until no thread but the caller is inside; the caller has changed the way to the
    // host (with a sequentially consistent store) before. Spins briefly, then yields, then
    // sleeps in short steps: a thread inside may need this core to get out.
    static void waitUntilOutside();

    // The monotonic clock in nanoseconds: the order key of a frame.
    static uint64_t monotonicNanoseconds();
};

}  // namespace PluginInterface
}  // namespace TargetAgent

#endif
