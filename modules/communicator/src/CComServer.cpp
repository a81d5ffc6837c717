#include "CComServer.h"

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>
#include <sys/socket.h>

#include "CMessage.h"
#include "ComController.h"
#include "LogWriter.h"

namespace TargetAgent {
namespace Communicator {

using logger::LoggerId;
using logger::LogWriter;

namespace {
const int kListenBacklog = 64;
}

CComServer::CComServer(Poco::NotificationQueue& queue)
    : mPort(0),
      mQueue(queue),
      mConnectionExpired(false),
      mActivity("ComServer", [this] { runComServer(); }),
      mListener(nullptr) {}

CComServer::~CComServer() { stop(); }

void CComServer::start(unsigned short port) {
    LogWriter::logf(LoggerId::CommunicationHandler, Poco::Message::PRIO_WARNING,
                    "Communication server bind on port %hu", port);
    mPort = port;
    mActivity.start();
}

void CComServer::setConnectionExpired() {
    Poco::Mutex::ScopedLock lock(mMutex);
    mConnectionExpired = true;
    mCondition.signal();
}

void CComServer::signalNextServerRun() { setConnectionExpired(); }

void CComServer::wakeUpComServerActivity() { setConnectionExpired(); }

void CComServer::stop() {
    mActivity.stop();
    {
        Poco::Mutex::ScopedLock lock(mMutex);
        mConnectionExpired = true;
        mCondition.signal();
        // An accept that is waiting for a host would otherwise never return.
        if (mListener != nullptr) ::shutdown(mListener->impl()->sockfd(), SHUT_RDWR);
    }
    mActivity.wait();
}

void CComServer::notifyNewHostConnection() {
    mQueue.enqueueNotification(new CMessage(EVT_CLIENT_CONNECTED));
}

void CComServer::waitForCurrentConnectionExpires() {
    Poco::Mutex::ScopedLock lock(mMutex);
    while (!mConnectionExpired) mCondition.wait(mMutex);
}

void CComServer::setListener(Poco::Net::ServerSocket* listener) {
    Poco::Mutex::ScopedLock lock(mMutex);
    mListener = listener;
}

void CComServer::runComServer() {
    try {
        Poco::Net::ServerSocket listener;
        // Address reuse for quick restarts, but no port sharing: a second agent must not
        // silently serve the same port.
        listener.bind(Poco::Net::SocketAddress(mPort), true, false);
        listener.listen(kListenBacklog);
        setListener(&listener);
        try {
            while (!mActivity.isStopped()) {
                LogWriter::log(LoggerId::CommunicationHandler, Poco::Message::PRIO_WARNING,
                               "Waiting for client to connect");
                Poco::Net::StreamSocket accepted = listener.acceptConnection();
                mConnection = accepted;
                // The queue is the controller that the dispatcher takes the socket from.
                if (ComController* controller = ComController::owning(mQueue))
                    controller->mHostSocket = &mConnection;
                LogWriter::log(LoggerId::CommunicationHandler, Poco::Message::PRIO_WARNING,
                               "Connection established");
                {
                    Poco::Mutex::ScopedLock lock(mMutex);
                    mConnectionExpired = false;
                }
                notifyNewHostConnection();
                waitForCurrentConnectionExpires();
            }
        } catch (...) {
            setListener(nullptr);
            throw;
        }
        setListener(nullptr);
        listener.close();
    } catch (Poco::Net::NetException& exception) {
        // An accept woken by stop() is no failure.
        if (!mActivity.isStopped()) {
            LogWriter::logException(LoggerId::CommunicationHandler, exception);
            LogWriter::log(LoggerId::CommunicationHandler, Poco::Message::PRIO_ERROR,
                           "Another connection already open ?");
        }
    } catch (Poco::Exception& exception) {
        if (!mActivity.isStopped()) {
            LogWriter::logException(LoggerId::CommunicationHandler, exception);
            LogWriter::log(LoggerId::CommunicationHandler, Poco::Message::PRIO_ERROR,
                           "Another Exception Occured in CComServer::runComServer()");
        }
    }
    LogWriter::log(LoggerId::CommunicationHandler, Poco::Message::PRIO_WARNING,
                   "Target Agent Server Closed");
}

}  // namespace Communicator
}  // namespace TargetAgent
