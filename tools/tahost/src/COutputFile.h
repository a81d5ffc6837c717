#ifndef TARGET_AGENT_HOST_TOOL_C_OUTPUT_FILE_H
#define TARGET_AGENT_HOST_TOOL_C_OUTPUT_FILE_H

#include <fstream>
#include <string>

namespace TargetAgent {
namespace HostTool {

// Files the tool writes: an existing one is kept unless the user says --force, and a failure
// says why, in the system's words.
class COutputFile {
public:
    // Throws a usage error when `path` exists and `force` is not given.
    static void checkFree(const std::string& path, bool force);
    // Opens `path` for writing, emptied; throws a data error with the reason when it cannot.
    static void open(std::ofstream& file, const std::string& path);
    // Closes the file, throwing a data error with the reason when a write or the close failed.
    static void close(std::ofstream& file, const std::string& path);
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
