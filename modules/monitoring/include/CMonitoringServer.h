#ifndef TARGET_AGENT_MONITORING_C_MONITORING_SERVER_H
#define TARGET_AGENT_MONITORING_C_MONITORING_SERVER_H

#include <Poco/Net/HTTPServer.h>

#include <memory>
#include <string>

#include "CEventLoopPulse.h"
#include "CTlsContext.h"

namespace TargetAgent {
namespace Monitoring {

// A small HTTP server for the device's monitoring: GET /metrics answers the agent's figures in
// the Prometheus text format, GET /healthz 200 while the controller's event loop turns and
// 503 when it has not turned for kHealthyTurnAge; anything else is 404. Two threads at most:
// scrapes are rare and short.
class CMonitoringServer {
public:
    static constexpr int kMaxThreads = 2;

    explicit CMonitoringServer(const Communicator::CEventLoopPulse& eventLoop);
    ~CMonitoringServer();
    CMonitoringServer(const CMonitoringServer&) = delete;
    CMonitoringServer& operator=(const CMonitoringServer&) = delete;

    // Listens on address:port and serves. False when the port cannot be bound (logged as an
    // error line); the agent goes on without the server.
    // With `tls` each connection speaks TLS (handshake within `handshakeTimeoutMs`).
    bool start(const std::string& address, unsigned short port,
               std::shared_ptr<Tls::CTlsContext> tls = nullptr, int handshakeTimeoutMs = 5000);
    void stop();

private:
    const Communicator::CEventLoopPulse& mEventLoop;
    std::unique_ptr<Poco::Net::HTTPServer> mServer;
};

}  // namespace Monitoring
}  // namespace TargetAgent

#endif
