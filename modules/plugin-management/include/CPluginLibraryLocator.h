#ifndef TARGET_AGENT_PLUGIN_MANAGEMENT_C_PLUGIN_LIBRARY_LOCATOR_H
#define TARGET_AGENT_PLUGIN_MANAGEMENT_C_PLUGIN_LIBRARY_LOCATOR_H

#include <string>
#include <vector>

namespace TargetAgent {
namespace PluginManagement {

// Where a configured plugin library is looked for: a bare file name is tried with the system's
// own search first and then in the agent's installed plugin folder. The plugin proxy loads
// through it and the configuration check resolves through it, so both agree on every name.
class CPluginLibraryLocator {
public:
    explicit CPluginLibraryLocator(std::string pluginDir = installedPluginDir());

    // The names to load, in order; a name with a '/' is only tried as it is.
    std::vector<std::string> candidates(const std::string& configured) const;

    const std::string& pluginDir() const { return mInstalledPluginDir; }

    // The plugin folder of the installation the running executable belongs to: found from the
    // executable's own place (/proc/self/exe), so that any install prefix and a tree moved
    // after installing work alike. Empty when the executable cannot be found.
    static std::string installedPluginDir();
    // The same for an executable at `executable` (a full path).
    static std::string pluginDirBeside(const std::string& executable);

private:
    std::string mInstalledPluginDir;
};

}  // namespace PluginManagement
}  // namespace TargetAgent

#endif
