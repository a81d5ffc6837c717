#ifndef TARGET_AGENT_MONITORING_C_MONITORING_SERVER_H
#define TARGET_AGENT_MONITORING_C_MONITORING_SERVER_H

#include <Poco/Net/ServerSocket.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "CEventLoopPulse.h"
#include "CTlsContext.h"
#include "CWorkerThread.h"

namespace TargetAgent {
namespace Communicator {
class CTlsRefusalLog;
}  // namespace Communicator
namespace Monitoring {

class CMonitoringConnection;
class CMonitoringRequestHandler;

// A small HTTP server for the device's monitoring: GET /metrics answers the agent's figures in
// the Prometheus text format, GET /healthz 200 while the controller's event loop turns and
// 503 when it has not turned for a while; anything else is 404. One thread serves every
// client without blocking on any of them: a request must arrive within
// CMonitoringConnection::kRequestTime and its answer go within as long again, at most
// kMaxConnections are served at once (a new one takes the place of the oldest that has not
// sent its request yet), so slow or idle clients cannot hold up a health check.
class CMonitoringServer {
public:
    static constexpr size_t kMaxConnections = 64;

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
    void serve();
    void acceptClients();
    // Makes room for one more client: the oldest one still reading its request goes.
    bool makeRoom();
    // Reads, answers or writes for one client; false when it is done with.
    bool serviceClient(CMonitoringConnection& client, short events);
    // False, with the refusal logged and counted, when the client's handshake failed.
    bool handshake(CMonitoringConnection& client);
    // A client whose time is up; a TLS handshake that stalled is a refusal.
    void expire(const CMonitoringConnection& client);

    std::unique_ptr<CMonitoringRequestHandler> mHandler;
    Poco::Net::ServerSocket mSocket;
    std::shared_ptr<Tls::CTlsContext> mTls;  // null: plain HTTP
    std::chrono::milliseconds mHandshakeTime{0};
    std::unique_ptr<Communicator::CTlsRefusalLog> mTlsRefusals;
    std::vector<std::unique_ptr<CMonitoringConnection>> mClients;  // the serving thread's own
    Communicator::CWorkerThread mThread;
};

}  // namespace Monitoring
}  // namespace TargetAgent

#endif
