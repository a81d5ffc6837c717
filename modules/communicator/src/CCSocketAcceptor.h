#ifndef TARGET_AGENT_COMMUNICATOR_CC_SOCKET_ACCEPTOR_H
#define TARGET_AGENT_COMMUNICATOR_CC_SOCKET_ACCEPTOR_H

#include <Poco/AutoPtr.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAcceptor.h>
#include <Poco/Net/SocketNotification.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Timespan.h>
#include <Poco/Timestamp.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "CCommanControlServer.h"
#include "CControlClients.h"
#include "CControlReactor.h"
#include "CRetryPacing.h"
#include "CTlsContext.h"
#include "CTlsRefusalLog.h"

namespace TargetAgent {
namespace Communicator {

struct ControlClientLimits {
    uint64_t maxClients = 64;           // served at once; more are closed at once
    uint64_t idleTimeoutSeconds = 300;  // closed after sending nothing this long; 0: never
};

// The clients' TLS; plain TCP without a context.
struct ControlClientTls {
    std::shared_ptr<Tls::CTlsContext> context;
    uint64_t handshakeTimeoutSeconds = 5;  // clients not through their handshake by then
};

// Accepts command-and-control clients on port 1235; one service handler per client. It keeps
// the clients in bounds, so that they cannot take the descriptors the host port needs: a
// client beyond the limit is closed at once, clients that stay idle too long are closed, and
// while the process has no descriptors (or buffers, or memory) left it stops accepting for a
// growing pause instead of failing on every round of the reactor.
class CInboundBudget;

class CCSocketAcceptor : public Poco::Net::SocketAcceptor<CCommanControlServer> {
public:
    // Registers with the reactor and runs its time-outs on the reactor's rounds; the reactor
    // must not be running yet.
    CCSocketAcceptor(Poco::Net::ServerSocket& socket, CControlReactor& reactor,
                     Poco::NotificationQueue* queue,
                     const ControlClientLimits& limits = ControlClientLimits(),
                     ControlClientTls tls = ControlClientTls());
    ~CCSocketAcceptor() override;

    // With the reactor given at construction, whatever reactor is passed.
    // Requests take room in `budget`; while `mayRead` says no (checked once per reactor round)
    // no client is read. Set before the reactor runs.
    void setInbound(CInboundBudget* budget, std::function<bool()> mayRead);

    void registerAcceptor(Poco::Net::SocketReactor& reactor) override;
    void unregisterAcceptor() override;

protected:
    CCommanControlServer* createServiceHandler(Poco::Net::StreamSocket& socket) override;

private:
    void onConnectionRequest(const Poco::AutoPtr<Poco::Net::ReadableNotification>& notification);
    void onAcceptFailed(int error);
    // Stops taking connections until mResumeAt, and takes them again.
    void pauseAccepting();
    void resumeAccepting();
    void onPausedError(const Poco::AutoPtr<Poco::Net::ErrorNotification>& notification);
    void refuse(Poco::Net::StreamSocket& socket);
    // Once per reactor round: idle clients, the end of a pause in accepting.
    void onReactorRound();

    CControlReactor& mReactor;
    Poco::NotificationQueue* mQueue;
    const ControlClientLimits mLimits;
    const ControlClientTls mTls;
    CControlClients mClients;
    bool mRegistered;
    bool mPaused;  // after a failure, until mResumeAt
    Poco::Timestamp mResumeAt;
    CRetryPacing mAcceptPacing;
    CRetryPacing mRefusalLog;  // refusals only pace their log lines
    CInboundBudget* mInbound = nullptr;
    std::function<bool()> mMayRead;
    CTlsRefusalLog mTlsRefusals;
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
