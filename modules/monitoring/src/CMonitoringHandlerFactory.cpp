/*
 * Returns a new handler on each call; the pulse is held by reference, so it must outlive the
 * factory and the handlers it makes.
 */
#include "CMonitoringHandlerFactory.h"

#include "CMonitoringRequestHandler.h"

namespace TargetAgent {
namespace Monitoring {

CMonitoringHandlerFactory::CMonitoringHandlerFactory(const Communicator::CEventLoopPulse& eventLoop)
    : mEventLoop(eventLoop) {}

Poco::Net::HTTPRequestHandler* CMonitoringHandlerFactory::createRequestHandler(
    const Poco::Net::HTTPServerRequest&) {
    return new CMonitoringRequestHandler(mEventLoop);
}

}  // namespace Monitoring
}  // namespace TargetAgent
