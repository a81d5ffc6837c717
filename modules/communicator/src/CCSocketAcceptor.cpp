#include "CCSocketAcceptor.h"

namespace TargetAgent {
namespace Communicator {

CCSocketAcceptor::CCSocketAcceptor(Poco::Net::ServerSocket& socket,
                                   Poco::Net::SocketReactor& reactor,
                                   Poco::NotificationQueue* queue)
    : Poco::Net::SocketAcceptor<CCommanControlServer>(socket, reactor), mQueue(queue) {}

CCommanControlServer* CCSocketAcceptor::createServiceHandler(Poco::Net::StreamSocket& socket) {
    CCommanControlServer* handler = new CCommanControlServer(socket, *reactor());
    handler->setQueue(mQueue);
    return handler;
}

}  // namespace Communicator
}  // namespace TargetAgent
