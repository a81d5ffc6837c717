#ifndef TARGET_AGENT_COMMUNICATOR_C_TLS_HOST_ACCEPTOR_H
#define TARGET_AGENT_COMMUNICATOR_C_TLS_HOST_ACCEPTOR_H

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timestamp.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "CTlsRefusalLog.h"
#include "CTlsSession.h"

namespace TargetAgent {
namespace Communicator {

// A host connection whose TLS handshake succeeded.
struct TlsHost {
    Poco::Net::StreamSocket socket;
    std::shared_ptr<Tls::CTlsSession> session;
};

// Takes the TLS connections of the host port on a thread of its own, also while a host is
// served, so that a client that fails its handshake (plain text, a certificate not accepted)
// is refused at once and one that stalls in it is dropped after the handshake time-out,
// without holding up anyone. Many handshakes go on side by side. Verified hosts wait in line
// until the connection server takes them, as plain ones wait in the listen backlog.
class CTlsHostAcceptor {
public:
    CTlsHostAcceptor(std::shared_ptr<Tls::CTlsContext> context, int handshakeTimeoutMs);
    ~CTlsHostAcceptor();
    CTlsHostAcceptor(const CTlsHostAcceptor&) = delete;
    CTlsHostAcceptor& operator=(const CTlsHostAcceptor&) = delete;

    // Serves `listener` (not owned) until stop().
    void start(Poco::Net::ServerSocket& listener);
    // Waits for the next verified host; false once stopping.
    bool take(TlsHost& host);
    // Ends the thread; verified hosts not taken are closed. Callable from any thread.
    void stop();

private:
    static constexpr size_t kMaxHandshakes = 32;  // beyond: left in the listen backlog
    static constexpr size_t kMaxWaiting = 4;      // verified hosts in line; beyond: refused

    struct Handshake {
        TlsHost host;
        std::string peer;
        Poco::Timestamp started;
        short events;
    };

    void run(int listenerFd);
    void acceptAll(int listenerFd);
    // False when the handshake is over (done or refused).
    bool advance(Handshake& handshake);
    void expire();
    void refuse(Handshake& handshake, const std::string& reason);

    const std::shared_ptr<Tls::CTlsContext> mContext;
    const int mHandshakeTimeoutMs;
    CTlsRefusalLog mRefusals;
    int mWakeFd;
    std::vector<Handshake> mHandshakes;  // the thread's own
    std::mutex mMutex;
    std::condition_variable mReady;
    std::deque<TlsHost> mWaiting;  // guarded by mMutex
    bool mStopping = false;        // guarded by mMutex
    std::mutex mJoinMutex;         // stop() may be called from two threads at once
    std::thread mThread;
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
