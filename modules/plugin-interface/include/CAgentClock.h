#ifndef TARGET_AGENT_PLUGIN_INTERFACE_C_AGENT_CLOCK_H
#define TARGET_AGENT_PLUGIN_INTERFACE_C_AGENT_CLOCK_H

#include <Poco/SharedPtr.h>

#include "CTimestampProvider.h"

namespace TargetAgent {
namespace PluginInterface {

// The agent-wide timestamp source that stamps records sent with timestamp 0. The runtime
// installs it at start-up; until then (and in unit tests that install none) there is none.
class CAgentClock {
public:
    static void install(const Poco::SharedPtr<CTimestampProvider>& source);
    static Poco::SharedPtr<CTimestampProvider> installed();
    // The installed source's current time; NullPointerException when none is installed.
    static unsigned long long now();
};

}  // namespace PluginInterface
}  // namespace TargetAgent

#endif
