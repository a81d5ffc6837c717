#ifndef TARGET_AGENT_MONITORING_C_MONITORING_REQUEST_HANDLER_H
#define TARGET_AGENT_MONITORING_C_MONITORING_REQUEST_HANDLER_H

#include <chrono>
#include <string>

#include "CEventLoopPulse.h"

namespace TargetAgent {
namespace Monitoring {

// Answers one request: GET (or HEAD) /metrics and /healthz; 404 for any other path, 405 for
// another method on those two. HEAD gets what GET would, without the body. The answer reads
// only atomics (the figures, the event loop's last turn): it takes no lock anything else
// holds.
class CMonitoringRequestHandler {
public:
    // The event loop counts as alive while it has turned within this.
    static constexpr std::chrono::milliseconds kHealthyTurnAge{2000};

    explicit CMonitoringRequestHandler(const Communicator::CEventLoopPulse& eventLoop);

    // The whole HTTP/1.1 response (status line with its reason phrase, headers, body) to the
    // request line "method target HTTP/x.y"; a line that is no request gets 400.
    std::string respond(const std::string& requestLine) const;

    // The standard reason phrase of the statuses the server sends.
    static const char* reasonPhrase(int status);

private:
    static std::string response(int status, const std::string& contentType, const std::string& body,
                                bool withBody, const std::string& extraHeaders = "");

    const Communicator::CEventLoopPulse& mEventLoop;
};

}  // namespace Monitoring
}  // namespace TargetAgent

#endif
