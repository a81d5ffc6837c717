#ifndef TARGET_AGENT_TESTS_FAULTS_DESCRIPTOR_LIMIT_H
#define TARGET_AGENT_TESTS_FAULTS_DESCRIPTOR_LIMIT_H

#include <sys/resource.h>
#include <sys/types.h>

#include <string>

namespace TargetAgent {
namespace Testing {

// Leaves another process without free file descriptors: its limit is lowered below every
// descriptor number, so that each new one it asks for fails with EMFILE while those it has
// open stay usable. The old limit
// comes back with restore() or the end of the object. Needs the right to change the
// process's limits (same user, or root).
class DescriptorLimit {
public:
    explicit DescriptorLimit(pid_t pid);
    ~DescriptorLimit();
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

    bool exhausted() const { return mExhausted; }
    // Why the limit could not be lowered (strerror text), empty otherwise.
    const std::string& error() const { return mError; }
    bool restore();

private:
    pid_t mPid;
    rlimit mOriginal{};
    bool mExhausted = false;
    std::string mError;
};

}  // namespace Testing
}  // namespace TargetAgent

#endif
