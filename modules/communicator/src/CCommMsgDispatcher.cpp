/*
 * Moves protocol records between one host socket and the agent's event queue, reading on one
 * thread and writing on another. Inbound frames pass from the byte source through the frame reader
 * to deliver(), which posts a record or a connection event; a heartbeat request may be answered on
 * the receiver thread instead. Outbound records wait in the outbound queue, urgent ones whole and
 * the others as encoded frames, until the sender takes and writes them. Closing sets both stop
 * flags, shuts the socket down, joins the sender, counts what it left and then joins the receiver.
 */
#include "CCommMsgDispatcher.h"

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/Timespan.h>

#include <csignal>
#include <mutex>
#include <new>
#include <string>

#include "CAgentMetrics.h"
#include "CDispatcherLog.h"
#include "CFrameCodec.h"
#include "CHostFanOut.h"
#include "CMessage.h"
#include "CRecordFrameCodec.h"
#include "CRecordMemory.h"
#include "CResourceMonitorSequenceCheck.h"
#include "CSocketByteSink.h"
#include "CSocketByteSource.h"
#include "CTlsByteSink.h"
#include "CTlsByteSource.h"
#include "ComController.h"
#include "LogWriter.h"
#include "ProtocolVersion.h"

namespace TargetAgent {
namespace Communicator {

using logger::LoggerId;
using logger::LogWriter;
using PluginInterface::ProtocolMessage;
using Protocol::CFrameCodec;

namespace {

// 500 seconds, used when no dead-host time-out is set; runSenderActivity() picks between this and
// the slice below.
const Poco::Int64 kSendTimeoutMicroseconds = 500000000;
// With a dead-host time-out a blocked write returns this often, so that a host that takes
// nothing is noticed whatever it sends.
const Poco::Int64 kSendSliceMicroseconds = 500000;
// Half a second: a receive on a silent connection returns this often, which gives the reader a
// chance to see the stop flag.
const Poco::Int64 kReceiveTimeoutMicroseconds = 500000;
// This many records failing in a row give the connection up.
const Poco::Int64 kMaxTransmitFailures = 100;

// The two enums are converted by plain casts below. If a value changes in only one of them, the
// build stops here instead of errors being reported under the wrong code.
static_assert(static_cast<int>(CFrameReader::ReadError::kNone) ==
                      CCommMsgDispatcher::SOCKET_NO_ERROR &&
                  static_cast<int>(CFrameReader::ReadError::kConnectionClosed) ==
                      CCommMsgDispatcher::SOCKET_CONNECTION_CLOSED &&
                  static_cast<int>(CFrameReader::ReadError::kTimeout) ==
                      CCommMsgDispatcher::SOCKET_TIMEOUT &&
                  static_cast<int>(CFrameReader::ReadError::kReadError) ==
                      CCommMsgDispatcher::SOCKET_READ_ERROR,
              "the frame reader's errors are the dispatcher's socket error codes");

CFrameReader::ReadError toReadError(CCommMsgDispatcher::socket_error_codes_t error) {
    return static_cast<CFrameReader::ReadError>(error);
}

// The type is compared first, so payloads of other types are never parsed here. A control payload
// that does not parse counts as no heartbeat request and takes the normal way to the event queue.
bool isHeartbeatRequest(const ProtocolMessage& record) {
    if (record.getMessageType() != Protocol::CommonDefinitions::MSG_TYPE_PROT_HANDLER_CTRL)
        return false;
    Protocol::Ctrl::ProtHandlerCtrlMessage control;
    return control.ParseFromArray(record.getPayloadData(), record.getMessageLength()) &&
           control.id() == Protocol::Ctrl::CTRL_HEARTBEAT_REQUEST;
}

ProtocolMessage* heartbeatAnswer() {
    Protocol::Ctrl::ProtHandlerCtrlMessage answer;
    answer.set_id(Protocol::Ctrl::CTRL_HEARTBEAT_RESPONSE);
    // Only the id is set, so the message is one tag (at most 5 bytes) and one varint (at most 10):
    // 15 bytes at worst.
    unsigned char payload[16];
    const int size = static_cast<int>(answer.ByteSizeLong());
    answer.SerializeToArray(payload, sizeof payload);
    return new ProtocolMessage(Protocol::CommonDefinitions::MSG_TYPE_PROT_HANDLER_CTRL, size,
                               payload, true, 0);
}

CCommMsgDispatcher::socket_error_codes_t toSocketError(CFrameReader::ReadError error) {
    return static_cast<CCommMsgDispatcher::socket_error_codes_t>(error);
}

// The return type only lets the call stand as a constructor argument. It throws while the
// arguments are evaluated, before any member exists or a thread starts.
[[noreturn]] Poco::Net::StreamSocket* socketOfPlainQueue() {
    throw Poco::NullPointerException("no communication controller");
}

// Runs in the initializer list before the byte source and sink are built on the socket, so a null
// pointer ends construction there.
Poco::Net::StreamSocket& connectedSocket(Poco::Net::StreamSocket* socket) {
    if (socket == nullptr) throw Poco::NullPointerException("no host connection socket");
    return *socket;
}

// The TLS source is given a plain reference to the session. The dispatcher's mTls keeps the
// session alive, and because it is declared before mSource and mSink it is destroyed after them.
std::unique_ptr<CByteSource> byteSource(Poco::Net::StreamSocket& socket,
                                        const std::shared_ptr<Tls::CTlsSession>& tls) {
    if (tls) return std::unique_ptr<CByteSource>(new CTlsByteSource(*tls, socket));
    return std::unique_ptr<CByteSource>(new CSocketByteSource(socket));
}

std::unique_ptr<CByteSink> byteSink(Poco::Net::StreamSocket& socket,
                                    const std::shared_ptr<Tls::CTlsSession>& tls) {
    if (tls) return std::unique_ptr<CByteSink>(new CTlsByteSink(*tls, socket));
    return std::unique_ptr<CByteSink>(new CSocketByteSink(socket));
}

}  // namespace

// The controller serves both as the event queue and as the provider of socket, limits, session,
// counters and budget. The role leaves `observer` at false, so this overload always serves a
// connection as the primary's.
CCommMsgDispatcher::CCommMsgDispatcher(ComController& controller)
    : CCommMsgDispatcher(controller, controller.mHostSocket, controller.hostPathLimits(),
                         controller.mHostTls, &controller.deliveryCounters(),
                         &controller.inboundBudget(),
                         HostRole{controller.mHostId, controller.hostFanOut()}) {}

CCommMsgDispatcher::CCommMsgDispatcher(Poco::NotificationQueue& queue)
    : CCommMsgDispatcher(queue, socketOfPlainQueue()) {}

// Members are initialized in the order the header declares them, not in the order written here.
// The frame reader's callback refers to mReceiverActivity, which does not exist yet at that point,
// so the callback may run only once the threads are started in the body. Without counters from the
// caller, the dispatcher counts in its own.
CCommMsgDispatcher::CCommMsgDispatcher(Poco::NotificationQueue& queue,
                                       Poco::Net::StreamSocket* socket,
                                       const CHostPathLimits& limits,
                                       std::shared_ptr<Tls::CTlsSession> tls,
                                       PluginInterface::DeliveryCounters* delivery,
                                       CInboundBudget* inbound, const HostRole& role)
    : mLimits(limits),
      mRole(role),
      mConnectionSocket(&connectedSocket(socket)),
      mEventQueue(queue),
      mInbound(inbound),
      mTls(std::move(tls)),
      mSource(byteSource(*mConnectionSocket, mTls)),
      mSink(byteSink(*mConnectionSocket, mTls)),
      mFrameReader(*mSource, [this] { return mReceiverActivity.isStopped(); }),
      mUnhandledEvents(std::make_shared<std::atomic<size_t>>(0)),
      mDelivery(delivery != nullptr ? *delivery : mOwnDeliveryCounters),
      mBatchWriter(*mSink, kMaxTransmitFailures, &mDelivery.finished),
      mReceiverActivity(mRole.observer ? "ObserverRecv" : "HostReceiver",
                        [this] { runReceiverActivity(); }),
      mSenderActivity(mRole.observer ? "ObserverSender" : "HostSender",
                      [this] { runSenderActivity(); }) {
    ignoreBrokenPipeSignal();
    mFrameReader.setMaxPayloadSize(static_cast<size_t>(mLimits.maxPayloadBytes));
    mBatchWriter.setStallLimit(std::chrono::seconds(mLimits.deadHostTimeoutSeconds));
    mBatchWriter.setCountsLosses(!mRole.observer);
    // Set before the sender runs, because transmitFrames() passes the frames it takes on to the
    // observers before writing them itself.
    if (mRole.fanOut != nullptr) mOutboundQueue.shareFrames();
    // requestDrainSignal() arms this callback and interruptTraffic() shuts it off when the
    // connection closes.
    mOutboundQueue.setDrainSignal(mLimits.resumeMarkBytes(),
                                  [this] { postEvent(EVT_QUEUE_DRAINED); });
    // Started last: both loops use the reader, writer and queue at once, and the settings above
    // are made without a lock.
    mReceiverActivity.start();
    mSenderActivity.start();
}

CCommMsgDispatcher::~CCommMsgDispatcher() {
    // Normally closeConnection() has joined both threads already.
    shutdownSenderBranch();
    shutdownReceiverBranch();
}

// The signal setting holds for the whole process, so it is made once however many connections are
// opened, even if two are constructed at the same time.
void CCommMsgDispatcher::ignoreBrokenPipeSignal() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

// The event is stamped before it is queued, since the event loop may take it at once. The queue
// takes over the reference, so nothing is released here. Connection events carry no record.
void CCommMsgDispatcher::postEvent(int eventId, const ProtocolMessage* record) {
    CMessage* event = new CMessage(eventId, record);
    event->mHostId = mRole.hostId;
    event->mFromObserver = mRole.observer;
    mEventQueue.enqueueNotification(event);
}

// ---------------------------------------------------------------------------------------
// Receive path

bool CCommMsgDispatcher::readNBytesFromSocket(unsigned char* buffer, int count,
                                              socket_error_codes_t& error) {
    CFrameReader::ReadError readError = toReadError(error);
    const bool read = mFrameReader.readBytes(buffer, count, readError);
    error = toSocketError(readError);
    return read;
}

// A header that was read but does not parse also gives false; `error` tells only how the read
// went.
bool CCommMsgDispatcher::waitForProtocolMessageHeader(Protocol::Frame::Header& header,
                                                      socket_error_codes_t& error) {
    CFrameReader::ReadError readError = toReadError(error);
    bool parsed = false;
    const bool read = mFrameReader.readHeader(header, readError, parsed);
    error = toSocketError(readError);
    return read && parsed;
}

ProtocolMessage* CCommMsgDispatcher::waitForProtocolMessagePayload(Protocol::Frame::Header& header,
                                                                   socket_error_codes_t& error) {
    CFrameReader::ReadError readError = toReadError(error);
    bool allocationFailed = false;
    ProtocolMessage* record = mFrameReader.readPayload(header, readError, allocationFailed);
    error = toSocketError(readError);
    return record;
}

ProtocolMessage* CCommMsgDispatcher::waitForNextCompleteProtocolMessage(
    socket_error_codes_t& error) {
    // The outcome is not passed on: unlike deliver(), the caller sees just the record and the read
    // error.
    const CFrameReader::FrameResult frame = mFrameReader.readFrame();
    error = toSocketError(frame.error);
    return frame.record;
}

void CCommMsgDispatcher::adjustMessagePayloadReceiveBuffer(int size) {
    mFrameReader.reservePayloadBuffer(size);
}

void CCommMsgDispatcher::runReceiverActivity() {
    try {
        mConnectionSocket->setReceiveTimeout(Poco::Timespan(kReceiveTimeoutMicroseconds));
        while (!mReceiverActivity.isStopped())
            if (!deliver(mFrameReader.readFrame())) return;
    } catch (Poco::Exception& exception) {
        CDispatcherLog::caught(exception, __FILE__, __LINE__);
    } catch (...) {
        // Anything else (memory, the standard library) ends this connection, not the agent's
        // service: the controller hands the host slot on.
        LogWriter::logCurrentException(LoggerId::CommunicationHandler);
        postEvent(EVT_CONNECTION_CLOSED);
    }
}

// Turns one result of the frame reader into an event or a log line. A closed connection and a
// give-up end the receiver; other read errors are logged and reading goes on.
bool CCommMsgDispatcher::deliver(const CFrameReader::FrameResult& frame) {
    switch (frame.outcome) {
        case CFrameReader::Outcome::kRecord:
            return postReceived(frame.record);
        case CFrameReader::Outcome::kGiveUp:
            postEvent(EVT_CONNECTION_CLOSED);
            return false;
        case CFrameReader::Outcome::kReadFailed:
            if (frame.error == CFrameReader::ReadError::kConnectionClosed) {
                // Closing the connection shuts the socket down, which reads as the host's close.
                if (mReceiverActivity.isStopped()) return false;
                postEvent(EVT_CONNECTION_CLOSED);
                LogWriter::log(LoggerId::RuntimeComponent, Poco::Message::PRIO_ERROR,
                               "Handle connection closed");
                return false;
            }
            [[fallthrough]];  // reported like a header that does not parse
        case CFrameReader::Outcome::kSkipped:
            // A read error of kind SOCKET_READ_ERROR, for example, is logged as "Following event
            // occurred 3".
            LogWriter::logf(LoggerId::RuntimeComponent, Poco::Message::PRIO_INFORMATION,
                            "Following event occurred %d", static_cast<int>(frame.error));
            return true;
    }
    // An outcome without a case of its own keeps the receiver reading.
    return true;
}

// Takes over the record: it ends up in an event or is deleted. The heartbeat check comes first
// because a record answered there is already gone and must not be used again.
bool CCommMsgDispatcher::postReceived(const ProtocolMessage* record) {
    if (answeredOnReceipt(record)) return true;
    if (mInbound == nullptr) {
        postEvent(EVT_MESSAGE_RECEIVED, record);
        return true;
    }
    // While the event loop is behind, nothing more is read: the host's window closes.
    const size_t bytes = CRecordMemory::cost(*record);
    // The wait also ends when the receiver is stopped, since otherwise closing could hang on a
    // full budget. No bytes were granted then and no event will own the record, so it is freed
    // here.
    if (!mInbound->acquire(bytes, [this] { return mReceiverActivity.isStopped(); })) {
        delete record;
        return false;
    }
    // The event is given the budget and the number of bytes acquired for it, along with this
    // connection's counter. The counter is held by shared pointer, so an event still queued can
    // use it after the dispatcher is gone.
    CInboundEvent* event = new CInboundEvent(record, *mInbound, bytes, mUnhandledEvents);
    event->mHostId = mRole.hostId;
    event->mFromObserver = mRole.observer;
    mEventQueue.enqueueNotification(event);
    return true;
}

// With two earlier events unhandled, the request is posted behind them and the event loop answers
// it in turn. Once the count is zero it cannot rise before the answer is queued, because new
// inbound events come from this same thread. The parse is the costliest test and comes last.
bool CCommMsgDispatcher::answeredOnReceipt(const ProtocolMessage* record) {
    if (mInbound == nullptr || !mAnswersOnReceipt.load(std::memory_order_acquire) ||
        mUnhandledEvents->load(std::memory_order_acquire) != 0 || !isHeartbeatRequest(*record))
        return false;
    delete record;
    answerHeartbeat();
    return true;
}

void CCommMsgDispatcher::answerHeartbeatsOnReceipt() {
    // Pairs with the acquire load in answeredOnReceipt(): a receiver that sees the flag also sees
    // what the calling thread did before setting it. Nothing sets it back.
    mAnswersOnReceipt.store(true, std::memory_order_release);
}

void CCommMsgDispatcher::answerHeartbeat() {
    // The cap is compared with all urgent records waiting, so other control answers use up the
    // same room.
    if (answersWaiting() >= ComController::kMaxWaitingAnswers) {
        Metrics::metrics().heartbeatsDropped.add(1);
        return;
    }
    sendMessage(heartbeatAnswer());
    Metrics::metrics().heartbeatsAnswered.add(1);
}

// ---------------------------------------------------------------------------------------
// Send path

void CCommMsgDispatcher::sendMessage(const ProtocolMessage* message) {
    if (message == nullptr) return;
    if (!message->isUrgent() && message->isValid()) {
        // It waits as its frame in a lane, like a record sent without one.
        const std::unique_ptr<const ProtocolMessage> record(message);
        // The frame is built from the payload and the record is freed on leaving, even by an
        // exception. With needsRoom false the call cannot return false, so its result is not
        // looked at.
        sendRecord(record->getMessageType(), record->getMessageLength(), record->getPayloadData(),
                   record->getTimestamp(), false);
        return;
    }
    // Urgent records are queued whole, and the pointer now belongs to the queue.
    if (message->isValid() && mSenderActivity.isRunning()) {
        // The queue wakes the sender itself when it waits for this record.
        pushMessageToQueue(message);
        return;
    }
    if (!mSenderActivity.isRunning())
        LogWriter::log(LoggerId::CommunicationHandler, Poco::Message::PRIO_INFORMATION,
                       "Sender Activity not running");
    // An invalid record would not have been sent in any case, so it is deleted without being
    // counted as dropped.
    if (message->isValid()) Metrics::metrics().droppedQueueClosed.add(1);
    delete message;
}

// False means only that there is no room now; nothing has been counted or remembered yet, so the
// caller can offer the same record again. A record that is lost further down still gives true.
bool CCommMsgDispatcher::sendRecord(PluginInterface::MessageType type, int length,
                                    const unsigned char* payload, unsigned long long timestamp,
                                    bool needsRoom) {
    const int32_t frameType = static_cast<int32_t>(type);
    // A limit of 0 means no limit.
    if (needsRoom && mLimits.sendQueueLimitBytes != 0 && length >= 0) {
        // The stamp is not known yet: the longest header the agent writes for it.
        const size_t header = static_cast<size_t>(CFrameCodec::headerSize(
            length, frameType, static_cast<int64_t>(timestamp != 0 ? timestamp : ~0ULL >> 1),
            PROTOCOL_VERSION_TOKEN));
        const size_t bytes = CFrameLog::entryBytesFor(header + static_cast<size_t>(length));
        if (!mOutboundQueue.hasRoomForFrame(bytes, mLimits.sendQueueLimitBytes)) return false;
    }
    // Comes after the room check: a refused record must not be remembered, or offering it again
    // would compare its timestamp with itself and log a sequence error.
    if (type == Protocol::CommonDefinitions::MSG_TYPE_RESOURCE_MONITOR)
        checkResourceMonitorSequence(timestamp);
    // Counted in every case, and before the frame is in its lane (where the sender may finish
    // it at once): a replay numbers its records by this count.
    mDelivery.countHandedOver();
    if (!mSenderActivity.isRunning()) {
        LogWriter::log(LoggerId::CommunicationHandler, Poco::Message::PRIO_INFORMATION,
                       "Sender Activity not running");
        Metrics::metrics().droppedQueueClosed.add(1);
        return true;
    }
    bool appended = false;
    try {
        appended = mOutboundQueue.appendFrame(frameType, length, payload, timestamp);
    } catch (const std::bad_alloc&) {
        // No block for it: lost like a record whose payload could not be allocated.
    }
    if (!appended) Metrics::metrics().droppedSendFailure.add(1);
    return true;
}

void CCommMsgDispatcher::pushMessageToQueue(const ProtocolMessage* message) {
    mOutboundQueue.push(message);
}

void CCommMsgDispatcher::notifyMessagesAvailable() { mOutboundQueue.notifyAvailable(); }

void CCommMsgDispatcher::waitForMessagesAvailable() { mOutboundQueue.waitAvailable(); }

const ProtocolMessage* CCommMsgDispatcher::popMessageFromQueue() { return mOutboundQueue.pop(); }

void CCommMsgDispatcher::updateMessageAvailableFlag() { mOutboundQueue.updateAvailableFlag(); }

const ProtocolMessage* CCommMsgDispatcher::waitForNextMessageToSend() {
    waitForMessagesAvailable();
    return popMessageFromQueue();
}

Poco::Int64 CCommMsgDispatcher::checkResourceMonitorSequence(unsigned long long current) {
    return CResourceMonitorSequenceCheck::processWide().check(current);
}

// Each pass waits, takes the urgent records, writes them, then writes the merged lane frames and
// reports the batch finished.
void CCommMsgDispatcher::runSenderActivity() {
    std::vector<const ProtocolMessage*> batch;
    batch.reserve(COutboundQueue::kMaxBatchRecords);
    try {
        // With a dead-host time-out of 30 seconds, a blocked write returns about 60 times before
        // the limit is reached; without one, a single write may block for 500 seconds.
        mConnectionSocket->setSendTimeout(Poco::Timespan(mLimits.deadHostTimeoutSeconds > 0
                                                             ? kSendSliceMicroseconds
                                                             : kSendTimeoutMicroseconds));
        try {
            // Frames go out as soon as they are written; the sender already gathers them.
            mConnectionSocket->setNoDelay(true);
        } catch (Poco::Exception&) {
        }
        while (!mSenderActivity.isStopped()) {
            // A sender asleep here does not see the stop flag by itself, so whoever stops it must
            // also call notifyMessagesAvailable().
            mOutboundQueue.waitForBatch();
            mOutboundQueue.takeBatch(batch);
            checkResourceMonitorRecords(batch);
            // The urgent records first, then the frames of the lanes behind them.
            bool usable = mBatchWriter.transmit(batch);
            // After a failed urgent write the lane frames are not taken. They stay in the queue,
            // where closeConnection() counts them as unsent.
            if (usable) usable = transmitFrames();
            // Runs after a failed write too, so the queue is told in every pass that the batch is
            // over.
            mHeapTrim.observe(mOutboundQueue.finishBatch());
            if (!usable) {
                // Closing from this side makes writes fail as well; that must not be reported as
                // the host going away.
                if (!mSenderActivity.isStopped()) giveUpConnection();
                return;
            }
            updateMessageAvailableFlag();
        }
    } catch (Poco::Exception& exception) {
        for (const ProtocolMessage* record : batch) delete record;
        CDispatcherLog::caught(exception, __FILE__, __LINE__);
    } catch (...) {
        for (const ProtocolMessage* record : batch) delete record;
        LogWriter::logCurrentException(LoggerId::CommunicationHandler);
        giveUpConnection();
    }
}

// Runs on the sender thread, once per pass after the urgent records.
bool CCommMsgDispatcher::transmitFrames() {
    const COutboundQueue::Frames frames = mOutboundQueue.takeFrames();
    // A pass with urgent records only ends here, before frameEnds is dereferenced.
    if (frames.empty()) return true;
    // The observers queue the same bytes before this host is written them: a slow primary
    // does not hold them back further than its own stream is.
    if (mRole.fanOut != nullptr) mRole.fanOut->publish(frames);
    return mBatchWriter.transmitFrames(frames.data, *frames.frameEnds);
}

bool CCommMsgDispatcher::offerFrames(const COutboundQueue::Frames& frames) {
    // True, so that an observer being closed is not taken for one that fell behind.
    if (!mSenderActivity.isRunning()) return true;  // closing: it goes nowhere
    return mOutboundQueue.offerFrames(frames, mLimits.observerQueueLimitBytes);
}

void CCommMsgDispatcher::reportFellBehind() { postEvent(EVT_OBSERVER_BEHIND); }

// Covers the records queued whole. Those sent as frames were checked in sendRecord(), so no record
// is checked twice.
void CCommMsgDispatcher::checkResourceMonitorRecords(
    const std::vector<const ProtocolMessage*>& batch) {
    for (const ProtocolMessage* record : batch)
        if (record->getMessageType() == Protocol::CommonDefinitions::MSG_TYPE_RESOURCE_MONITOR)
            checkResourceMonitorSequence(record->getTimestamp());
}

// Only reports the loss. closeConnection() joins the sender thread, so it cannot be called from
// that thread itself.
void CCommMsgDispatcher::giveUpConnection() {
    postEvent(EVT_CONNECTION_CLOSED);
    LogWriter::log(LoggerId::RuntimeComponent, Poco::Message::PRIO_ERROR,
                   "Handle abrupt connection closed");
}

bool CCommMsgDispatcher::transmitMessageHeader(const ProtocolMessage* message) const {
    unsigned char buffer[CFrameCodec::kHeaderBufferSize];
    const int size = PluginInterface::CRecordFrameCodec::encodeHeader(
        *message, buffer, CFrameCodec::kHeaderBufferSize);
    // Nothing has been written yet, so the stream is still at a frame boundary.
    if (size < 0) return false;
    return writeNBytesToSocket(buffer, size);
}

bool CCommMsgDispatcher::transmitMessagePayload(const ProtocolMessage* message) const {
    return writeNBytesToSocket(message->getPayloadData(), message->getMessageLength());
}

bool CCommMsgDispatcher::transmitMessage(const ProtocolMessage* message) const {
    if (message == nullptr) return true;
    // The payload is skipped when the header fails: without it the host would read payload bytes
    // as the next header.
    return transmitMessageHeader(message) && transmitMessagePayload(message);
}

bool CCommMsgDispatcher::writeNBytesToSocket(const unsigned char* data, int count) const {
    return mBatchWriter.writeAll(data, count);
}

void CCommMsgDispatcher::disposeMessage(const ProtocolMessage* message) { delete message; }

// Sizes the record in the form it will wait in, so that the figure compares with the bytes the
// queue reports.
bool CCommMsgDispatcher::hasRoomFor(const ProtocolMessage& message) const {
    // A record that is not urgent waits as its frame in a lane.
    return hasRoomForBytes(
        message.isUrgent()
            ? CRecordMemory::cost(message)
            : CFrameLog::entryBytesFor(PluginInterface::CRecordFrameCodec::frameSize(message)));
}

bool CCommMsgDispatcher::hasRoomForBytes(size_t bytes) const {
    if (mLimits.sendQueueLimitBytes == 0) return true;
    // The limit itself is still allowed: with a limit of 1000 and 900 bytes waiting, 100 more fit
    // and 101 do not.
    return mOutboundQueue.waitingBytes() + bytes <= mLimits.sendQueueLimitBytes;
}

size_t CCommMsgDispatcher::waitingBytes() const { return mOutboundQueue.waitingBytes(); }

size_t CCommMsgDispatcher::answersWaiting() const { return mOutboundQueue.urgentWaiting(); }

void CCommMsgDispatcher::requestDrainSignal() { mOutboundQueue.armDrainSignal(); }

void CCommMsgDispatcher::clearPendingMessages() { mOutboundQueue.clear(); }

// The order matters. The flag is set before the wake-up, or the sender could go back to sleep, and
// the queue is cleared after the join, when the sender no longer takes from it.
void CCommMsgDispatcher::shutdownSenderBranch() {
    mSenderActivity.stop();
    notifyMessagesAvailable();
    mSenderActivity.wait();
    clearPendingMessages();
}

// The drain signal goes first, so that a closing connection does not ask for more records. The
// stop flags are set before the socket is shut down, because both loops use them to tell this
// closing from one by the host.
void CCommMsgDispatcher::interruptTraffic() {
    mOutboundQueue.shutDrainSignal();
    mReceiverActivity.stop();
    mSenderActivity.stop();
    mBatchWriter.abandon();
    notifyMessagesAvailable();
    try {
        mConnectionSocket->shutdown();
    } catch (Poco::Exception&) {
        // Not connected any more: nothing is blocked on it.
    }
}

// Nothing is woken here. A blocked read ends with the socket's shutdown or its half-second
// time-out, and the wait for the inbound budget checks the stop flag.
void CCommMsgDispatcher::shutdownReceiverBranch() {
    mReceiverActivity.stop();
    mReceiverActivity.wait();
}

// Joins both worker threads, so it must be called from neither of them.
void CCommMsgDispatcher::closeConnection() {
    const std::string file = CDispatcherLog::fileName(__FILE__);
    // The socket is shut down first, so that a write blocked on a host that reads nothing
    // returns at once; what the sender has not written by then is dropped.
    interruptTraffic();
    LogWriter::logf(LoggerId::CommunicationHandler, Poco::Message::PRIO_DEBUG,
                    "shutdownSenderBranch %s %d begin", file, __LINE__);
    // Joined before counting, so that the sender no longer moves records between the queue and the
    // writer.
    mSenderActivity.wait();
    // Three records left in the queue and two the writer never tried give 5. The queue is cleared
    // here because shutdownSenderBranch() would clear it without keeping the count.
    const size_t unsent = mOutboundQueue.clear() + mBatchWriter.untriedRecords();
    // The sender has ended already, so stop and wait are merely repeated; the clearing removes
    // what was queued since the count.
    shutdownSenderBranch();
    if (unsent > 0)
        LogWriter::logf(LoggerId::CommunicationHandler, Poco::Message::PRIO_WARNING,
                        "%z records not sent to the host: dropped as the connection closed",
                        unsent);
    LogWriter::logf(LoggerId::CommunicationHandler, Poco::Message::PRIO_DEBUG,
                    "shutdownSenderBranch %s %d end", file, __LINE__);
    LogWriter::logf(LoggerId::CommunicationHandler, Poco::Message::PRIO_DEBUG,
                    "shutdownReceiverBranch %s %d begin", file, __LINE__);
    shutdownReceiverBranch();
    LogWriter::logf(LoggerId::CommunicationHandler, Poco::Message::PRIO_DEBUG,
                    "shutdownReceiverBranch %s %d end", file, __LINE__);
}

}  // namespace Communicator
}  // namespace TargetAgent
