#ifndef TARGET_AGENT_TESTS_FAULTS_TMPFS_MOUNT_H
#define TARGET_AGENT_TESTS_FAULTS_TMPFS_MOUNT_H

#include <string>

namespace TargetAgent {
namespace Testing {

// A small tmpfs mounted on a directory for the life of the object: a disk that fills up.
// Mounting needs the right to mount (root in a container that allows it).
class TmpfsMount {
public:
    // Creates `dir` if needed and mounts a tmpfs of `size` (mount's size option, e.g. "1m").
    TmpfsMount(const std::string& dir, const std::string& size);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool mounted() const { return mMounted; }
    // Remounts read-only (nothing can be created or opened for writing) or writable again;
    // false when the kernel refused.
    bool setReadOnly(bool readOnly);
    // Why mounting failed (strerror text), empty when mounted.
    const std::string& error() const { return mError; }
    const std::string& dir() const { return mDir; }

private:
    std::string mDir;
    bool mMounted = false;
    std::string mError;
};

}  // namespace Testing
}  // namespace TargetAgent

#endif
