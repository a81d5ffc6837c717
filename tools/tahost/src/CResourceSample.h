#ifndef TARGET_AGENT_HOST_TOOL_C_RESOURCE_SAMPLE_H
#define TARGET_AGENT_HOST_TOOL_C_RESOURCE_SAMPLE_H

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace TargetAgent {
namespace HostTool {

// The numeric values of one resource-monitor payload: a text line of key=value pairs
// separated by blanks ("cpu=12.5 mem_total_kb=2048000 ..."). Pairs whose value is not a
// finite number, and words without '=', are left out, so new or textual keys do no harm.
class CResourceSample {
public:
    using Values = std::vector<std::pair<std::string, double>>;
    // Called with each numeric pair; the key points into the payload.
    using Visitor = std::function<void(std::string_view key, double value)>;

    static Values parse(const std::string& payload);
    // The pairs one by one, without copying keys: what a reader of millions of payloads uses.
    static void forEach(const std::string& payload, const Visitor& visit);
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
