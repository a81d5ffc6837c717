#ifndef TARGET_AGENT_MONITORING_C_MONITORING_REQUEST_HANDLER_H
#define TARGET_AGENT_MONITORING_C_MONITORING_REQUEST_HANDLER_H

#include <Poco/Net/HTTPRequestHandler.h>

#include <chrono>
#include <string>

#include "CEventLoopPulse.h"

namespace TargetAgent {
namespace Monitoring {

// Answers one request: GET (or HEAD) /metrics and /healthz; 404 for any other path, 405 for
// another method on those two.
class CMonitoringRequestHandler : public Poco::Net::HTTPRequestHandler {
public:
    // The event loop counts as alive while it has turned within this.
    static constexpr std::chrono::milliseconds kHealthyTurnAge{2000};

    explicit CMonitoringRequestHandler(const Communicator::CEventLoopPulse& eventLoop);

    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override;

private:
    static void answer(Poco::Net::HTTPServerResponse& response, int status,
                       const std::string& contentType, const std::string& body, bool withBody);

    const Communicator::CEventLoopPulse& mEventLoop;
};

}  // namespace Monitoring
}  // namespace TargetAgent

#endif
