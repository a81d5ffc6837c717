#ifndef TARGET_AGENT_HOST_TOOL_C_RESOURCE_SAMPLE_H
#define TARGET_AGENT_HOST_TOOL_C_RESOURCE_SAMPLE_H

#include <string>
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

    static Values parse(const std::string& payload);
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
