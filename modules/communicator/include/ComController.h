#ifndef TARGET_AGENT_COMMUNICATOR_COM_CONTROLLER_H
#define TARGET_AGENT_COMMUNICATOR_COM_CONTROLLER_H

#include <Poco/Mutex.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/NotificationQueue.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CComServer.h"
#include "CEventLoopPulse.h"
#include "CHostMessageSink.h"
#include "CHostPathLimits.h"
#include "CMessage.h"
#include "CTlsSession.h"
#include "CWorkerThread.h"
#include "ConnectionStatusNotifier.h"
#include "OptionalSettings.h"
#include "ProtocolMessage.h"
#include "target_agent_prot_ctrl.pb.h"

namespace TargetAgent {
namespace Communicator {

class CCommMsgDispatcher;
class CCSocketAcceptor;
class CHostFanOut;
class CControlReactor;
class CInboundBudget;

// The hub of host communication; the object itself is the event queue that the connection
// server, the dispatcher and the command-and-control server post to. One event-loop thread
// handles the events one at a time.
class ComController : public Poco::NotificationQueue, public PluginInterface::CHostMessageSink {
public:
    static constexpr unsigned short kCommandControlPort = 1235;
    static constexpr unsigned short kDefaultHostPort = 1234;

    // Binds the command-and-control port 1235 at once; throws the network exception when it is
    // in use. A bind address of the settings that does not parse, or that the machine does not
    // have, is logged and leaves the port closed. start() serves hosts on `hostPort`.
    explicit ComController(
        unsigned short hostPort = kDefaultHostPort,
        const Configuration::OptionalSettings& settings = Configuration::OptionalSettings());
    ~ComController();

    void start();
    // Waits until the host port listens (start() opens it on a thread of its own); false when
    // it does not within `timeoutMs`.
    bool waitUntilHostPortListens(long timeoutMs);
    // Closes the host connections and stops the servers; only when a host is connected.
    void stop();
    // The same, but waits at most `wait` (zero: no bound) for the event handler that runs;
    // false, with nothing done, when it is still busy then (a plugin's callback that hangs).
    bool stop(std::chrono::milliseconds wait);
    // Takes ownership; sent while a host is connected, deleted otherwise.
    void sendMessage(const PluginInterface::ProtocolMessage* message) override;
    bool sendRecord(PluginInterface::MessageType type, int length, const unsigned char* payload,
                    unsigned long long timestamp, bool needsRoom) override;

    // The flow control of the current connection (see CHostMessageSink); without a host there
    // is room and no replay. A replay is handed at most kReplayStepBytes per drain signal, so
    // that control messages are answered between the steps.
    static constexpr size_t kReplayStepBytes = 1024 * 1024;
    bool hasRoomFor(const PluginInterface::ProtocolMessage& message) const override;
    size_t replayAllowance() const override;
    bool requestDrainSignal() override;
    DeliveryProgress deliveryProgress() const override;
    // Counted by the dispatcher of the current connection.
    PluginInterface::DeliveryCounters& deliveryCounters() { return mDeliveryCounters; }

    // From the settings; each new connection takes them.
    const CHostPathLimits& hostPathLimits() const { return mHostPathLimits; }
    // What the host and the command-and-control clients sent that waits for the event loop.
    CInboundBudget& inboundBudget() { return *mInbound; }
    // At most this many control answers wait for the host; a heartbeat request beyond them
    // is not answered (counted as ta_heartbeats_dropped_total), and command-and-control
    // clients are not read meanwhile.
    static constexpr size_t kMaxWaitingAnswers = 4;
    // Whether command-and-control requests may be read: their records and answers can go.
    bool acceptsControlRequests() const;
    // The listeners' TLS context; null without TLS settings or when they cannot be used
    // (tlsUnusable()).
    const std::shared_ptr<Tls::CTlsContext>& tlsContext() const { return mTls; }
    bool tlsUnusable() const { return mTlsUnusable; }

    // Who hears of connection changes and receives the host's messages for the plugins (the
    // plugin proxy); null (before start-up, after shutdown released it) drops them.
    void setConnectionStatusNotifier(PluginManagement::ConnectionStatusNotifier* plugins);

    // Blocks until the event handler that is running (if any) has finished; used at shutdown
    // before components that event handlers call into are released.
    void waitForIdleEventLoop();
    // The same within `wait` (zero: no bound); false when the handler is still busy.
    bool waitForIdleEventLoop(std::chrono::milliseconds wait);
    // How the event loop shows it is alive (health check, service manager's watchdog).
    const CEventLoopPulse& eventLoopPulse() const { return mEventLoopPulse; }

