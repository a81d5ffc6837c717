/*
 * Turns a request line into a complete HTTP response held in one string, without touching a
 * socket. respond() checks syntax, then path, then method, and the first check that fails decides
 * the status. What passes gets either the rendered metrics or a verdict on the event loop. Nothing
 * is remembered between calls.
 */
#include "CMonitoringRequestHandler.h"

#include <sstream>

#include "CAgentMetrics.h"
#include "CMetricsExposition.h"
#include "CPluginStates.h"
#include "CProcessFigures.h"
#include "TargetAgentVersion.h"

namespace TargetAgent {
namespace Monitoring {

namespace {
const char* const kPlainText = "text/plain; charset=utf-8";
}  // namespace

constexpr std::chrono::milliseconds CMonitoringRequestHandler::kHealthyTurnAge;

CMonitoringRequestHandler::CMonitoringRequestHandler(const Communicator::CEventLoopPulse& eventLoop)
    : mEventLoop(eventLoop) {}

const char* CMonitoringRequestHandler::reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 503:
            return "Service Unavailable";
        default:
            return "Unknown";
    }
}

// Content-Length gives the body's size even when the body is withheld, so HEAD reports the length
// GET would send. Each line in extraHeaders must end with its own CRLF, because the next header
// follows directly.
std::string CMonitoringRequestHandler::response(int status, const std::string& contentType,
                                                const std::string& body, bool withBody,
                                                const std::string& extraHeaders) {
    std::ostringstream out;
    out << "HTTP/1.1 " << status << ' ' << reasonPhrase(status) << "\r\n"
        << "Content-Type: " << contentType << "\r\n"
        << "Content-Length: " << body.size() << "\r\n"
        << extraHeaders << "Connection: close\r\n\r\n";
    if (withBody) out << body;
    return out.str();
}

std::string CMonitoringRequestHandler::respond(const std::string& requestLine) const {
    std::istringstream fields(requestLine);
    std::string method, target, version;
    // "GET /healthz" lacks the third field and gets 400, as does a version that does not begin
    // with "HTTP/". Fields after the third are ignored.
    if (!(fields >> method >> target >> version) || version.compare(0, 5, "HTTP/") != 0)
        return response(400, kPlainText, "bad request\n", true);
    // "/metrics?x=1" becomes "/metrics"; with neither mark present the whole target is kept.
    const std::string path = target.substr(0, target.find_first_of("?#"));
    const bool head = method == "HEAD";
    const bool get = head || method == "GET";
    // The path is judged before the method, so POST /other gets 404 while POST /metrics gets 405.
    if (path != "/metrics" && path != "/healthz")
        return response(404, kPlainText, "not found\n", !head);
    // HEAD counts as get and cannot arrive here, so the body is sent unconditionally.
    if (!get)
        return response(405, kPlainText, "method not allowed\n", true, "Allow: GET, HEAD\r\n");
    if (path == "/metrics") {
        const Metrics::CMetricsExposition::Context context{AGENT_VERSION_STRING,
                                                           Metrics::CProcessFigures::current(),
                                                           Metrics::pluginStates().states()};
        return response(200, Metrics::CMetricsExposition::kContentType,
                        Metrics::CMetricsExposition::render(Metrics::metrics(), context), !head);
    }
    if (mEventLoop.turnedWithin(kHealthyTurnAge)) return response(200, kPlainText, "ok\n", !head);
    return response(503, kPlainText, "event loop stalled\n", !head);
}

}  // namespace Monitoring
}  // namespace TargetAgent
