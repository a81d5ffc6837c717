// A plugin whose factory declines to create an instance.
#include "TargetAgentPluginInterface.h"

extern "C" TargetAgent::PluginInterface::TargetAgentPluginInterface* createPluginInstance(
    TargetAgent::PluginInterface::CMessageDispatcher*,
    TargetAgent::PluginInterface::CTimestampProvider*) {
    return nullptr;
}
