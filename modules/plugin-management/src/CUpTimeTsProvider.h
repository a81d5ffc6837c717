#ifndef TARGET_AGENT_PLUGIN_MANAGEMENT_C_UP_TIME_TS_PROVIDER_H
#define TARGET_AGENT_PLUGIN_MANAGEMENT_C_UP_TIME_TS_PROVIDER_H

#include "CTimestampProvider.h"

namespace TargetAgent {
namespace PluginManagement {

// Milliseconds since boot, from the monotonic clock.
class CUpTimeTsProvider : public PluginInterface::CTimestampProvider {
public:
    unsigned long long createTimestamp() const override;
};

}  // namespace PluginManagement
}  // namespace TargetAgent

#endif