    void runEventLoop();
    void dispatchCommunicatorEvent(CMessage* event);
    void onClientConnected(CMessage* event);
    void oConnectionClosedbyClient();
    // From the host with `hostId` (0: the primary).
    void onMessageReceived(const PluginInterface::ProtocolMessage* message, uint64_t hostId = 0);
    void sendProtHndlrControlMessageToHost(Protocol::Ctrl::ProtHandlerCtrlMessage& message);
    void sendHeartbeatResponse();
    void sendVersionInformation();
    void sendChronographCalibrationTimestampMessage();
    void adjustMessagePayloadBufferSize(int size);

    // The connection server hands each accepted host over; the event loop serves it.
    void hostAccepted(const Poco::Net::StreamSocket& socket, std::shared_ptr<Tls::CTlsSession> tls);
    // Where the primary host's sender hands its frames to the observer hosts; null while
    // Network.MaxHosts is 1.
    CHostFanOut* hostFanOut() { return mFanOut.get(); }

    Poco::Mutex mEventMutex;
    // Of the host whose dispatcher is being made, read by the dispatcher: its socket, its TLS
    // session (null on a plain connection) and the id its events carry.
    Poco::Net::StreamSocket* mHostSocket;
    std::shared_ptr<Tls::CTlsSession> mHostTls;
    uint64_t mHostId = 0;

private:
    // A host connection the event loop serves.
    struct HostLink {
        Poco::Net::StreamSocket socket;
        std::shared_ptr<Tls::CTlsSession> tls;
        uint64_t id = 0;
        std::string peer;
        // An observer's; the primary's is mDispatcher.
        std::unique_ptr<CCommMsgDispatcher> dispatcher;
    };
    enum class ObserverEnd { kClosed, kFellBehind, kStopping };

    static bool isControlMessage(const PluginInterface::ProtocolMessage* message);
    std::unique_ptr<HostLink> takeAcceptedHost();
    void servePrimary(std::unique_ptr<HostLink> link);
    void serveObserver(std::unique_ptr<HostLink> link);
    // The observer with this id; null when it is none (the primary's, or one that is gone).
    HostLink* observerOf(uint64_t hostId);
    void closeObserver(uint64_t hostId, ObserverEnd end);
    void closeAllObservers();
    void handleControlMessage(const PluginInterface::ProtocolMessage& message, uint64_t hostId);
    void sendProtHndlrControlMessage(Protocol::Ctrl::ProtHandlerCtrlMessage& message,
                                     CCommMsgDispatcher* dispatcher);
    void answerHeartbeat(uint64_t hostId);
    // Event loop only: whether the connected host's control answers are at
    // kMaxWaitingAnswers; published for the command-and-control reactor, which must not
    // touch the dispatcher (it goes on the event loop).
    bool answersBacklogged();
    // False, logged, when the settings leave port 1235 closed.
    bool openCommandControlPort();

    const unsigned short mHostPort;
    const Configuration::OptionalSettings mSettings;
    // The listeners' TLS; null without. A TLS setting that cannot be used keeps the ports
    // it is for closed rather than open them in plain text.
    bool mTlsUnusable = false;
    const std::shared_ptr<Tls::CTlsContext> mTls;
    const CHostPathLimits mHostPathLimits;
    std::atomic<PluginManagement::ConnectionStatusNotifier*> mPlugins;
    const std::unique_ptr<CInboundBudget> mInbound;
    std::atomic<bool> mAnswersBacklogged{false};
    CEventLoopPulse mEventLoopPulse;
    CWorkerThread mEventLoop;
    // Read without a lock by plugin threads in sendMessage.
    std::atomic<CCommMsgDispatcher*> mDispatcher;
    // Of the current connection; set back when a connection begins.
    std::atomic<uint64_t> mConnectionNumber{0};
    PluginInterface::DeliveryCounters mDeliveryCounters;
    // Accepted by the connection server, not yet taken by the event loop.
    std::mutex mAcceptedMutex;
    std::deque<std::unique_ptr<HostLink>> mAccepted;
    uint64_t mLastHostId = 0;                           // event loop only
    std::unique_ptr<HostLink> mPrimaryLink;             // event loop only
    std::vector<std::unique_ptr<HostLink>> mObservers;  // event loop only, oldest first
    const std::unique_ptr<CHostFanOut> mFanOut;
    CComServer mComServer;
    unsigned char* mPayloadBuffer;
    int mPayloadBufferSize;
    Poco::Net::ServerSocket mCcServerSocket;
    bool mCommandControlOpen;
    std::unique_ptr<CControlReactor> mReactor;
    CWorkerThread mReactorThread;
    CCSocketAcceptor* mAcceptor;
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
