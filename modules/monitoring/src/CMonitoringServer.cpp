#include "CMonitoringServer.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include "CMonitoringHandlerFactory.h"
#include "CTlsServerSocket.h"
#include "LogWriter.h"

namespace TargetAgent {
namespace Monitoring {

using logger::LoggerId;
using logger::LogWriter;

CMonitoringServer::CMonitoringServer(const Communicator::CEventLoopPulse& eventLoop)
    : mEventLoop(eventLoop) {}

CMonitoringServer::~CMonitoringServer() { stop(); }

bool CMonitoringServer::start(const std::string& address, unsigned short port,
                              std::shared_ptr<Tls::CTlsContext> tls, int handshakeTimeoutMs) {
    try {
        Poco::Net::ServerSocket socket =
            tls ? Poco::Net::ServerSocket(Communicator::CTlsServerSocket(tls, handshakeTimeoutMs))
                : Poco::Net::ServerSocket();
        // Address reuse for quick restarts, but no port sharing with another process.
        socket.bind(Poco::Net::SocketAddress(address, port), true, false);
        socket.listen();
        Poco::Net::HTTPServerParams::Ptr params(new Poco::Net::HTTPServerParams());
        params->setMaxThreads(kMaxThreads);
        params->setMaxQueued(16);
        params->setKeepAlive(false);
        mServer.reset(
            new Poco::Net::HTTPServer(new CMonitoringHandlerFactory(mEventLoop), socket, params));
        mServer->start();
    } catch (const Poco::Exception& exception) {
        mServer.reset();
        LogWriter::logf(LoggerId::RuntimeComponent, Poco::Message::PRIO_ERROR,
                        "Health and metrics server not started on %s:%u: %s", address,
                        static_cast<unsigned>(port), exception.displayText());
        return false;
    }
    LogWriter::logf(LoggerId::RuntimeComponent, Poco::Message::PRIO_INFORMATION,
                    "Health and metrics server listening on %s:%u", address,
                    static_cast<unsigned>(port));
    return true;
}

void CMonitoringServer::stop() {
    if (!mServer) return;
    // Waits for the requests being served.
    mServer->stopAll(true);
    mServer.reset();
}

}  // namespace Monitoring
}  // namespace TargetAgent
