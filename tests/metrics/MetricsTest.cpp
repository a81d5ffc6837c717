#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "CAgentMetrics.h"
#include "CMetricsExposition.h"
#include "CProcessMemory.h"

using namespace TargetAgent::Metrics;

namespace {

// Plugin threads and the sender bump the same counters at once: nothing may be lost.
TEST(Metrics, CountersAddUpAcrossThreads) {
    CAgentMetrics figures;
    const int kThreads = 4, kAdds = 100000;
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread)
        threads.emplace_back([&figures, thread] {
            for (int i = 0; i < kAdds; ++i) {
                figures.framesSent.add();
                figures.pluginMessages.add(thread);
                figures.sendQueueBytes.add(3);
                figures.sendQueueBytes.sub(3);
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(figures.framesSent.value(), static_cast<uint64_t>(kThreads * kAdds));
    for (int thread = 0; thread < kThreads; ++thread)
        EXPECT_EQ(figures.pluginMessages.value(thread), static_cast<uint64_t>(kAdds));
    EXPECT_EQ(figures.sendQueueBytes.value(), 0);
}

TEST(Metrics, HotCountersTakeCacheLinesOfTheirOwn) {
    CAgentMetrics figures;
    const auto* frames = reinterpret_cast<const char*>(&figures.framesSent);
    const auto* bytes = reinterpret_cast<const char*>(&figures.bytesSent);
    EXPECT_GE(static_cast<size_t>(bytes - frames), kCacheLineSize);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(frames) % kCacheLineSize, 0u);
    const auto* typeSeven =
        reinterpret_cast<const char*>(&figures.pluginMessages) + 7 * sizeof(CMetricCounter);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(typeSeven) % kCacheLineSize, 0u);
    // Producers add to the send queue's figure and the sender takes from it: two lines.
    EXPECT_GE(sizeof(CMetricBalance), 2 * kCacheLineSize);
}

// Every wire type has a slot of its own; numbers outside the schema share "other".
TEST(Metrics, MessageTypesFindTheirSlots) {
    CMessageTypeCounters counters;
    const struct {
        int type;
        const char* label;
    } cases[] = {{0, "0"},      {7, "7"},      {20, "20"},    {99, "99"},
                 {21, "other"}, {-1, "other"}, {98, "other"}, {100, "other"}};
    for (const auto& entry : cases) counters.add(entry.type);
    for (const auto& entry : cases) {
        size_t slot = 0;
        while (CMessageTypeCounters::slotLabel(slot) != entry.label) ++slot;
        EXPECT_EQ(counters.slotValue(slot), std::string(entry.label) == "other" ? 4u : 1u)
            << entry.type;
    }
    EXPECT_EQ(CMessageTypeCounters::slotLabel(CMessageTypeCounters::kSlots - 1), "other");
}

TEST(Metrics, ExpositionHasHelpAndTypeBeforeEachFamilysSamples) {
    CAgentMetrics figures;
    figures.framesSent.add(42);
    figures.pluginMessages.add(2, 5);
    figures.droppedQueueClosed.add(3);
    figures.hostConnected.set(1);
    const std::string text = CMetricsExposition::render(figures, 8192);
    EXPECT_NE(text.find("# HELP ta_frames_sent_total Frames written to the host.\n"
                        "# TYPE ta_frames_sent_total counter\n"
                        "ta_frames_sent_total 42\n"),
              std::string::npos);
    EXPECT_NE(text.find("ta_plugin_messages_total{type=\"2\"} 5\n"), std::string::npos);
    EXPECT_NE(text.find("ta_messages_dropped_total{reason=\"queue_closed\"} 3\n"),
              std::string::npos);
    EXPECT_NE(text.find("# TYPE ta_host_connected gauge\nta_host_connected 1\n"),
              std::string::npos);
    EXPECT_NE(text.find("process_resident_memory_bytes 8192\n"), std::string::npos);
    // Every sample's family was announced by a TYPE line before it.
    std::string family;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "the text ends with a line end";
        const std::string line = text.substr(at, end - at);
        if (line.rfind("# TYPE ", 0) == 0) {
            family = line.substr(7, line.find(' ', 7) - 7);
        } else if (line.rfind("# HELP ", 0) != 0) {
            EXPECT_EQ(line.rfind(family, 0), 0u) << line;
            const char next = line[family.size()];
            EXPECT_TRUE(next == ' ' || next == '{') << line;
        }
        at = end + 1;
    }
}

TEST(Metrics, ResidentMemoryIsTheSecondFieldOfStatmInPages) {
    EXPECT_EQ(CProcessMemory::residentBytesOf("2000 300 100 1 0 500 0\n", 4096), 300u * 4096);
    EXPECT_EQ(CProcessMemory::residentBytesOf("", 4096), 0u);
    EXPECT_EQ(CProcessMemory::residentBytesOf("garbage", 4096), 0u);
    EXPECT_GT(CProcessMemory::residentBytes(), 0u);
}

}  // namespace
