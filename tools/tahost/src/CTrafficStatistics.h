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
        // The time the rate counts: the spans of the sessions before the current one, and the
        // lowest and highest timestamp of the current one.
        uint64_t sessions = 0;
        int64_t earlierSpansMs = 0;
        int64_t sessionLowest = 0;
        int64_t sessionHighest = 0;
        uint64_t session = 0;  // the session of the last frame

        int64_t spanMs() const { return earlierSpansMs + (sessionHighest - sessionLowest); }
    };

    void add(const Protocol::FrameRecord& frame);
    // The frames after this come from a new connection: the time between the last frame
    // before it and the first after it (the agent down or unreachable) is no part of a rate.
    void beginSession() { ++mSession; }

    const std::map<int, Entry>& types() const { return mTypes; }
    Entry total() const;

    // Messages per second by the agent's clock: the intervals between the type's first and
    // last timestamp, over the time they span (in each session, without the gaps between
    // sessions); negative when they span no time. A live session is rated the same way, so
    // that the rate does not depend on when it began.
    static double rate(const Entry& entry);

    std::string textReport() const;
    std::string jsonReport() const;
    // The fields of jsonReport, added to an object that may carry more.
    void addJsonFields(CJsonWriter& json) const;

private:
    void count(Entry& entry, const Protocol::FrameRecord& frame) const;

    std::map<int, Entry> mTypes;
    Entry mTotal;  // its spans; the counts and first and last timestamps come from the types
    uint64_t mSession = 0;
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
