#ifndef TARGET_AGENT_TESTS_PLUGINS_BURST_PAYLOAD_H
#define TARGET_AGENT_TESTS_PLUGINS_BURST_PAYLOAD_H

#include <string>

namespace TargetAgent {
namespace Testing {

// The payload of message `sequence` of sender thread `thread` in a probe burst. Lengths and
// fill characters vary, so a payload that was cut, merged or mixed with another shows up.
inline std::string burstPayload(const std::string& tag, int thread, int sequence) {
    std::string payload =
        tag + " t" + std::to_string(thread) + " " + std::to_string(sequence) + " ";
    payload.append(static_cast<size_t>((thread * 31 + sequence * 17) % 97),
                   static_cast<char>('a' + (thread + sequence) % 26));
    return payload;
}

}  // namespace Testing
}  // namespace TargetAgent

#endif
