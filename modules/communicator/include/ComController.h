#ifndef TARGET_AGENT_COMMUNICATOR_COM_CONTROLLER_H
#define TARGET_AGENT_COMMUNICATOR_COM_CONTROLLER_H

#include <Poco/Mutex.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/NotificationQueue.h>

#include <atomic>
#include <chrono>
#include <memory>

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
    // Closes the host connection and stops the servers; only when a host is connected.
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
    void onMessageReceived(const PluginInterface::ProtocolMessage* message);
    void sendProtHndlrControlMessageToHost(Protocol::Ctrl::ProtHandlerCtrlMessage& message);
    void sendHeartbeatResponse();
    void sendVersionInformation();
    void sendChronographCalibrationTimestampMessage();
    void adjustMessagePayloadBufferSize(int size);

    Poco::Mutex mEventMutex;
    // Written by the connection server after each accept, read by the dispatcher.
    Poco::Net::StreamSocket* mHostSocket;
    std::shared_ptr<Tls::CTlsSession> mHostTls;  // null on a plain connection

private:
    void handleControlMessage(const PluginInterface::ProtocolMessage& message);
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
