#include "CCommanControlServer.h"

namespace TargetAgent {
namespace Communicator {

// Placeholder until the command-and-control server lands.
CCommanControlServer::CCommanControlServer(Poco::Net::StreamSocket& socket,
                                           Poco::Net::SocketReactor& reactor)
    : mSocket(socket), mReactor(reactor), mQueue(nullptr) {}
CCommanControlServer::~CCommanControlServer() {}
void CCommanControlServer::setQueue(Poco::NotificationQueue* queue) { mQueue = queue; }
void CCommanControlServer::onSocketReadable(const Poco::AutoPtr<Poco::Net::ReadableNotification>&) {}
void CCommanControlServer::onSocketShutdown(const Poco::AutoPtr<Poco::Net::ShutdownNotification>&) {
    delete this;
}

}  // namespace Communicator
}  // namespace TargetAgent
