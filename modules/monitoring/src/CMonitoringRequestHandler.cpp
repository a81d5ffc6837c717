#include "CMonitoringRequestHandler.h"

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/URI.h>

#include "CAgentMetrics.h"
#include "CMetricsExposition.h"
#include "CPluginStates.h"
#include "CProcessFigures.h"
#include "TargetAgentVersion.h"

namespace TargetAgent {
namespace Monitoring {

using Poco::Net::HTTPResponse;

namespace {
const char* const kPlainText = "text/plain; charset=utf-8";
}  // namespace

CMonitoringRequestHandler::CMonitoringRequestHandler(const Communicator::CEventLoopPulse& eventLoop)
    : mEventLoop(eventLoop) {}

void CMonitoringRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                              Poco::Net::HTTPServerResponse& response) {
    const std::string path = Poco::URI(request.getURI()).getPath();
    const bool head = request.getMethod() == Poco::Net::HTTPRequest::HTTP_HEAD;
    const bool get = head || request.getMethod() == Poco::Net::HTTPRequest::HTTP_GET;
    if (path != "/metrics" && path != "/healthz") {
        answer(response, HTTPResponse::HTTP_NOT_FOUND, kPlainText, "not found\n", !head);
    } else if (!get) {
        response.set("Allow", "GET, HEAD");
        answer(response, HTTPResponse::HTTP_METHOD_NOT_ALLOWED, kPlainText, "method not allowed\n",
               true);
    } else if (path == "/metrics") {
        const Metrics::CMetricsExposition::Context context{AGENT_VERSION_STRING,
                                                           Metrics::CProcessFigures::current(),
                                                           Metrics::pluginStates().states()};
        answer(response, HTTPResponse::HTTP_OK, Metrics::CMetricsExposition::kContentType,
               Metrics::CMetricsExposition::render(Metrics::metrics(), context), !head);
    } else if (mEventLoop.turnedWithin(kHealthyTurnAge)) {
        answer(response, HTTPResponse::HTTP_OK, kPlainText, "ok\n", !head);
    } else {
        answer(response, HTTPResponse::HTTP_SERVICE_UNAVAILABLE, kPlainText, "event loop stalled\n",
               !head);
    }
}

void CMonitoringRequestHandler::answer(Poco::Net::HTTPServerResponse& response, int status,
                                       const std::string& contentType, const std::string& body,
                                       bool withBody) {
    response.setStatus(static_cast<HTTPResponse::HTTPStatus>(status));
    response.setContentType(contentType);
    response.setContentLength(static_cast<std::streamsize>(body.size()));
    std::ostream& out = response.send();
    if (withBody) out << body;
}

}  // namespace Monitoring
}  // namespace TargetAgent
