#ifndef TARGET_AGENT_PLUGIN_INTERFACE_C_BRIEF_LOCK_H
#define TARGET_AGENT_PLUGIN_INTERFACE_C_BRIEF_LOCK_H

#include <Poco/Mutex.h>
#include <sched.h>

#include <mutex>

#include "CSpinPause.h"

namespace TargetAgent {
namespace PluginInterface {

// A scoped lock for a mutex that is taken for every message and held only for a few hundred
// nanoseconds: it tries for the mutex a bounded number of times before it sleeps for it, since
// sleeping and being woken costs two system calls and a trip through the scheduler, far longer
// than the holder keeps it. Between rounds of tries it yields the processor: with more busy
// threads than cores the holder may be waiting for one, and a waiter that only tries never makes
// the holder's unlock a system call. Works with std::mutex and Poco::Mutex (recursive: the owner
// takes it again at the first try).
template <typename Mutex>
class CBriefLock {
public:
    // About a microsecond of trying per round on today's processors.
    static constexpr int kTries = 64;
    // Rounds after the first, each after a yield.
    static constexpr int kYields = 4;

    explicit CBriefLock(Mutex& mutex) : mMutex(mutex) { lock(mutex); }
    ~CBriefLock() { mMutex.unlock(); }

    CBriefLock(const CBriefLock&) = delete;
    CBriefLock& operator=(const CBriefLock&) = delete;

    // Takes `mutex` the same way, for a caller that hands it to a std::unique_lock (adopt_lock).
    static void lock(Mutex& mutex) {
        for (int round = 0; round <= kYields; ++round) {
            if (round > 0) sched_yield();
            for (int attempt = 0; attempt < kTries; ++attempt) {
                if (tryLock(mutex)) return;
                spinPause();
            }
        }
        mutex.lock();
    }

private:
    // The two mutex types differ only in the name of their try.
    static bool tryLock(std::mutex& mutex) { return mutex.try_lock(); }
    static bool tryLock(Poco::Mutex& mutex) { return mutex.tryLock(); }

    Mutex& mMutex;
};

}  // namespace PluginInterface
}  // namespace TargetAgent

#endif
