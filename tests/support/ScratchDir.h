#ifndef TARGET_AGENT_TESTS_SCRATCH_DIR_H
#define TARGET_AGENT_TESTS_SCRATCH_DIR_H

#include <string>

namespace TargetAgent {
namespace Testing {

// A new, empty directory under the system's temporary directory for the life of the object,
// removed with everything in it afterwards. With the environment variable TA_KEEP_TEST_DIRS set
// it is kept, to look at after a failure.
class ScratchDir {
public:
    // The directory's name starts with `prefix`.
    explicit ScratchDir(const std::string& prefix = "ta-test");
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return mPath; }
    // The path of `relative` inside the directory.
    std::string operator/(const std::string& relative) const;

private:
    std::string mPath;
};

}  // namespace Testing
}  // namespace TargetAgent

#endif
