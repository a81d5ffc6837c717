#include "CSocketConnector.h"

#include <Poco/Exception.h>

namespace TargetAgent {
namespace logger {

CSocketConnector::CSocketConnector(Poco::Net::SocketAddress& address,
                                   Poco::Net::SocketReactor& reactor,
                                   Poco::NotificationQueue* queue, const std::string& configPath)
    : Poco::Net::SocketConnector<CLoggerServiceHandler>(address, reactor),
      mQueue(queue),
      mConfigPath(configPath),
      mHandler(nullptr) {}

CSocketConnector::~CSocketConnector() { delete mHandler; }

void CSocketConnector::abortConnection() {
    try {
        socket().shutdown();
    } catch (const Poco::Exception&) {
        // Not connected (yet or any more): nothing can block on it.
    }
}

CLoggerServiceHandler* CSocketConnector::createServiceHandler() {
    // A refused connect can be reported as writable too; only a clean socket gets a handler.
    if (socket().impl()->socketError() != 0 || mHandler != nullptr) return nullptr;
    mHandler = new CLoggerServiceHandler(socket(), *reactor());
    mHandler->setQueue(mQueue);
    mHandler->sendXMLConfiguration(mConfigPath);
    return mHandler;
}

void CSocketConnector::onError(int) {}

}  // namespace logger
}  // namespace TargetAgent
