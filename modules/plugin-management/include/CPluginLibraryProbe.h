#ifndef TARGET_AGENT_PLUGIN_MANAGEMENT_C_PLUGIN_LIBRARY_PROBE_H
#define TARGET_AGENT_PLUGIN_MANAGEMENT_C_PLUGIN_LIBRARY_PROBE_H

#include <string>

namespace TargetAgent {
namespace PluginManagement {

// Whether a configured plugin library would load in the agent: looked for where the plugin
// proxy looks, opened with every symbol resolved, its factory looked up and closed again. The
// plugin itself is never made.
class CPluginLibraryProbe {
public:
    // Empty when the library loads and has the factory; otherwise what is wrong, beginning with
    // the configured name ("libnothere.so not found in ...", "... has no createPluginInstance
    // symbol").
    static std::string problemOf(const std::string& configuredPath);
};

}  // namespace PluginManagement
}  // namespace TargetAgent

#endif
