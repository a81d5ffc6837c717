#ifndef TARGET_AGENT_HOST_TOOL_C_TRAFFIC_STATISTICS_H
#define TARGET_AGENT_HOST_TOOL_C_TRAFFIC_STATISTICS_H

#include <cstdint>
#include <map>
#include <string>

#include "CFrameAssembler.h"

namespace TargetAgent {
namespace HostTool {

// Frames and bytes per message type, with the first and last agent timestamp of each.
class CJsonWriter;

class CTrafficStatistics {
public:
    struct Entry {
        uint64_t count = 0;
        uint64_t bytes = 0;  // whole frames: length byte, header and payload
        uint64_t payloadBytes = 0;
        int64_t firstTimestamp = 0;
        int64_t lastTimestamp = 0;
    };

    void add(const Protocol::FrameRecord& frame);

    const std::map<int, Entry>& types() const { return mTypes; }
    Entry total() const;

    // Messages per second. With `elapsedSeconds` > 0 (a live session) the count is divided
    // by it; otherwise the rate is taken from the agent timestamps of the type's first and
    // last message, and is negative when they span no time.
    static double rate(const Entry& entry, double elapsedSeconds);

    std::string textReport(double elapsedSeconds) const;
    std::string jsonReport(double elapsedSeconds) const;
    // The fields of jsonReport, added to an object that may carry more.
    void addJsonFields(CJsonWriter& json, double elapsedSeconds) const;

private:
    std::map<int, Entry> mTypes;
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
