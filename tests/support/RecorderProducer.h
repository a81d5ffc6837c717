#ifndef TARGET_AGENT_TESTS_RECORDER_PRODUCER_H
#define TARGET_AGENT_TESTS_RECORDER_PRODUCER_H

#include <string>

#include "AgentProcess.h"
#include "ConfBuilder.h"
#include "WaitUntil.h"

namespace TargetAgent {
namespace Testing {

// The recorder_producer test plugin: it sends numbered messages (payload "%08u", counting from 0
// over its life, padded to a size) at its start and on command through the command-and-control
// port, whether a host is connected or not, and reports how many it has sent in all.
class RecorderProducer {
public:
    static const int kType = 7;

    // Adds the plugin to `conf`; it sends `startCount` messages of `size` bytes at its start.
    static ConfBuilder& addTo(ConfBuilder& conf, unsigned long startCount = 0,
                              unsigned long size = 16);
    // Asks it, as a command-and-control client, to send `count` messages of `size` bytes.
    static bool requestBatch(unsigned long count, unsigned long size = 16);
    // True once it reports `total` messages sent in all (at once for 0).
    static bool waitSent(const AgentProcess& agent, unsigned long total,
                         int timeoutMs = kEventTimeoutMs);
};

}  // namespace Testing
}  // namespace TargetAgent

#endif
