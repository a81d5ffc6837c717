#ifndef TARGET_AGENT_LOGGER_C_SOCKET_CONNECTOR_H
#define TARGET_AGENT_LOGGER_C_SOCKET_CONNECTOR_H

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/SocketConnector.h>
#include <Poco/Net/SocketReactor.h>
#include <Poco/NotificationQueue.h>

#include <string>

#include "CLoggerServiceHandler.h"

namespace TargetAgent {
namespace logger {

// Connects to the log reader once, without blocking; there is no second attempt.
class CSocketConnector : public Poco::Net::SocketConnector<CLoggerServiceHandler> {
public:
    // Throws the network exception when the connect fails at once (nothing listens).
    CSocketConnector(Poco::Net::SocketAddress& address, Poco::Net::SocketReactor& reactor,
                     Poco::NotificationQueue* queue,
                     const std::string& configPath = CLoggerServiceHandler::kConfigurationFile);
    ~CSocketConnector() override;

    // Shuts the connection down, so that a send blocked on a stalled reader returns.
    void abortConnection();

protected:
    CLoggerServiceHandler* createServiceHandler() override;
    void onError(int errorCode) override;

private:
    Poco::NotificationQueue* mQueue;
    std::string mConfigPath;
    CLoggerServiceHandler* mHandler;  // owned; null until connected
};

}  // namespace logger
}  // namespace TargetAgent

#endif
