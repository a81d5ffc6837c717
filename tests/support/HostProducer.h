#ifndef TARGET_AGENT_TESTS_HOST_PRODUCER_H
#define TARGET_AGENT_TESTS_HOST_PRODUCER_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "AgentProcess.h"
#include "ConfBuilder.h"
#include "HostClient.h"

namespace TargetAgent {
namespace Testing {

// The host_producer test plugin: on every host connection that reaches the plugins it streams
// Count messages of PayloadSize bytes, each starting with its sequence number (8 bytes, little
// endian) and the burst it belongs to (4 bytes, little endian).
class HostProducer {
public:
    static const int kType = 6;

    // Adds the plugin to `conf`.
    static ConfBuilder& addTo(ConfBuilder& conf, long count, size_t payloadSize) {
        return conf.plugin("Producer", AgentProcess::testPluginDir() + "/libhost_producer.so",
                           {{"Count", std::to_string(count)},
                            {"PayloadSize", std::to_string(payloadSize)},
                            {"MessageType", std::to_string(kType)}});
    }

    static uint64_t sequenceOf(const Frame& frame) { return payloadNumber(frame, 0, 8); }
    static uint64_t burstOf(const Frame& frame) { return payloadNumber(frame, 8, 4); }

private:
    // Little-endian number of `bytes` bytes at `at` in the payload.
    static uint64_t payloadNumber(const Frame& frame, size_t at, size_t bytes) {
        uint64_t number = 0;
        for (size_t byte = 0; byte < bytes && at + byte < frame.payload.size(); ++byte)
            number |= static_cast<uint64_t>(static_cast<unsigned char>(frame.payload[at + byte]))
                      << (8 * byte);
        return number;
    }
};

}  // namespace Testing
}  // namespace TargetAgent

#endif
