/*
 * Calls a round handler, if one is set, after each timeout, idle or busy callback of Poco's
 * SocketReactor, once the base class has done its part.
 */
#include "CControlReactor.h"

namespace TargetAgent {
namespace Communicator {

void CControlReactor::onTimeout() {
    Poco::Net::SocketReactor::onTimeout();
    runRoundHandler();
}

void CControlReactor::onIdle() {
    Poco::Net::SocketReactor::onIdle();
    runRoundHandler();
}

void CControlReactor::onBusy() {
    Poco::Net::SocketReactor::onBusy();
    runRoundHandler();
}

void CControlReactor::runRoundHandler() {
    if (mRoundHandler) mRoundHandler();
}

}  // namespace Communicator
}  // namespace TargetAgent
