#include "CPluginLibraryLocator.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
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

std::string CPluginLibraryLocator::installedPluginDir() {
    // The kernel's link names the executable itself, symbolic links already followed.
    char executable[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", executable, sizeof(executable) - 1);
    if (length <= 0) return "";
    return pluginDirBeside(std::string(executable, static_cast<size_t>(length)));
}

std::string CPluginLibraryLocator::pluginDirBeside(const std::string& executable) {
    // TA_PLUGIN_DIR_FROM_BINDIR: the installed layout, the plugin folder as seen from the
    // folder of the installed executables (../lib/target-agent/plugins, or with the
    // multiarch library folder of a /usr installation). Its ".." are taken off the
    // executable's folder, so that the log names a plain path.
    std::string dir = executable.substr(0, executable.rfind('/'));
    std::istringstream layout(TA_PLUGIN_DIR_FROM_BINDIR);
    std::string step;
    while (std::getline(layout, step, '/')) {
        if (step == "..")
            dir.erase(std::min(dir.size(), dir.rfind('/')));
        else if (!step.empty() && step != ".")
            dir += "/" + step;
    }
    return dir;
}

}  // namespace PluginManagement
}  // namespace TargetAgent
