#ifndef TARGET_AGENT_TESTS_INTEGRATION_PLUGINS_PLUGIN_TEST_SUPPORT_H
#define TARGET_AGENT_TESTS_INTEGRATION_PLUGINS_PLUGIN_TEST_SUPPORT_H

#include <string>
#include <vector>

#include "AgentProcess.h"
#include "HostClient.h"
#include "WaitUntil.h"

namespace TargetAgent {
namespace Testing {

std::string testPlugin(const std::string& name);    // lib<name>.so of the test tree
std::string samplePlugin(const std::string& name);  // lib<name>.so of the sample plugins

// The lines of a file, without line ends (empty when it does not exist).
std::vector<std::string> fileLines(const std::string& path);
bool waitForLine(const std::string& path, const std::string& line, int timeoutMs = kEventTimeoutMs);
size_t countLines(const std::string& path, const std::string& prefix);

// The next frame that is not a calibration message (type 99).
bool readPluginFrame(HostClient& host, Frame& frame, int timeoutMs = kEventTimeoutMs);
// Plugin frames until none arrives for quietMs.
std::vector<Frame> drainPluginFrames(HostClient& host, int quietMs = 300);

// Whether the agent process has a file mapped whose path ends in /<fileName>.
bool isMapped(pid_t pid, const std::string& fileName);

}  // namespace Testing
}  // namespace TargetAgent

#endif
