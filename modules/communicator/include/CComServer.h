#ifndef TARGET_AGENT_COMMUNICATOR_C_COM_SERVER_H
#define TARGET_AGENT_COMMUNICATOR_C_COM_SERVER_H

#include <Poco/Condition.h>
#include <Poco/Mutex.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/NotificationQueue.h>

#include <cstdint>
#include <memory>
#include <string>

#include "CWorkerThread.h"

namespace TargetAgent {
namespace Tls {
class CTlsContext;
class CTlsSession;
}  // namespace Tls
namespace Communicator {

class ComController;

class CRetryPacing;
class CTlsHostAcceptor;

// How the host port is served.
struct HostPortOptions {
    std::string bindAddress;                // empty: every address
    uint64_t deadHostTimeoutSeconds = 0;    // 0: the host socket as accepted
    uint64_t unsentLimitBytes = 0;          // kernel's unsent host data; 0: the system's own
    std::shared_ptr<Tls::CTlsContext> tls;  // null: plain TCP
    int tlsHandshakeTimeoutMs = 5000;
    uint64_t maxHosts = 1;  // hosts served at once
};

// Accepts the hosts' TCP connections, at most maxHosts at a time: while that many are served
// it accepts nothing else (a further host waits in the listen backlog) until the controller
// signals that one of them has ended.
class CComServer {
public:
    explicit CComServer(Poco::NotificationQueue& queue,
                        HostPortOptions options = HostPortOptions());
    // Serves the controller: posts to its queue and publishes each accepted socket to it.
    explicit CComServer(ComController& controller, HostPortOptions options = HostPortOptions());
    virtual ~CComServer();

    void start(unsigned short port);
    void signalNextServerRun();
    void wakeUpComServerActivity();
    void stop();
    void notifyNewHostConnection();
    void waitForCurrentConnectionExpires();
    // Waits until the host port listens; false when it does not within `timeoutMs`.
    bool waitUntilListening(long timeoutMs);
    void runComServer();

private:
    void setConnectionExpired();
    // Waits until fewer than maxHosts hosts are served, or a stop request.
    void waitForRoomForAnotherHost();
    // Publishes the listening socket so that stop() can wake a blocking accept.
    void setListener(Poco::Net::ServerSocket* listener);
    // Listens on `address` until a stop request.
    void serveAddress(const Poco::Net::SocketAddress& address);
    bool openListener(Poco::Net::ServerSocket& listener, const Poco::Net::SocketAddress& address,
                      CRetryPacing& pacing);
    // Inside a catch block: logs why the port could not be opened.
    static void reportBindFailure(const Poco::Net::SocketAddress& address, unsigned failures);
    // Accepts hosts one at a time until a stop request.
    void serveHosts(Poco::Net::ServerSocket& listener);
    bool acceptHost(Poco::Net::ServerSocket& listener, CRetryPacing& pacing);
    // The next host whose TLS handshake succeeded; false once stopping.
    bool takeTlsHost();
    // Gives the host connection the dead-host time-out.
    void prepareHostSocket(Poco::Net::StreamSocket& socket);
    // Waits before the next attempt; a stop request ends the wait at once.
    void pauseBeforeRetry(long delayMs);

    unsigned short mPort;
    const HostPortOptions mOptions;
    Poco::Net::StreamSocket mConnection;
    Poco::NotificationQueue& mQueue;
    ComController* mController;  // null when serving a plain queue
    Poco::Mutex mMutex;
    Poco::Condition mCondition;
    Poco::Condition mListeningCondition;  // with mMutex: a listener was set
    bool mConnectionExpired;
    uint64_t mHostsServed = 0;  // guarded by mMutex
    CWorkerThread mActivity;
    Poco::Net::ServerSocket* mListener;  // guarded by mMutex; null while none is open
    // With TLS: the handshakes of the host port, and the session of mConnection.
    std::unique_ptr<CTlsHostAcceptor> mTlsAcceptor;
    std::shared_ptr<Tls::CTlsSession> mConnectionTls;
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
