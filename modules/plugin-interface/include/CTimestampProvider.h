#ifndef TARGET_AGENT_PLUGIN_INTERFACE_C_TIMESTAMP_PROVIDER_H
#define TARGET_AGENT_PLUGIN_INTERFACE_C_TIMESTAMP_PROVIDER_H

namespace TargetAgent {
namespace PluginInterface {

// A source of millisecond timestamps in the agent's configured time reference.
// The order of the virtual operations is part of the plugin binary interface.
class CTimestampProvider {
public:
    virtual unsigned long long createTimestamp() const = 0;
    virtual ~CTimestampProvider() {}
};

}  // namespace PluginInterface
}  // namespace TargetAgent

#endif
