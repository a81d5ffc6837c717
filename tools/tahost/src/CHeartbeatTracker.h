#ifndef TARGET_AGENT_HOST_TOOL_C_HEARTBEAT_TRACKER_H
#define TARGET_AGENT_HOST_TOOL_C_HEARTBEAT_TRACKER_H

#include <cstddef>
#include <cstdint>
#include <deque>

namespace TargetAgent {
namespace HostTool {

// When the host sends heartbeat requests and how long the answers take. Responses carry no
// reference to their request, so they are matched to the requests in order. Times are in
// milliseconds of a monotonic clock, passed in so that the rules can be tested.
class CHeartbeatTracker {
public:
    static constexpr int64_t kRequestIntervalMs =
        3000;  // PROT_HNDLR_CTRL_HEARTBEAT_REQUEST_TIMEOUT
    static constexpr int64_t kResponseTimeoutMs =
        2000;  // PROT_HNDLR_CTRL_HEARTBEAT_RESPONSE_TIMEOUT

    // A new connection: the first request is due at once.
    void reset(int64_t now);

    bool requestDue(int64_t now) const { return now >= mNextRequest; }
    void requestSent(int64_t now);

    // A response arrived: its round trip in ms, or -1 when no request was outstanding.
    int64_t responseReceived(int64_t now);

    // True once for each request that has waited longer than the response time-out.
    bool takeOverdue(int64_t now);

    // Time until the next request is due or an outstanding one becomes overdue.
    int64_t msUntilNextEvent(int64_t now) const;

    size_t outstanding() const { return mOutstanding.size(); }

private:
    struct Request {
        int64_t sentAt;
        bool reported;
    };

    int64_t mNextRequest = 0;
    std::deque<Request> mOutstanding;
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
