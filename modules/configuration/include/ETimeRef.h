#ifndef TARGET_AGENT_PLUGIN_MANAGEMENT_E_TIME_REF_H
#define TARGET_AGENT_PLUGIN_MANAGEMENT_E_TIME_REF_H

namespace TargetAgent {
namespace PluginManagement {

// The time reference of all timestamps.
enum ETimeRef {
    UP_TIME = 1,
    ABSOLUTE_SYSTEM_TIME = 2,
};

}  // namespace PluginManagement
}  // namespace TargetAgent

#endif
