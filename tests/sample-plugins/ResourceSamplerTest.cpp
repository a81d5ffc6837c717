/*
 * Checks how text in the format of /proc/stat and /proc/meminfo becomes the sampler's payload
 * line. The static parsers fill an output structure and return whether the text was usable; two
 * CPU snapshots then give a load in permille, which formatPayload() prints as a percentage with
 * one decimal. The last test also samples the live /proc, so it needs a Linux machine.
 */
#include <gtest/gtest.h>

#include <string>

#include "ResourceSampler.h"

using TargetAgent::Plugins::CpuTimes;
using TargetAgent::Plugins::MemoryInfo;
using TargetAgent::Plugins::ResourceSampler;

namespace {

TEST(plugins_ResourceSampler, ComputesTheLoadFromProcStat) {
    CpuTimes before, after;
    ASSERT_TRUE(
        ResourceSampler::parseCpuTimes("cpu  100 0 100 700 100 0 0 0 0 0\ncpu0 1 2 3 4\n", before));
    EXPECT_EQ(before.total, 1000u);
    EXPECT_EQ(before.busy, 200u);  // idle and iowait are not busy
    ASSERT_TRUE(ResourceSampler::parseCpuTimes("cpu  175 0 125 900 100 0 0 0 0 0\n", after));
    // The total grows from 1000 to 1300 and busy from 200 to 300, so 100 * 1000 / 300 gives 333.
    EXPECT_EQ(ResourceSampler::cpuLoadPermille(before, after), 333u);  // 100 of 300 ticks
    EXPECT_EQ(ResourceSampler::cpuLoadPermille(after, after), 0u);     // no time passed
    EXPECT_EQ(ResourceSampler::cpuLoadPermille(after, before), 0u);    // counters went back

    CpuTimes old;  // a kernel that reports only four fields
    EXPECT_TRUE(ResourceSampler::parseCpuTimes("cpu 1 2 3 4\n", old));
    EXPECT_EQ(old.total, 10u);
    EXPECT_FALSE(ResourceSampler::parseCpuTimes("intr 1 2 3\n", old));
    EXPECT_FALSE(ResourceSampler::parseCpuTimes("cpu 1 2\n", old));
}

TEST(plugins_ResourceSampler, ReadsMemoryWithAndWithoutMemAvailable) {
    MemoryInfo memory;
    ASSERT_TRUE(ResourceSampler::parseMemoryInfo(
        "MemTotal:       16303412 kB\nMemFree:          500000 kB\nMemAvailable:    9876543 kB\n",
        memory));
    EXPECT_EQ(memory.totalKb, 16303412u);
    EXPECT_EQ(memory.availableKb, 9876543u);

    ASSERT_TRUE(ResourceSampler::parseMemoryInfo(
        "MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 20 kB\nCached: 300 kB\nSwapCached: 7 kB\n",
        memory));
    // Without MemAvailable the estimate is 100 + 20 + 300; SwapCached must not be taken for
    // Cached.
    EXPECT_EQ(memory.availableKb, 420u);
    EXPECT_FALSE(ResourceSampler::parseMemoryInfo("MemFree: 100 kB\n", memory));
}

TEST(plugins_ResourceSampler, FormatsThePayloadExactly) {
    MemoryInfo memory;
    memory.totalKb = 16303412;
    memory.availableKb = 9876543;
    EXPECT_EQ(ResourceSampler::formatPayload(125, memory),
              "cpu=12.5 mem_total_kb=16303412 mem_available_kb=9876543");
    // The trailing space in the expected prefix proves that exactly one decimal is printed.
    EXPECT_EQ(ResourceSampler::formatPayload(0, memory).substr(0, 8), "cpu=0.0 ");
    EXPECT_EQ(ResourceSampler::formatPayload(1000, memory).substr(0, 10), "cpu=100.0 ");

    ResourceSampler sampler;  // and the live /proc of this machine parses
    std::string payload;
    EXPECT_TRUE(sampler.sample(payload));
    EXPECT_EQ(payload.compare(0, 4, "cpu="), 0) << payload;
}

}  // namespace
