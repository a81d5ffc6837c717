#ifndef TARGET_AGENT_METRICS_C_PLUGIN_STATES_H
#define TARGET_AGENT_METRICS_C_PLUGIN_STATES_H

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace TargetAgent {
namespace Metrics {

// Which configured plugins were loaded and which failed, by name, in configuration order.
// Written once at start-up, read by every scrape.
class CPluginStates {
public:
    using States = std::vector<std::pair<std::string, bool>>;

    void record(const std::string& plugin, bool loaded);
    States states() const;

private:
    mutable std::mutex mMutex;
    States mStates;
};

// The process's one record; it lives to the end of the process.
CPluginStates& pluginStates();

}  // namespace Metrics
}  // namespace TargetAgent

#endif
