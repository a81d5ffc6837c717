/*
 * Scans a process's status file in Linux procfs for one key and returns the number after it.
 */
#include "ProcessStatus.h"

#include <fstream>

namespace TargetAgent {
namespace Testing {

uint64_t processStatusKiB(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    while (status >> word) {
        if (word == key + ":") {
            uint64_t kib = 0;
            status >> kib;
            return kib;
        }
        // Drops the rest of the line, so values are not compared.
        status.ignore(1 << 16, '\n');
    }
    return 0;
}

}  // namespace Testing
}  // namespace TargetAgent
