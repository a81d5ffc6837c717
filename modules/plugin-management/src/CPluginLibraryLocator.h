#ifndef TARGET_AGENT_PLUGIN_MANAGEMENT_C_PLUGIN_LIBRARY_LOCATOR_H
#define TARGET_AGENT_PLUGIN_MANAGEMENT_C_PLUGIN_LIBRARY_LOCATOR_H

#include <string>
#include <vector>

namespace TargetAgent {
namespace PluginManagement {

// Where a configured plugin library is looked for: a bare file name is tried with the system's
// own search first and then in the agent's installed plugin folder.
class CPluginLibraryLocator {
public:
    explicit CPluginLibraryLocator(std::string pluginDir = installedPluginDir());

    // The names to load, in order; a name with a '/' is only tried as it is.
    std::vector<std::string> candidates(const std::string& configured) const;

    // `<prefix>/lib/target-agent/plugins` of the installation the agent was built for.
    static std::string installedPluginDir();

private:
    std::string mInstalledPluginDir;
};

}  // namespace PluginManagement
}  // namespace TargetAgent

#endif
