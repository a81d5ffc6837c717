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
    // `monotonicMilliseconds`: the source gives the monotonic clock's milliseconds (the
    // up-time reference), so that a record's stamp can be had from the monotonic reading that
    // orders it (stampAt()) instead of a second reading.
    static void install(const Poco::SharedPtr<CTimestampProvider>& source,
                        bool monotonicMilliseconds = false);
    static Poco::SharedPtr<CTimestampProvider> installed();
    // The installed source's current time; NullPointerException when none is installed.
    static unsigned long long now();
    // The stamp of a record whose order key is `monotonicNanoseconds` (a reading of the
    // monotonic clock just taken): its milliseconds when the source gives those, else now().
    static unsigned long long stampAt(unsigned long long monotonicNanoseconds);
};

}  // namespace PluginInterface
}  // namespace TargetAgent

#endif
