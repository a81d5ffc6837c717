/*
 * Checks the agent's counters, the text they are rendered to, and the readers of the process's own
 * figures. Counters are driven from several threads and also examined by address, because their
 * placement in memory is part of what is promised. A filled CAgentMetrics and a Context then pass
 * through CMetricsExposition::render, and the resulting text is searched for exact lines and
 * walked from top to bottom. The process readers take their input as strings, so fixed samples
 * give exact results, and a last call in each of those tests reads the running process.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "CAgentMetrics.h"
#include "CMetricsExposition.h"
#include "CProcessFigures.h"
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
            // All threads share framesSent and sendQueueBytes, while each uses its own index as
            // the message type. That gives 400000 frames in total and 100000 messages for each of
            // the types 0 to 3. Every add of 3 bytes is matched by a sub of 3, so the balance must
            // end at 0.
            for (int i = 0; i < kAdds; ++i) {
                figures.framesSent.add();
                figures.pluginMessages.add(thread);
                figures.sendQueueBytes.add(3);
                figures.sendQueueBytes.sub(3);
            }
        });
    // The totals are final only after all threads are joined; reading earlier would see a partial
    // count.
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
    // Distance alone is not enough: a counter starting in the middle of a line could still share
    // it with whatever lies before it.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(frames) % kCacheLineSize, 0u);
    // The address is worked out from the layout, taking the counters to lie one after another from
    // the start of the object. A member placed ahead of them in the class would shift this
    // calculation.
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
    // All additions come before the first check because four rows (21, -1, 98 and 100) land in the
    // same slot, which must then read 4, while the others read 1.
    for (const auto& entry : cases) counters.add(entry.type);
    for (const auto& entry : cases) {
        // Finds the slot by its label rather than by its number. The loop has no bound, so a label
        // added to the table must be one that a slot really carries.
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
    CMetricsExposition::Context context;
    context.version = "v1.2";
    context.process.residentBytes = 8192;
    // The fraction .25 has an exact binary form, so the expected text is exact too. It also shows
    // that a number this large is printed in full, without an exponent.
    context.process.startTimeSeconds = 1766000000.25;
    // The second name holds quotes and a backslash, which would end or garble a label value if
    // written raw. In the output each gets a backslash before it.
    context.plugins = {{"echo", true}, {"odd \"name\"\\", false}};
    const std::string text = CMetricsExposition::render(figures, context);
    // Searching for the three lines as one string checks their order and that nothing stands
    // between them.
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
    EXPECT_NE(text.find("process_start_time_seconds 1766000000.25\n"), std::string::npos);
    EXPECT_NE(text.find("ta_build_info{version=\"v1.2\"} 1\n"), std::string::npos);
    EXPECT_NE(text.find("ta_plugin_loaded{plugin=\"echo\"} 1\n"
                        "ta_plugin_loaded{plugin=\"odd \\\"name\\\"\\\\\"} 0\n"),
              std::string::npos);
    // No host has read yet: the family has no sample.
    EXPECT_EQ(text.find("\nta_host_last_read_age_seconds "), std::string::npos);
    // Every sample's family was announced by a TYPE line before it.
    std::string family;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "the text ends with a line end";
        const std::string line = text.substr(at, end - at);
        if (line.rfind("# TYPE ", 0) == 0) {
            // The name starts after the 7 characters of "# TYPE " and runs to the next blank, so
            // "# TYPE ta_frames_sent_total counter" gives ta_frames_sent_total.
            family = line.substr(7, line.find(' ', 7) - 7);
        } else if (line.rfind("# HELP ", 0) != 0) {
            EXPECT_EQ(line.rfind(family, 0), 0u) << line;
            // A matching prefix could still belong to a longer name, so the character after it
            // must end the name. A sample with a suffix such as _sum would therefore fail here.
            const char next = line[family.size()];
            EXPECT_TRUE(next == ' ' || next == '{') << line;
        }
        at = end + 1;
    }
}

// The start time is boot time plus the process's start in clock ticks; a command name with
// blanks and parentheses does not shift the fields.
TEST(Metrics, StartTimeIsBootTimePlusTheStartTicks) {
    // The start ticks are the 250 near the end, field 22 when the bracketed command counts as one.
    // At 100 ticks a second that is 2.5 seconds after the boot time of 1700000000. Splitting at
    // blanks alone would count the command as three fields and pick the wrong number.
    const std::string stat =
        "4242 (a (b) c) S 1 4242 4242 0 -1 4194560 100 0 0 0 5 3 0 0 20 0 1 0 250 1000 10\n";
    EXPECT_DOUBLE_EQ(CProcessFigures::startTimeOf(stat, "cpu 1 2 3\nbtime 1700000000\n", 100),
                     1700000002.5);
    // Without a btime line, or with a stat text that cannot be read, the result is 0 rather than a
    // half-computed time.
    EXPECT_EQ(CProcessFigures::startTimeOf(stat, "cpu 1 2 3\n", 100), 0);
    EXPECT_EQ(CProcessFigures::startTimeOf("garbage", "btime 1700000000\n", 100), 0);
    const CProcessFigures now = CProcessFigures::current();
    EXPECT_GT(now.startTimeSeconds, 1.5e9);
    EXPECT_GT(now.cpuSeconds, 0);
}

TEST(Metrics, ResidentMemoryIsTheSecondFieldOfStatmInPages) {
    // The first field, 2000, is passed over; 300 pages of 4096 bytes make 1228800. Empty or
    // unreadable text gives 0.
    EXPECT_EQ(CProcessMemory::residentBytesOf("2000 300 100 1 0 500 0\n", 4096), 300u * 4096);
    EXPECT_EQ(CProcessMemory::residentBytesOf("", 4096), 0u);
    EXPECT_EQ(CProcessMemory::residentBytesOf("garbage", 4096), 0u);
    EXPECT_GT(CProcessMemory::residentBytes(), 0u);
}

}  // namespace
