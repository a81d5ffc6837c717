#ifndef TARGET_AGENT_COMMUNICATOR_CC_SOCKET_ACCEPTOR_H
#define TARGET_AGENT_COMMUNICATOR_CC_SOCKET_ACCEPTOR_H

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAcceptor.h>
#include <Poco/Net/SocketReactor.h>
#include <Poco/NotificationQueue.h>

#include "CCommanControlServer.h"

namespace TargetAgent {
namespace Communicator {

// Accepts command-and-control clients on port 1235; one service handler per client.
class CCSocketAcceptor : public Poco::Net::SocketAcceptor<CCommanControlServer> {
public:
    CCSocketAcceptor(Poco::Net::ServerSocket& socket, Poco::Net::SocketReactor& reactor,
                     Poco::NotificationQueue* queue);

protected:
    CCommanControlServer* createServiceHandler(Poco::Net::StreamSocket& socket) override;

private:
    Poco::NotificationQueue* mQueue;
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
