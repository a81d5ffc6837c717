#ifndef TARGET_AGENT_COMMUNICATOR_C_COMM_MSG_DISPATCHER_H
#define TARGET_AGENT_COMMUNICATOR_C_COMM_MSG_DISPATCHER_H

#include <Poco/Net/StreamSocket.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Types.h>

#include <atomic>
#include <memory>
#include <vector>

#include "CBatchWriter.h"
#include "CByteSink.h"
#include "CByteSource.h"
#include "CFrameReader.h"
#include "CHeapTrim.h"
#include "CHostMessageSink.h"
#include "CHostPathLimits.h"
#include "CInboundBudget.h"
#include "COutboundQueue.h"
#include "CTlsSession.h"
#include "CWorkerThread.h"
#include "ProtocolMessage.h"
#include "target_agent_prot_frame.pb.h"

namespace TargetAgent {
namespace Communicator {

class ComController;
class CHostFanOut;

// Which host a connection serves: its events carry `hostId`; the primary host's sender hands
// what it writes to `fanOut`'s observers (null: no observers).
struct HostRole {
    uint64_t hostId = 0;
    CHostFanOut* fanOut = nullptr;
    // An observer is written copies of the primary's frames: none of them it misses is lost.
    bool observer = false;
};

// Carries the traffic of one host connection on two threads. The receiver reads frames with
// the frame reader and posts each complete message to the controller's queue; the sender takes
// the records from the outbound queue and writes them with the batch writer, several frames
// per system call.
class CCommMsgDispatcher {
public:
    enum socket_error_codes_t {
        SOCKET_NO_ERROR = 0,
        SOCKET_CONNECTION_CLOSED = 1,
        SOCKET_TIMEOUT = 2,
        SOCKET_READ_ERROR = 3,
    };

    // Serves the controller's current host connection (its mHostSocket) and posts the events
    // to the controller, which is the event queue. Throws Poco::NullPointerException when the
    // controller has no host socket.
    explicit CCommMsgDispatcher(ComController& controller);
    // Kept for the design's API; the controller calls the overload above. A Poco queue tells
    // nothing of its type, so a queue not given as the controller has no host socket to serve:
    // throws Poco::NullPointerException.
    explicit CCommMsgDispatcher(Poco::NotificationQueue& queue);
    // Serves the given connected socket (not owned); for host-side tools and tests. With a TLS
    // session the frames go through it, with the same framing, batches and bounds. With an
    // inbound budget (not owned), each received record waits for room in it before it is
    // posted, and the receiver stops reading meanwhile.
    CCommMsgDispatcher(Poco::NotificationQueue& queue, Poco::Net::StreamSocket* socket,
                       const CHostPathLimits& limits = CHostPathLimits(),
                       std::shared_ptr<Tls::CTlsSession> tls = nullptr,
                       PluginInterface::DeliveryCounters* delivery = nullptr,
                       CInboundBudget* inbound = nullptr, const HostRole& role = HostRole());
    // closeConnection() must have run before.
    virtual ~CCommMsgDispatcher();

    CCommMsgDispatcher(const CCommMsgDispatcher&) = delete;
    CCommMsgDispatcher& operator=(const CCommMsgDispatcher&) = delete;

    // Receive path. The receiver loop reads whole frames through the frame reader; the single
    // reading steps are kept for the design's API, and nothing in the agent calls them.
    bool readNBytesFromSocket(unsigned char* buffer, int count, socket_error_codes_t& error);
    bool waitForProtocolMessageHeader(Protocol::Frame::Header& header, socket_error_codes_t& error);
    PluginInterface::ProtocolMessage* waitForProtocolMessagePayload(Protocol::Frame::Header& header,
                                                                    socket_error_codes_t& error);
    PluginInterface::ProtocolMessage* waitForNextCompleteProtocolMessage(
        socket_error_codes_t& error);
    void adjustMessagePayloadReceiveBuffer(int size);
    void runReceiverActivity();

    // Send path. sendMessage takes ownership of the record in every case.
    void sendMessage(const PluginInterface::ProtocolMessage* message);
    // CHostMessageSink::sendRecord(): the frame goes from `payload` into the caller's lane.
    bool sendRecord(PluginInterface::MessageType type, int length, const unsigned char* payload,
                    unsigned long long timestamp, bool needsRoom);
    // Ends the connection within moments whatever the host does: the socket is shut down so
    // that a blocked write returns, and what was still waiting is dropped (counted in the log).
    void closeConnection();

