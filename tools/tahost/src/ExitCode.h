#ifndef TARGET_AGENT_HOST_TOOL_EXIT_CODE_H
#define TARGET_AGENT_HOST_TOOL_EXIT_CODE_H

namespace TargetAgent {
namespace HostTool {

// Exit codes that scripts can rely on.
enum ExitCode {
    EXIT_OK = 0,
    EXIT_USAGE = 1,       // bad command line
    EXIT_DATA = 2,        // unreadable or damaged input, bad values
    EXIT_CONNECTION = 3,  // the agent is not reachable or went away
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
