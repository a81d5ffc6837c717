#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "CBriefLock.h"

namespace {

using TargetAgent::PluginInterface::CBriefLock;

// More threads than cores, each adding to a plain counter under the lock: a lock that lets two
// holders in at once loses increments.
template <typename Mutex>
long countUnderContention(int threads, int increments) {
    Mutex mutex;
    long counter = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < increments; ++i) {
                const CBriefLock<Mutex> lock(mutex);
                const long seen = counter;
                if (i % 64 == 0) std::this_thread::yield();  // a holder that loses its core
                counter = seen + 1;
            }
        });
    for (std::thread& worker : workers) worker.join();
    return counter;
}

TEST(BriefLock, LetsOneHolderInAtATime) {
    const int threads = static_cast<int>(std::thread::hardware_concurrency()) * 2 + 2;
    const int increments = 20000;
    EXPECT_EQ(countUnderContention<std::mutex>(threads, increments), long{threads} * increments);
    EXPECT_EQ(countUnderContention<Poco::Mutex>(threads, increments), long{threads} * increments);
}

// Plugins may send from their own connection callbacks, which run under the proxy's lock.
TEST(BriefLock, TheOwnerOfARecursiveMutexTakesItAgain) {
    Poco::Mutex mutex;
    const CBriefLock<Poco::Mutex> outer(mutex);
    { const CBriefLock<Poco::Mutex> inner(mutex); }
    bool otherGotIt = true;
    std::thread other([&] { otherGotIt = mutex.tryLock(); });
    other.join();
    EXPECT_FALSE(otherGotIt) << "the inner unlock released the outer hold";
}

// A lock taken the brief way can be handed to a std::unique_lock, as the send queue does.
TEST(BriefLock, AdoptedByAUniqueLock) {
    std::mutex mutex;
    {
        CBriefLock<std::mutex>::lock(mutex);
        std::unique_lock<std::mutex> lock(mutex, std::adopt_lock);
        EXPECT_TRUE(lock.owns_lock());
    }
    EXPECT_TRUE(mutex.try_lock());
    mutex.unlock();
}

}  // namespace
