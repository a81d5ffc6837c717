#ifndef TARGET_AGENT_HOST_TOOL_C_STOP_SIGNAL_H
#define TARGET_AGENT_HOST_TOOL_C_STOP_SIGNAL_H

namespace TargetAgent {
namespace HostTool {

// Ctrl-C and SIGTERM ask a running command to finish (and print its summary) instead of
// killing the process.
class CStopSignal {
public:
    static void install();
    static bool requested();
    static void clear();
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
