/*
 * Reads a process's memory, thread and descriptor figures from /proc. A figure whose source cannot
 * be opened stays at -1, so sampling a process that has gone still returns a result, which valid()
 * then rejects.
 */
#include "ProcStats.h"

#include <dirent.h>

#include <fstream>
#include <string>

namespace TargetAgent {
namespace Soak {

ProcStats ProcStats::sample(pid_t pid) {
    ProcStats stats;
    const std::string base = "/proc/" + std::to_string(pid);
    std::ifstream status(base + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmRSS:") == 0) stats.residentKiB = std::stol(line.substr(6));
        if (line.compare(0, 8, "Threads:") == 0) stats.threads = std::stoi(line.substr(8));
    }
    if (DIR* fds = ::opendir((base + "/fd").c_str())) {
        int count = 0;
        // Skips "." and ".."; the descriptors themselves are listed by number.
        while (const dirent* entry = ::readdir(fds))
            if (entry->d_name[0] != '.') ++count;
        ::closedir(fds);
        stats.openFds = count;
    }
    return stats;
}

}  // namespace Soak
}  // namespace TargetAgent
