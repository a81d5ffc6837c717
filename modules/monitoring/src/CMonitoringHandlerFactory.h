#ifndef TARGET_AGENT_MONITORING_C_MONITORING_HANDLER_FACTORY_H
#define TARGET_AGENT_MONITORING_C_MONITORING_HANDLER_FACTORY_H

#include <Poco/Net/HTTPRequestHandlerFactory.h>

#include "CEventLoopPulse.h"

namespace TargetAgent {
namespace Monitoring {

// One handler per request; every path goes to the same handler, which answers 404 itself.
class CMonitoringHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit CMonitoringHandlerFactory(const Communicator::CEventLoopPulse& eventLoop);

    Poco::Net::HTTPRequestHandler* createRequestHandler(
        const Poco::Net::HTTPServerRequest& request) override;

private:
    const Communicator::CEventLoopPulse& mEventLoop;
};

}  // namespace Monitoring
}  // namespace TargetAgent

#endif
