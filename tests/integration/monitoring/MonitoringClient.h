#ifndef TARGET_AGENT_TESTS_MONITORING_CLIENT_H
#define TARGET_AGENT_TESTS_MONITORING_CLIENT_H

#include <string>

namespace TargetAgent {
namespace Testing {

// Scrapes the agent's health and metrics server.
class MonitoringClient {
public:
    struct Answer {
        int status = 0;  // 0: no answer (refused, reset, time-out)
        std::string contentType;
        std::string body;
    };

    explicit MonitoringClient(unsigned short port) : mPort(port) {}

    Answer get(const std::string& path) const;
    // The value of one sample of /metrics, such as "ta_frames_sent_total" or
    // "ta_plugin_messages_total{type=\"20\"}"; -1 when there is no answer or no such sample.
    double sample(const std::string& series) const;
    // The same from a /metrics text.
    static double sampleIn(const std::string& metrics, const std::string& series);

private:
    unsigned short mPort;
};

}  // namespace Testing
}  // namespace TargetAgent

#endif
