/*
 * Keeps a listening port for hosts open on an activity of its own until stop() is called. Control
 * runs down through nested loops: serveAddress() opens the listener and retries with growing
 * failure counts, serveHosts() takes one connection after another, hands it to the controller if
 * there is one, queues a notification and then waits until there is room for a further host. Other
 * threads steer it through mMutex and mCondition, which guard the listener pointer, the count of
 * hosts served and the expiry flag. Whoever finishes with a host has to report the expiry, or the
 * accept loop stays blocked at the limit.
 */
#include "CComServer.h"

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <utility>

#include "CDeadHostTimeout.h"
#include "CListenAddress.h"
#include "CMessage.h"
#include "CRetryPacing.h"
#include "CTlsHostAcceptor.h"
#include "CUnsentDataLimit.h"
#include "ComController.h"
#include "LogWriter.h"

namespace TargetAgent {
namespace Communicator {

using logger::LoggerId;
using logger::LogWriter;

namespace {
const int kListenBacklog = 64;
}

CComServer::CComServer(Poco::NotificationQueue& queue, HostPortOptions options)
    : mPort(0),
      mOptions(std::move(options)),
      mQueue(queue),
      mController(nullptr),
      mConnectionExpired(false),
      mActivity("ComServer", [this] { runComServer(); }),
      mListener(nullptr) {
    if (mOptions.tls)
        mTlsAcceptor.reset(new CTlsHostAcceptor(mOptions.tls, mOptions.tlsHandshakeTimeoutMs));
}

// The controller is itself the notification queue, so the same object gets the connection and the
// event that announces it. Without a controller the accepted socket stays in mConnection.
CComServer::CComServer(ComController& controller, HostPortOptions options)
    : CComServer(static_cast<Poco::NotificationQueue&>(controller), std::move(options)) {
    mController = &controller;
}

CComServer::~CComServer() { stop(); }

void CComServer::start(unsigned short port) {
    LogWriter::logf(LoggerId::CommunicationHandler, Poco::Message::PRIO_WARNING,
                    "Communication server bind on port %hu", port);
    // Set before the activity starts, because runComServer() reads it there without a lock.
    mPort = port;
    mActivity.start();
}

// Gives back one host's place, so it must be called once per host gone: with two hosts served, two
// calls for the same one would bring the count to 0 and let two more in. A call with no host
// counted leaves the count at 0 but still sets the flag.
void CComServer::setConnectionExpired() {
    Poco::Mutex::ScopedLock lock(mMutex);
    mConnectionExpired = true;
    if (mHostsServed > 0) --mHostsServed;
    mCondition.signal();
}

// A limit of 0 is treated as 1. With a limit of 2, the first host raises the count to 1 and this
// returns at once; the second raises it to 2 and the accept loop waits here for an expiry or a
// stop.
void CComServer::waitForRoomForAnotherHost() {
    Poco::Mutex::ScopedLock lock(mMutex);
    // stop() signals the condition under the mutex after its request: it is never missed.
    while (mHostsServed >= std::max<uint64_t>(mOptions.maxHosts, 1) && !mActivity.isStopped())
        mCondition.wait(mMutex);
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
    if (mTlsAcceptor) mTlsAcceptor->stop();
    // Waits with mMutex released: the server thread needs it to leave its pauses and to clear the
    // listener, so holding it here would deadlock.
    mActivity.wait();
}

void CComServer::notifyNewHostConnection() {
    // The queue takes over the reference to the new message, so nothing is deleted here.
    mQueue.enqueueNotification(new CMessage(EVT_CLIENT_CONNECTED));
}

// Watches the flag, not the count: with several hosts served, the first expiry ends the wait, and
// so does stop(). The next accepted host clears the flag again.
void CComServer::waitForCurrentConnectionExpires() {
    Poco::Mutex::ScopedLock lock(mMutex);
    while (!mConnectionExpired) mCondition.wait(mMutex);
}

bool CComServer::waitUntilListening(long timeoutMs) {
    Poco::Mutex::ScopedLock lock(mMutex);
    const Poco::Timestamp start;
    while (mListener == nullptr) {
        // The time left is worked out anew after each wake-up, so that a broadcast for a cleared
        // listener does not extend the wait: with 500 ms given and a wake-up after 200, 300
        // remain. A time-out of 0 just reports the present state.
        const long left = timeoutMs - static_cast<long>(start.elapsed() / 1000);
        if (left <= 0 || !mListeningCondition.tryWait(mMutex, left)) return mListener != nullptr;
    }
    return true;
}

void CComServer::setListener(Poco::Net::ServerSocket* listener) {
    Poco::Mutex::ScopedLock lock(mMutex);
    mListener = listener;
    mListeningCondition.broadcast();
}

void CComServer::runComServer() {
    Poco::Net::SocketAddress address;
    if (CListenAddress::resolve(mOptions.bindAddress, mPort, address))
        serveAddress(address);
    else
        LogWriter::logf(LoggerId::CommunicationHandler, Poco::Message::PRIO_ERROR,
                        "Network.BindAddress '%s' is not an IP address; the host port stays closed",
                        mOptions.bindAddress);
    LogWriter::log(LoggerId::CommunicationHandler, Poco::Message::PRIO_WARNING,
                   "Target Agent Server Closed");
}

void CComServer::serveAddress(const Poco::Net::SocketAddress& address) {
    // Only a stop request ends the server: a port that cannot be bound yet (in use, or an
    // address the machine does not have yet), or an accept that fails, is tried again, so that
    // the agent is never left without its host port.
    CRetryPacing bindPacing;
    while (!mActivity.isStopped()) {
        // A fresh socket for each attempt, so nothing of a failed bind carries over to the next.
        Poco::Net::ServerSocket listener;
        if (!openListener(listener, address, bindPacing)) {
            pauseBeforeRetry(bindPacing.delayMs());
            continue;
        }
        bindPacing.succeeded();
        serveHosts(listener);
        listener.close();
    }
}

bool CComServer::openListener(Poco::Net::ServerSocket& listener,
                              const Poco::Net::SocketAddress& address, CRetryPacing& pacing) {
    try {
        CListenAddress::open(listener, address, kListenBacklog);
        return true;
    } catch (...) {
        if (pacing.failed()) reportBindFailure(address, pacing.failures());
        return false;
    }
}

void CComServer::reportBindFailure(const Poco::Net::SocketAddress& address, unsigned failures) {
    try {
        // Rethrows the exception in flight to sort it by type, so this may only be called from
        // within a catch block; elsewhere it would terminate the process.
        throw;
    } catch (Poco::Net::NetException& exception) {
        LogWriter::logException(LoggerId::CommunicationHandler, exception);
        LogWriter::log(LoggerId::CommunicationHandler, Poco::Message::PRIO_ERROR,
                       "Another connection already open ?");
    } catch (...) {
        LogWriter::logCurrentException(LoggerId::CommunicationHandler);
        LogWriter::log(LoggerId::CommunicationHandler, Poco::Message::PRIO_ERROR,
                       "Another Exception Occured in CComServer::runComServer()");
    }
    LogWriter::logf(LoggerId::CommunicationHandler, Poco::Message::PRIO_ERROR,
                    "The host port %s could not be opened (%u times in a row); trying again",
                    address.toString(), failures);
}

void CComServer::serveHosts(Poco::Net::ServerSocket& listener) {
    // Published before the loop first checks for a stop: either stop() finds the listener and
    // shuts it down, or the loop sees the request and never accepts.
    setListener(&listener);
    if (mTlsAcceptor) mTlsAcceptor->start(listener);
    CRetryPacing acceptPacing;
    while (!mActivity.isStopped()) {
        if (acceptPacing.failures() == 0)
            LogWriter::log(LoggerId::CommunicationHandler, Poco::Message::PRIO_WARNING,
                           "Waiting for client to connect");
        if (!acceptHost(listener, acceptPacing)) {
            // After a stop this returns at once, and the loop condition then ends the serving.
            pauseBeforeRetry(acceptPacing.delayMs());
            continue;
        }
        acceptPacing.succeeded();
        // The event loop takes the connection from the controller.
        if (mController != nullptr) {
            mController->hostAccepted(mConnection, mConnectionTls);
            // Drops this object's references to the socket and the TLS session, which would
            // otherwise keep them alive after the controller has let go of them.
            mConnection = Poco::Net::StreamSocket();
            mConnectionTls.reset();
        }
        LogWriter::log(LoggerId::CommunicationHandler, Poco::Message::PRIO_WARNING,
                       "Connection established");
        {
            // Counted before the notification goes out, so that an expiry it leads to finds this
            // host in the count and is not overwritten by the reset of the flag.
            Poco::Mutex::ScopedLock lock(mMutex);
            mConnectionExpired = false;
            ++mHostsServed;
        }
        notifyNewHostConnection();
        waitForRoomForAnotherHost();
    }
    if (mTlsAcceptor) mTlsAcceptor->stop();
    // Cleared before the caller closes the listener, so that stop() cannot shut down a descriptor
    // that is closed or already reused.
    setListener(nullptr);
}

bool CComServer::acceptHost(Poco::Net::ServerSocket& listener, CRetryPacing& pacing) {
    if (mTlsAcceptor) return takeTlsHost();
    try {
        Poco::Net::StreamSocket accepted = listener.acceptConnection();
        // Runs before mConnection is set: if it throws, the attempt counts as a failed accept and
        // the local socket closes the connection.
        prepareHostSocket(accepted);
        mConnection = accepted;
        return true;
    } catch (...) {
        // An accept woken by stop() is no failure. Any other (no descriptors or buffers left,
        // a connection aborted before it was taken) passes.
        if (!mActivity.isStopped() && pacing.failed()) {
            LogWriter::logCurrentException(LoggerId::CommunicationHandler);
            LogWriter::logf(LoggerId::CommunicationHandler, Poco::Message::PRIO_ERROR,
                            "Accepting a host connection failed (%u times in a row); trying again",
                            pacing.failures());
        }
        return false;
    }
}

bool CComServer::takeTlsHost() {
    TlsHost host;
    if (!mTlsAcceptor->take(host)) return false;
    prepareHostSocket(host.socket);
    mConnection = host.socket;
    mConnectionTls = host.session;
    return true;
}

// A socket option that cannot be set only costs a warning; the host is served all the same.
void CComServer::prepareHostSocket(Poco::Net::StreamSocket& socket) {
    std::string error;
    if (!CDeadHostTimeout::apply(socket.impl()->sockfd(), mOptions.deadHostTimeoutSeconds, error))
        LogWriter::logf(LoggerId::CommunicationHandler, Poco::Message::PRIO_WARNING,
                        "A vanished host will not be noticed on this connection: %s", error);
    if (!CUnsentDataLimit::apply(socket.impl()->sockfd(), mOptions.unsentLimitBytes, error))
        LogWriter::logf(LoggerId::CommunicationHandler, Poco::Message::PRIO_WARNING,
                        "Heartbeat answers may wait behind the whole socket buffer on this "
                        "connection: %s",
                        error);
}

void CComServer::pauseBeforeRetry(long delayMs) {
    const Poco::Timestamp start;
    Poco::Mutex::ScopedLock lock(mMutex);
    // stop() signals the condition under the mutex after its request: it is never missed.
    while (!mActivity.isStopped()) {
        // mCondition is also signalled when a host expires, so an early wake-up only waits out the
        // rest: woken 400 ms into a delay of 1000, it waits 600 more.
        const long left = delayMs - static_cast<long>(start.elapsed() / 1000);
        if (left <= 0) return;
        mCondition.tryWait(mMutex, left);
    }
}

}  // namespace Communicator
}  // namespace TargetAgent
