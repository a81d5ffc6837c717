#ifndef TARGET_AGENT_HOST_TOOL_C_TOOL_ERROR_H
#define TARGET_AGENT_HOST_TOOL_C_TOOL_ERROR_H

#include <stdexcept>
#include <string>

#include "ExitCode.h"

namespace TargetAgent {
namespace HostTool {

// A failure the tool reports as one line on stderr, ending the command with its exit code.
class CToolError : public std::runtime_error {
public:
    CToolError(ExitCode code, const std::string& message);

    ExitCode code() const { return mCode; }

    static CToolError usage(const std::string& message);
    static CToolError data(const std::string& message);
    static CToolError connection(const std::string& message);

private:
    ExitCode mCode;
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
