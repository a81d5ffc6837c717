#ifndef TARGET_AGENT_TESTS_PROCESS_STATUS_H
#define TARGET_AGENT_TESTS_PROCESS_STATUS_H

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace TargetAgent {
namespace Testing {

// A memory figure of /proc/<pid>/status in KiB, by its key ("VmRSS", "VmHWM"); 0 when the
// process or the key is not there.
uint64_t processStatusKiB(pid_t pid, const std::string& key);

}  // namespace Testing
}  // namespace TargetAgent

#endif
