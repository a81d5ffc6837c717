#ifndef TARGET_AGENT_CONFIGURATION_PLUGIN_CONFIG_ITEM_H
#define TARGET_AGENT_CONFIGURATION_PLUGIN_CONFIG_ITEM_H

#include <map>
#include <string>

namespace TargetAgent {
namespace Configuration {

// One configured plugin: its element name, library and every child element's attr value.
class PluginConfigItem {
public:
    virtual ~PluginConfigItem() {}

    std::string mName;
    std::string mLibraryPath;
    std::map<std::string, std::string> mProperties;
};

}  // namespace Configuration
}  // namespace TargetAgent

#endif
