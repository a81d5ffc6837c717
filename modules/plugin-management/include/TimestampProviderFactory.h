#ifndef TARGET_AGENT_PLUGIN_MANAGEMENT_TIMESTAMP_PROVIDER_FACTORY_H
#define TARGET_AGENT_PLUGIN_MANAGEMENT_TIMESTAMP_PROVIDER_FACTORY_H

#include <vector>

#include "CTimestampProvider.h"
#include "ETimeRef.h"

namespace TargetAgent {
namespace PluginManagement {

// Creates timestamp sources for a time reference and keeps every one it created.
class TimestampProviderFactory {
public:
    TimestampProviderFactory() = default;
    // The factory owns what it created: a copy would delete the same providers twice.
    TimestampProviderFactory(const TimestampProviderFactory&) = delete;
    TimestampProviderFactory& operator=(const TimestampProviderFactory&) = delete;
    ~TimestampProviderFactory();
    // A new source for the reference, or null (logged) for an invalid reference.
    PluginInterface::CTimestampProvider* createTimestamp(ETimeRef reference);
    // Every result handed out so far, null entries included, in creation order.
    const std::vector<PluginInterface::CTimestampProvider*>& providers() const {
        return mProviders;
    }

private:
    std::vector<PluginInterface::CTimestampProvider*> mProviders;
};

}  // namespace PluginManagement
}  // namespace TargetAgent

#endif
