#ifndef TARGET_AGENT_PLUGIN_MANAGEMENT_C_ABSOLUTE_TIME_TS_PROVIDER_H
#define TARGET_AGENT_PLUGIN_MANAGEMENT_C_ABSOLUTE_TIME_TS_PROVIDER_H

#include "CTimestampProvider.h"

namespace TargetAgent {
namespace PluginManagement {

// Milliseconds since 1970-01-01 00:00:00 UTC, from the system clock.
class CAbsoluteTimeTsProvider : public PluginInterface::CTimestampProvider {
public:
    unsigned long long createTimestamp() const override;
};

}  // namespace PluginManagement
}  // namespace TargetAgent

#endif
