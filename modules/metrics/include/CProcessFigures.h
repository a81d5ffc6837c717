#ifndef TARGET_AGENT_METRICS_C_PROCESS_FIGURES_H
#define TARGET_AGENT_METRICS_C_PROCESS_FIGURES_H

#include <cstdint>
#include <string>

namespace TargetAgent {
namespace Metrics {

// The process figures every exporter gives under the standard names: memory, CPU time and the
// start time.
struct CProcessFigures {
    uint64_t residentBytes = 0;
    double cpuSeconds = 0;        // user and system time of all threads
    double startTimeSeconds = 0;  // since 1970; 0 when not known

    // This process now.
    static CProcessFigures current();
    // The start time from the texts of /proc/self/stat (its 22nd field, clock ticks since
    // boot) and /proc/stat (its btime line, boot time since 1970); 0 when either is unreadable.
    static double startTimeOf(const std::string& processStat, const std::string& systemStat,
                              long ticksPerSecond);
};

}  // namespace Metrics
}  // namespace TargetAgent

#endif
