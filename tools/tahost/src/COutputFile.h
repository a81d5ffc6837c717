#ifndef TARGET_AGENT_HOST_TOOL_C_OUTPUT_FILE_H
#define TARGET_AGENT_HOST_TOOL_C_OUTPUT_FILE_H

#include <string>

namespace TargetAgent {
namespace HostTool {

// Files the tool writes: an existing one is kept unless the user says --force.
class COutputFile {
public:
    // Throws a usage error when `path` exists and `force` is not given.
    static void checkFree(const std::string& path, bool force);
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
