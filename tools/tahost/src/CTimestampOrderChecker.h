#ifndef TARGET_AGENT_HOST_TOOL_C_TIMESTAMP_ORDER_CHECKER_H
#define TARGET_AGENT_HOST_TOOL_C_TIMESTAMP_ORDER_CHECKER_H

#include <cstdint>
#include <string>

namespace TargetAgent {
namespace HostTool {

// Resource-monitor messages must carry strictly rising timestamps; this finds each message
// whose timestamp does not rise above the one before it.
class CTimestampOrderChecker {
public:
    struct Position {
        std::string file;
        uint64_t offset = 0;
        int64_t timestamp = 0;
    };

    // Checks one message; true (and `violation` describing it) when its timestamp is not
    // greater than that of the previous message checked.
    bool check(const Position& position, std::string& violation);

    uint64_t violations() const { return mViolations; }
    uint64_t checked() const { return mChecked; }

private:
    bool mHavePrevious = false;
    Position mPrevious;
    uint64_t mViolations = 0;
    uint64_t mChecked = 0;
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
