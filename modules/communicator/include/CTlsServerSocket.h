#ifndef TARGET_AGENT_COMMUNICATOR_C_TLS_SERVER_SOCKET_H
#define TARGET_AGENT_COMMUNICATOR_C_TLS_SERVER_SOCKET_H

#include <Poco/Net/ServerSocket.h>

#include <memory>

#include "CTlsContext.h"

namespace TargetAgent {
namespace Communicator {

// A listening socket whose accepted connections speak TLS, for servers built on Poco's
// sockets (the health and metrics server): each connection's handshake runs on the first read
// or write, on the thread that serves it, within the handshake time-out; a failed or stalled
// one is refused (logged, counted as a refusal of the metrics server) and the read fails.
class CTlsServerSocket : public Poco::Net::ServerSocket {
public:
    CTlsServerSocket(std::shared_ptr<Tls::CTlsContext> context, int handshakeTimeoutMs);
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
