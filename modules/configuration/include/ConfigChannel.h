#ifndef TARGET_AGENT_CONFIGURATION_CONFIG_CHANNEL_H
#define TARGET_AGENT_CONFIGURATION_CONFIG_CHANNEL_H

#include <string>

namespace TargetAgent {
namespace Configuration {

// One configured logging channel.
class ConfigChannel {
public:
    virtual ~ConfigChannel() {}

    bool mActive = false;
    std::string mName;
};

}  // namespace Configuration
}  // namespace TargetAgent

#endif
