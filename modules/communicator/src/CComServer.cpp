#include "CComServer.h"

namespace TargetAgent {
namespace Communicator {

// Placeholder until the connection server lands.
CComServer::CComServer(Poco::NotificationQueue& queue)
    : mPort(0), mQueue(queue), mConnectionExpired(false), mActivity(this, &CComServer::runComServer) {}
CComServer::~CComServer() {}
void CComServer::start(unsigned short port) { mPort = port; }
void CComServer::signalNextServerRun() {}
void CComServer::wakeUpComServerActivity() {}
void CComServer::stop() {}
void CComServer::notifyNewHostConnection() {}
void CComServer::waitForCurrentConnectionExpires() {}
void CComServer::runComServer() {}

}  // namespace Communicator
}  // namespace TargetAgent