    // Flow control. Whether the record fits below the send-queue limit; frame bytes waiting
    // (queued or being written); posts EVT_QUEUE_DRAINED once they are below the resume mark.
    bool hasRoomFor(const PluginInterface::ProtocolMessage& message) const;
    // Whether `bytes` more fit below Network.SendQueueLimit.
    bool hasRoomForBytes(size_t bytes) const;
    size_t waitingBytes() const;
    // Urgent records (control answers, the calibration message) queued and not yet taken.
    size_t answersWaiting() const;
    // Queues a heartbeat answer, or counts it dropped when ComController::kMaxWaitingAnswers
    // answers wait already: a host that asks faster than it reads would otherwise pile them up.
    void answerHeartbeat();
    // From now on the receiver answers a heartbeat request itself, instead of posting it to
    // the event loop, when the event loop is done with everything this host sent before it: the
    // answer still tells the host that its earlier messages were handled, and it no longer waits
    // for the event loop's thread to be woken. Only with an inbound budget, whose events are
    // counted. The controller calls this once the connection's calibration message is queued:
    // no answer may come before it.
    void answerHeartbeatsOnReceipt();
    void requestDrainSignal();
    // An observer host's side: frames the primary's sender took, queued to be written here;
    // false when they do not fit below Network.ObserverQueueLimit.
    bool offerFrames(const COutboundQueue::Frames& frames);
    // Posts EVT_OBSERVER_BEHIND for this host.
    void reportFellBehind();
    const CHostPathLimits& limits() const { return mLimits; }
    void pushMessageToQueue(const PluginInterface::ProtocolMessage* message);
    void notifyMessagesAvailable();
    void waitForMessagesAvailable();
    void updateMessageAvailableFlag();
    void runSenderActivity();
    void clearPendingMessages();
    void shutdownSenderBranch();
    void shutdownReceiverBranch();

    // Kept for the design's API; nothing in the agent calls these. The sender takes batches
    // from the queue and writes them with the batch writer, not one record at a time.
    const PluginInterface::ProtocolMessage* popMessageFromQueue();
    const PluginInterface::ProtocolMessage* waitForNextMessageToSend();
    bool transmitMessageHeader(const PluginInterface::ProtocolMessage* message) const;
    bool transmitMessagePayload(const PluginInterface::ProtocolMessage* message) const;
    bool transmitMessage(const PluginInterface::ProtocolMessage* message) const;
    bool writeNBytesToSocket(const unsigned char* data, int count) const;
    void disposeMessage(const PluginInterface::ProtocolMessage* message);

    // The sequence check of resource-monitor records, shared by all senders of the process:
    // compares `current` with the timestamp of the last resource-monitor record any sender
    // took, logs an error when it does not rise, remembers `current`. Returns current - last.
    static Poco::Int64 checkResourceMonitorSequence(unsigned long long current);

    // Writing to a connection the host has closed must fail, not end the process.
    static void ignoreBrokenPipeSignal();

private:
    // False when the receiver has to end.
    bool deliver(const CFrameReader::FrameResult& frame);
    // Posts a received record once the inbound budget has room; false (the record deleted)
    // when the receiver was stopped meanwhile.
    bool postReceived(const PluginInterface::ProtocolMessage* record);
    // True when the receiver answered `record` itself (and deleted it).
    bool answeredOnReceipt(const PluginInterface::ProtocolMessage* record);
    void postEvent(int eventId, const PluginInterface::ProtocolMessage* record = nullptr);
    // Writes the frames merged from the lanes (one pass); false when the connection has to be
    // given up.
    bool transmitFrames();
    void checkResourceMonitorRecords(
        const std::vector<const PluginInterface::ProtocolMessage*>& batch);
    void giveUpConnection();
    // Stops both loops and makes a blocked read or write return.
    void interruptTraffic();

    const CHostPathLimits mLimits;
    const HostRole mRole;
    Poco::Net::StreamSocket* mConnectionSocket;
    Poco::NotificationQueue& mEventQueue;
    CInboundBudget* const mInbound;
    const std::shared_ptr<Tls::CTlsSession> mTls;  // null on a plain connection
    const std::unique_ptr<CByteSource> mSource;
    const std::unique_ptr<CByteSink> mSink;
    CFrameReader mFrameReader;  // used by the receiver thread only
    std::atomic<bool> mAnswersOnReceipt{false};
    // This connection's received records the event loop is not done with.
    const std::shared_ptr<std::atomic<size_t>> mUnhandledEvents;
    COutboundQueue mOutboundQueue;
    // Where the records that are not urgent are counted: the controller's, or this one's own.
    PluginInterface::DeliveryCounters mOwnDeliveryCounters;
    PluginInterface::DeliveryCounters& mDelivery;
    CBatchWriter mBatchWriter;  // its batches are written by the sender thread only
    CHeapTrim mHeapTrim;        // sender thread only
    // Declared last: the threads end before the parts they use are destroyed.
    CWorkerThread mReceiverActivity;
    CWorkerThread mSenderActivity;
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
