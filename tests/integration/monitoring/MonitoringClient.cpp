/*
 * Fetches a path from the agent's HTTP server over a new loopback connection and picks single
 * values out of the metrics text. Poco's exceptions end here: callers see status 0, or -1 for a
 * sample, which lets them poll a server that is not up yet.
 */
#include "MonitoringClient.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <Poco/Timespan.h>

#include <cstdlib>
#include <sstream>

namespace TargetAgent {
namespace Testing {

MonitoringClient::Answer MonitoringClient::get(const std::string& path) const {
    Answer answer;
    try {
        Poco::Net::HTTPClientSession session("127.0.0.1", mPort);
        session.setTimeout(Poco::Timespan(10, 0));
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, path,
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        std::istream& body = session.receiveResponse(response);
        std::ostringstream text;
        Poco::StreamCopier::copyStream(body, text);
        // Set after the whole body has been copied, so a connection that breaks midway still
        // counts as no answer.
        answer.status = static_cast<int>(response.getStatus());
        answer.contentType = response.getContentType();
        answer.body = text.str();
    } catch (const Poco::Exception&) {
        answer.status = 0;
    }
    return answer;
}

double MonitoringClient::sample(const std::string& series) const {
    const Answer answer = get("/metrics");
    return answer.status == 200 ? sampleIn(answer.body, series) : -1;
}

double MonitoringClient::sampleIn(const std::string& metrics, const std::string& series) {
    std::istringstream lines(metrics);
    for (std::string line; std::getline(lines, line);) {
        // The series must be followed by a space: "ta_frames" does not match "ta_frames_sent_total
        // 5". The size check comes first and keeps the index inside the line.
        if (line.size() <= series.size() || line.compare(0, series.size(), series) != 0 ||
            line[series.size()] != ' ')
            continue;
        return std::strtod(line.c_str() + series.size() + 1, nullptr);
    }
    return -1;
}

}  // namespace Testing
}  // namespace TargetAgent
