#ifndef TARGET_AGENT_COMMUNICATOR_C_COMMAN_CONTROL_SERVER_H
#define TARGET_AGENT_COMMUNICATOR_C_COMMAN_CONTROL_SERVER_H

#include <Poco/Net/SocketNotification.h>
#include <Poco/Net/SocketReactor.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/NotificationQueue.h>

namespace TargetAgent {
namespace Communicator {

// Service handler of one command-and-control client connection.
class CCommanControlServer {
public:
    CCommanControlServer(Poco::Net::StreamSocket& socket, Poco::Net::SocketReactor& reactor);
    ~CCommanControlServer();

    void setQueue(Poco::NotificationQueue* queue);
    void onSocketReadable(const Poco::AutoPtr<Poco::Net::ReadableNotification>& notification);
    void onSocketShutdown(const Poco::AutoPtr<Poco::Net::ShutdownNotification>& notification);

private:
    Poco::Net::StreamSocket mSocket;
    Poco::Net::SocketReactor& mReactor;
    Poco::NotificationQueue* mQueue;
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
