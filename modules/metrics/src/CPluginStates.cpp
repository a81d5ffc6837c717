#include "CPluginStates.h"

namespace TargetAgent {
namespace Metrics {

void CPluginStates::record(const std::string& plugin, bool loaded) {
    std::lock_guard<std::mutex> lock(mMutex);
    mStates.emplace_back(plugin, loaded);
}

CPluginStates::States CPluginStates::states() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mStates;
}

CPluginStates& pluginStates() {
    // Never destroyed: a scrape may come while the process ends.
    static CPluginStates* states = new CPluginStates();
    return *states;
}

}  // namespace Metrics
}  // namespace TargetAgent
