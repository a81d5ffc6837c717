#ifndef TARGET_AGENT_METRICS_C_PROCESS_MEMORY_H
#define TARGET_AGENT_METRICS_C_PROCESS_MEMORY_H

#include <cstdint>
#include <string>

namespace TargetAgent {
namespace Metrics {

// What the process holds in memory, as the kernel reports it.
class CProcessMemory {
public:
    // Resident set size in bytes, from /proc/self/statm; 0 when it cannot be read.
    static uint64_t residentBytes();
    // The same from the text of a statm file ("size resident shared ..." in pages).
    static uint64_t residentBytesOf(const std::string& statm, uint64_t pageSize);
};

}  // namespace Metrics
}  // namespace TargetAgent

#endif
