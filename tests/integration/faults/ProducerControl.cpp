/*
 * Gives tests the producer plugin's library path and settings, and follows its progress through a
 * file that is read again on each poll.
 */
#include "ProducerControl.h"

#include "WaitUntil.h"

namespace TargetAgent {
namespace Testing {

const char* const ProducerControl::kProgressFile = "producer-progress.txt";

std::string ProducerControl::library() {
    return AgentProcess::testPluginDir() + "/libfaults_sequence_producer.so";
}

std::vector<std::pair<std::string, std::string>> ProducerControl::properties(unsigned rate,
                                                                             unsigned padTo,
                                                                             unsigned count) {
    // The file name is relative here, while progress() looks it up under the agent's directory, so
    // the plugin has to write it there.
    return {{"Type", std::to_string(kType)},
            {"Rate", std::to_string(rate)},
            {"PadTo", std::to_string(padTo)},
            {"Count", std::to_string(count)},
            {"ProgressFile", kProgressFile}};
}

ProducerProgress ProducerControl::progress(const AgentProcess& agent) {
    return ProducerProgress::read(agent.path(kProgressFile));
}

bool ProducerControl::waitFor(const AgentProcess& agent,
                              const std::function<bool(const ProducerProgress&)>& condition,
                              int timeoutMs) {
    return waitUntil(
        [&] {
            // One reading serves both tests, and condition never sees an invalid one. A file left
            // by an earlier run can satisfy it at once, so delete it before a restart in the same
            // directory.
            const ProducerProgress now = progress(agent);
            return now.valid && condition(now);
        },
        timeoutMs);
}

}  // namespace Testing
}  // namespace TargetAgent
