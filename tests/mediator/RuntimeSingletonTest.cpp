/*
 * Checks that getUniqueInstance() gives concurrent and later callers one and the same runtime, and
 * that its accessors return null as long as nothing has run it.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "CTargetAgentRuntime.h"

using TargetAgent::Mediator::CTargetAgentRuntime;

namespace {

TEST(RuntimeSingleton, ConcurrentCallersGetTheSameInstance) {
    // Sized up front so that each thread writes only its own element; no lock is needed, and the
    // joins come before the first read.
    std::vector<CTargetAgentRuntime*> seen(16, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = CTargetAgentRuntime::getUniqueInstance(); });
    for (std::thread& thread : threads) thread.join();
    ASSERT_NE(seen.front(), nullptr);
    for (CTargetAgentRuntime* instance : seen) EXPECT_EQ(instance, seen.front());
    EXPECT_EQ(CTargetAgentRuntime::getUniqueInstance(), seen.front());
}

// Components that ask before the runtime has built anything get null, never garbage.
TEST(RuntimeSingleton, AccessorsAnswerNullBeforeRun) {
    // The instance is shared by the whole process, so these checks hold only if no earlier test
    // has run it.
    CTargetAgentRuntime* runtime = CTargetAgentRuntime::getUniqueInstance();
    EXPECT_EQ(runtime->getConfigProvider(), nullptr);
    EXPECT_EQ(runtime->getPluginManager(), nullptr);
    EXPECT_EQ(runtime->getComController(), nullptr);
    EXPECT_EQ(runtime->getMessageRecorder(), nullptr);
    EXPECT_EQ(runtime->getLogger(), nullptr);
    EXPECT_TRUE(runtime->mTimestampProvider.isNull());
}

}  // namespace
