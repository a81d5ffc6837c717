#ifndef TARGET_AGENT_TESTS_FAULTS_SEQUENCE_PAYLOAD_H
#define TARGET_AGENT_TESTS_FAULTS_SEQUENCE_PAYLOAD_H

#include <cstdint>
#include <string>

namespace TargetAgent {
namespace Testing {

// The payload of the sequence producer: "seq=<n>", optionally padded with '.' to a fixed
// size so that a test can fill a disk or a recording file quickly. Shared by the producer
// plugin and the host side, so both agree on the format to the byte.
class SequencePayload {
public:
    static std::string format(uint64_t number, size_t padTo = 0) {
        std::string payload = "seq=" + std::to_string(number);
        if (payload.size() < padTo) payload.append(padTo - payload.size(), '.');
        return payload;
    }

    // True when `payload` is exactly a producer payload; its number goes to `number`.
    static bool parse(const std::string& payload, uint64_t& number) {
        if (payload.compare(0, 4, "seq=") != 0) return false;
        size_t at = 4;
        uint64_t value = 0;
        while (at < payload.size() && payload[at] >= '0' && payload[at] <= '9')
            value = value * 10 + static_cast<uint64_t>(payload[at++] - '0');
        if (at == 4) return false;
        for (; at < payload.size(); ++at)
            if (payload[at] != '.') return false;
        number = value;
        return true;
    }
};

}  // namespace Testing
}  // namespace TargetAgent

#endif
