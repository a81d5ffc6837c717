#ifndef TARGET_AGENT_TESTS_FAULTS_PRODUCER_CONTROL_H
#define TARGET_AGENT_TESTS_FAULTS_PRODUCER_CONTROL_H

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "AgentProcess.h"
#include "ProducerProgress.h"
#include "WaitUntil.h"

namespace TargetAgent {
namespace Testing {

// The sequence producer plugin (tests/plugins/sequence-producer) as the host side configures and
// watches it: its library, its properties and its progress file in the agent's working directory.
class ProducerControl {
public:
    static constexpr int kType = 7;
    static const char* const kProgressFile;

    static std::string library();
    // Properties for ConfBuilder::plugin: type kType, the given rate (messages per second),
    // payload size and count (0: until told to stop), progress in kProgressFile.
    static std::vector<std::pair<std::string, std::string>> properties(unsigned rate,
                                                                       unsigned padTo = 0,
                                                                       unsigned count = 0);
    static ProducerProgress progress(const AgentProcess& agent);
    // Polls the progress file until `condition` holds or the time-out passes.
    static bool waitFor(const AgentProcess& agent,
                        const std::function<bool(const ProducerProgress&)>& condition,
                        int timeoutMs = kEventTimeoutMs);
};

}  // namespace Testing
}  // namespace TargetAgent

#endif
