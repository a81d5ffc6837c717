#ifndef TARGET_AGENT_PLUGINS_MESSAGE_TYPE_PROPERTY_H
#define TARGET_AGENT_PLUGINS_MESSAGE_TYPE_PROPERTY_H

#include <string>

#include "CMessageDispatcher.h"

namespace TargetAgent {
namespace Plugins {

// Reads a message type a plugin may declare: a number 0 to 20 ("7") or its enumerator name
// ("MSG_TYPE_7", "MSG_TYPE_RESOURCE_MONITOR"). The control type 3 is the agent's own and is
// refused, as is anything else. On failure `error` says why.
bool parseMessageTypeProperty(const std::string& text, PluginInterface::MessageType& type,
                              std::string& error);

}  // namespace Plugins
}  // namespace TargetAgent

#endif
