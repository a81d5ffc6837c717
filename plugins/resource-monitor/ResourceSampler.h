#ifndef TARGET_AGENT_PLUGINS_RESOURCE_SAMPLER_H
#define TARGET_AGENT_PLUGINS_RESOURCE_SAMPLER_H

#include <string>

namespace TargetAgent {
namespace Plugins {

// Cumulative CPU time of all cores, in clock ticks, from the first line of /proc/stat.
struct CpuTimes {
    unsigned long long busy = 0;
    unsigned long long total = 0;
};

// From /proc/meminfo, in kB.
struct MemoryInfo {
    unsigned long long totalKb = 0;
    unsigned long long availableKb = 0;
};

// Takes samples of CPU load and memory from /proc and formats them as the plugin's payload.
class ResourceSampler {
public:
    // The first sample's CPU load covers the time since construction.
    ResourceSampler();

    // One payload for the time since the previous sample; false when /proc could not be read.
    bool sample(std::string& payload);

    static bool parseCpuTimes(const std::string& procStat, CpuTimes& times);
    static bool parseMemoryInfo(const std::string& procMeminfo, MemoryInfo& memory);
    // Load between two readings in tenths of a percent, 0 to 1000 (0 when no time passed).
    static unsigned cpuLoadPermille(const CpuTimes& before, const CpuTimes& after);
    // "cpu=<percent with one decimal> mem_total_kb=<n> mem_available_kb=<n>"
    static std::string formatPayload(unsigned cpuPermille, const MemoryInfo& memory);

private:
    CpuTimes mPrevious;
};

}  // namespace Plugins
}  // namespace TargetAgent

#endif
