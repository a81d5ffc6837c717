#ifndef TARGET_AGENT_BENCH_SOAK_PROC_STATS_H
#define TARGET_AGENT_BENCH_SOAK_PROC_STATS_H

#include <sys/types.h>

namespace TargetAgent {
namespace Soak {

// Resources of a running process as the kernel reports them in /proc/<pid>.
struct ProcStats {
    long residentKiB = -1;  // VmRSS of /proc/<pid>/status
    int threads = -1;       // Threads of /proc/<pid>/status
    int openFds = -1;       // entries of /proc/<pid>/fd

    bool valid() const { return residentKiB >= 0 && openFds >= 0; }
    static ProcStats sample(pid_t pid);
};

}  // namespace Soak
}  // namespace TargetAgent

#endif
