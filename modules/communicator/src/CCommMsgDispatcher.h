#ifndef TARGET_AGENT_COMMUNICATOR_C_COMM_MSG_DISPATCHER_H
#define TARGET_AGENT_COMMUNICATOR_C_COMM_MSG_DISPATCHER_H

#include <Poco/Condition.h>
#include <Poco/Mutex.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Types.h>

#include <deque>
#include <vector>

#include "CWorkerThread.h"
#include "ProtocolMessage.h"
#include "target_agent_prot_frame.pb.h"

namespace TargetAgent {
namespace Communicator {

// Carries the traffic of one host connection. The receiver reads frames and posts each
// complete message to the controller's queue; the sender writes the queued records to the
// socket, urgent ones first, several frames per system call.
class CCommMsgDispatcher {
public:
    enum socket_error_codes_t {
        SOCKET_NO_ERROR = 0,
        SOCKET_CONNECTION_CLOSED = 1,
        SOCKET_TIMEOUT = 2,
        SOCKET_READ_ERROR = 3,
    };

    // Takes the socket of the current host connection from the controller's mHostSocket.
    explicit CCommMsgDispatcher(Poco::NotificationQueue& queue);
    // Serves the given connected socket (not owned); for host-side tools and tests.
    CCommMsgDispatcher(Poco::NotificationQueue& queue, Poco::Net::StreamSocket* socket);
    // closeConnection() must have run before.
    virtual ~CCommMsgDispatcher();

    CCommMsgDispatcher(const CCommMsgDispatcher&) = delete;
    CCommMsgDispatcher& operator=(const CCommMsgDispatcher&) = delete;

    // Receive path.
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
    void closeConnection();
    void pushMessageToQueue(const PluginInterface::ProtocolMessage* message);
    const PluginInterface::ProtocolMessage* popMessageFromQueue();
    void notifyMessagesAvailable();
    void waitForMessagesAvailable();
    void updateMessageAvailableFlag();
    const PluginInterface::ProtocolMessage* waitForNextMessageToSend();
    void runSenderActivity();
    bool transmitMessageHeader(const PluginInterface::ProtocolMessage* message) const;
    bool transmitMessagePayload(const PluginInterface::ProtocolMessage* message) const;
    bool transmitMessage(const PluginInterface::ProtocolMessage* message) const;
    bool writeNBytesToSocket(const unsigned char* data, int count) const;
    void disposeMessage(const PluginInterface::ProtocolMessage* message);
    void clearPendingMessages();
    void shutdownSenderBranch();
    void shutdownReceiverBranch();

    // The sequence check of resource-monitor records: compares `current` with the timestamp
    // of the last resource-monitor record any sender of the process took, logs an error when
    // it does not rise, remembers `current`. Returns current - last.
    static Poco::Int64 checkResourceMonitorSequence(unsigned long long current);

    // Writing to a connection the host has closed must fail, not end the process.
    static void ignoreBrokenPipeSignal();

private:
    struct WriteGroup;
    enum class FrameOutcome { kRecord, kSkipped, kReadFailed, kGiveUp };

    void startActivities();
    // Reads exactly `count` bytes. Once a frame has begun (`frameStarted`, or some bytes of
    // this read arrived), a receive time-out does not abandon it: the read goes on unless
    // the receiver has been asked to stop.
    bool readFrameBytes(unsigned char* buffer, int count, socket_error_codes_t& error,
                        bool frameStarted);
    // Length byte and header. False when a read failed; otherwise `parsed` tells whether
    // the header is a valid one.
    bool readFrameHeader(Protocol::Frame::Header& header, socket_error_codes_t& error,
                         bool& parsed);
    PluginInterface::ProtocolMessage* readFramePayload(const Protocol::Frame::Header& header,
                                                       socket_error_codes_t& error,
                                                       bool& allocationFailed);
    FrameOutcome receiveFrame(PluginInterface::ProtocolMessage*& record,
                              socket_error_codes_t& error);
    void postEvent(int eventId, const PluginInterface::ProtocolMessage* record = nullptr);

    // Takes everything queued (up to a batch limit) in queue order under one lock.
    void takeQueuedMessages(std::vector<const PluginInterface::ProtocolMessage*>& batch);
    // Writes the batch in order; false when the connection has to be given up.
    bool transmitBatch(std::vector<const PluginInterface::ProtocolMessage*>& batch,
                       WriteGroup& group, Poco::Int64& failures);
    // Writes the frames of one group; `sentFrames` complete frames went out. On failure
    // `partial` tells whether the failing frame went out in part.
    bool writeGroup(WriteGroup& group, size_t& sentFrames, bool& partial);
    void giveUpConnection();

    Poco::Net::StreamSocket* mConnectionSocket;
    Poco::NotificationQueue& mEventQueue;
    CWorkerThread mReceiverActivity;
    CWorkerThread mSenderActivity;
    std::deque<const PluginInterface::ProtocolMessage*> mMessageQueue;
    Poco::Mutex mQueueMutex;
    Poco::Condition mMessageAvailableCondition;
    bool mMessageAvailableFlag;
    // Guarded by mQueueMutex: a record has been queued on this connection, and the first one
    // is still waiting at the front of the queue.
    bool mFirstRecordQueued = false;
    bool mFirstRecordWaiting = false;
    unsigned char* mMessagePayloadReceiveBuffer;
    int mMessagePayloadReceiveBufferSize;
    Poco::Int64 mSendTimeout;
    Poco::Int64 mReceiveTimeout;
    Poco::Int64 mMaxTransmitFailures;

    static unsigned long long lastTimestamp;
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
