#include "ComController.h"

#include "CCSocketAcceptor.h"
#include "CCommMsgDispatcher.h"

namespace TargetAgent {
namespace Communicator {

// Placeholder: the event loop, connection handling and control messages land with the
// host-connection work.
ComController::ComController()
    : mHostSocket(nullptr),
      mEventLoop(this, &ComController::runEventLoop),
      mDispatcher(nullptr),
      mComServer(*this),
      mPayloadBuffer(new unsigned char[128]),
      mPayloadBufferSize(128),
      mAcceptor(nullptr) {}

ComController::~ComController() { delete[] mPayloadBuffer; }

void ComController::start() {}
void ComController::stop() {}
void ComController::sendMessage(const PluginInterface::ProtocolMessage* message) { delete message; }
void ComController::waitForIdleEventLoop() { Poco::Mutex::ScopedLock lock(mEventMutex); }
void ComController::runEventLoop() {}
void ComController::dispatchCommunicatorEvent(CMessage*) {}
void ComController::onClientConnected(CMessage*) {}
void ComController::oConnectionClosedbyClient() {}
void ComController::onMessageReceived(const PluginInterface::ProtocolMessage* message) {
    delete message;
}
void ComController::sendProtHndlrControlMessageToHost(Protocol::Ctrl::ProtHandlerCtrlMessage&) {}
void ComController::sendHeartbeatResponse() {}
void ComController::sendVersionInformation() {}
void ComController::sendChronographCalibrationTimestampMessage() {}
void ComController::adjustMessagePayloadBufferSize(int) {}

}  // namespace Communicator
}  // namespace TargetAgent
