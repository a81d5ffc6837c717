#include "CPluginLibraryLocator.h"

#include <utility>

namespace TargetAgent {
namespace PluginManagement {

CPluginLibraryLocator::CPluginLibraryLocator(std::string pluginDir)
    : mInstalledPluginDir(std::move(pluginDir)) {}

std::vector<std::string> CPluginLibraryLocator::candidates(const std::string& configured) const {
    std::vector<std::string> names{configured};
    const bool bareName = !configured.empty() && configured.find('/') == std::string::npos;
    if (bareName && !mInstalledPluginDir.empty())
        names.push_back(mInstalledPluginDir + "/" + configured);
    return names;
}

std::string CPluginLibraryLocator::installedPluginDir() { return TA_INSTALLED_PLUGIN_DIR; }

}  // namespace PluginManagement
}  // namespace TargetAgent
