#include "CCommMsgDispatcher.h"

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/Timespan.h>
#include <sched.h>
#include <sys/socket.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "CFrameCodec.h"
#include "CMessage.h"
#include "CRecordFrameCodec.h"
#include "ComController.h"
#include "LogWriter.h"

namespace TargetAgent {
namespace Communicator {

using logger::LoggerId;
using logger::LogWriter;
using PluginInterface::ProtocolMessage;
using Protocol::CFrameCodec;

namespace {

const char* sourceFile() {
    const char* path = __FILE__;
    const char* name = std::strrchr(path, '/');
    return name ? name + 1 : path;
}

// The exception, then its what() text with the place it was caught.
void logCaught(const Poco::Exception& exception, int line) {
    LogWriter::logException(LoggerId::RuntimeComponent, exception);
    LogWriter::logf(LoggerId::RuntimeComponent, Poco::Message::PRIO_ERROR, "%s %s %d",
                    std::string(exception.what()), std::string(sourceFile()), line);
}

// The queue is the communication controller, which publishes the accepted socket.
Poco::Net::StreamSocket* hostSocketOfController(Poco::NotificationQueue& queue) {
    ComController* controller = ComController::owning(queue);
    if (controller == nullptr) throw Poco::NullPointerException("no communication controller");
    return controller->mHostSocket;
}

const int kHeaderBufferSize = CFrameCodec::kHeaderBufferSize;
const int kMaxSendTurns = 100;
// Limits of one batch and of one vectored write.
const size_t kMaxBatchRecords = 512;
const size_t kMaxIoVectors = 1024;
const size_t kWriteBufferSize = 64 * 1024;
const size_t kMaxGroupBytes = 16 * 1024 * 1024;
// Payloads up to this size are copied next to their header, so that runs of small frames go
// out from one contiguous buffer; larger ones are written from the record's own buffer.
const int kInlinePayloadLimit = 256;

}  // namespace

unsigned long long CCommMsgDispatcher::lastTimestamp = 0;

// The frames of consecutive records, laid out for one vectored write: headers and small
// payloads in `buffer`, large payloads referenced where they are.
struct CCommMsgDispatcher::WriteGroup {
    WriteGroup() : buffer(new unsigned char[kWriteBufferSize]), used(0) {
        vectors.reserve(kMaxIoVectors);
        frameEnds.reserve(kMaxBatchRecords);
    }

    void clear() {
        used = 0;
        vectors.clear();
        frameEnds.clear();
    }

    void append(const unsigned char* data, size_t size) {
        if (!vectors.empty()) {
            Poco::Net::SocketBuf& last = vectors.back();
            if (static_cast<unsigned char*>(last.iov_base) + last.iov_len == data) {
                last.iov_len += size;
                return;
            }
        }
        Poco::Net::SocketBuf piece;
        piece.iov_base = const_cast<unsigned char*>(data);
        piece.iov_len = size;
        vectors.push_back(piece);
    }

    // Lays out the frames of batch[first...] until a limit is reached or a header cannot be
    // encoded. Returns the index after the last frame laid out.
    size_t build(const std::vector<const ProtocolMessage*>& batch, size_t first) {
        clear();
        size_t total = 0;
        size_t index = first;
        for (; index < batch.size(); ++index) {
            if (vectors.size() + 2 > kMaxIoVectors) break;
            if (used + kHeaderBufferSize > kWriteBufferSize) break;
            if (total >= kMaxGroupBytes) break;
            const ProtocolMessage& record = *batch[index];
            unsigned char* header = buffer.get() + used;
            const int headerSize =
                PluginInterface::CRecordFrameCodec::encodeHeader(record, header, kHeaderBufferSize);
            if (headerSize < 0) break;
            append(header, static_cast<size_t>(headerSize));
            used += static_cast<size_t>(headerSize);
            total += static_cast<size_t>(headerSize);
            const int length = record.getMessageLength();
            if (length > 0) {
                const size_t size = static_cast<size_t>(length);
                if (length <= kInlinePayloadLimit && used + size <= kWriteBufferSize) {
                    std::memcpy(buffer.get() + used, record.getPayloadData(), size);
                    append(buffer.get() + used, size);
                    used += size;
                } else {
                    append(record.getPayloadData(), size);
                }
                total += size;
            }
            frameEnds.push_back(total);
        }
        return index;
    }

    std::unique_ptr<unsigned char[]> buffer;
    size_t used;
    Poco::Net::SocketBufVec vectors;
    std::vector<size_t> frameEnds;  // end offset of each frame within the group
};

CCommMsgDispatcher::CCommMsgDispatcher(Poco::NotificationQueue& queue)
    : CCommMsgDispatcher(queue, hostSocketOfController(queue)) {}

CCommMsgDispatcher::CCommMsgDispatcher(Poco::NotificationQueue& queue,
                                       Poco::Net::StreamSocket* socket)
    : mConnectionSocket(socket),
      mEventQueue(queue),
      mReceiverActivity("HostReceiver", [this] { runReceiverActivity(); }),
      mSenderActivity("HostSender", [this] { runSenderActivity(); }),
      mMessageAvailableFlag(false),
      mMessagePayloadReceiveBuffer(new unsigned char[128]),
      mMessagePayloadReceiveBufferSize(128),
      mSendTimeout(500000000),
      mReceiveTimeout(500000),
      mMaxTransmitFailures(100) {
    if (mConnectionSocket == nullptr) {
        delete[] mMessagePayloadReceiveBuffer;
        throw Poco::NullPointerException("no host connection socket");
    }
    ignoreBrokenPipeSignal();
    startActivities();
}

CCommMsgDispatcher::~CCommMsgDispatcher() {
    // Normally closeConnection() has joined both threads already; they use the members
    // destroyed below.
    shutdownSenderBranch();
    shutdownReceiverBranch();
    delete[] mMessagePayloadReceiveBuffer;
}

void CCommMsgDispatcher::startActivities() {
    mReceiverActivity.start();
    mSenderActivity.start();
}

void CCommMsgDispatcher::ignoreBrokenPipeSignal() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

void CCommMsgDispatcher::postEvent(int eventId, const ProtocolMessage* record) {
    mEventQueue.enqueueNotification(new CMessage(eventId, record));
}

// ---------------------------------------------------------------------------------------
// Receive path

bool CCommMsgDispatcher::readNBytesFromSocket(unsigned char* buffer, int count,
                                              socket_error_codes_t& error) {
    return readFrameBytes(buffer, count, error, false);
}

bool CCommMsgDispatcher::readFrameBytes(unsigned char* buffer, int count,
                                        socket_error_codes_t& error, bool frameStarted) {
    if (buffer == nullptr) return false;
    int received = 0;
    while (received < count) {
        try {
            const int result =
                mConnectionSocket->receiveBytes(buffer + received, count - received, 0);
            if (result > 0) {
                received += result;
                continue;
            }
            if (result == 0) {
                error = SOCKET_CONNECTION_CLOSED;
                LogWriter::logf(LoggerId::CommunicationHandler, Poco::Message::PRIO_ERROR,
                                "Zero bytes receiveBytes %s %d", std::string(sourceFile()),
                                __LINE__);
                return false;
            }
            LogWriter::logf(LoggerId::CommunicationHandler, Poco::Message::PRIO_ERROR,
                            "%d read %s %d", result, std::string(sourceFile()), __LINE__);
            error = SOCKET_READ_ERROR;
            return false;
        } catch (Poco::Net::ConnectionResetException& exception) {
            logCaught(exception, __LINE__);
            error = SOCKET_CONNECTION_CLOSED;
            return false;
        } catch (Poco::TimeoutException& exception) {
            LogWriter::logf(LoggerId::RuntimeComponent, Poco::Message::PRIO_DEBUG, "%s %s %d",
                            std::string(exception.what()), std::string(sourceFile()), __LINE__);
            // A pause inside a frame is not the end of it: abandoning the bytes read so far
            // would make the rest of the stream be read as garbage.
            if ((frameStarted || received > 0) && !mReceiverActivity.isStopped()) continue;
            error = SOCKET_TIMEOUT;
            return false;
        } catch (Poco::Exception& exception) {
            logCaught(exception, __LINE__);
            error = SOCKET_TIMEOUT;
            return false;
        } catch (std::exception& exception) {
            LogWriter::logf(LoggerId::RuntimeComponent, Poco::Message::PRIO_ERROR,
                            "Exception occurred %s", std::string(exception.what()));
        } catch (...) {
            LogWriter::log(LoggerId::RuntimeComponent, Poco::Message::PRIO_ERROR, "error");
        }
    }
    return true;
}

bool CCommMsgDispatcher::readFrameHeader(Protocol::Frame::Header& header,
                                         socket_error_codes_t& error, bool& parsed) {
    parsed = false;
    unsigned char lengthByte = 0;
    if (!readFrameBytes(&lengthByte, 1, error, false)) return false;
    unsigned char headerBuffer[kHeaderBufferSize];
    const int headerSize = lengthByte;
    if (headerSize > kHeaderBufferSize) {
        // No header the agent accepts is this long: consume it piecewise, like a header that
        // does not parse, without ever storing more than the buffer holds.
        int left = headerSize;
        while (left > 0) {
            const int piece = left < kHeaderBufferSize ? left : kHeaderBufferSize;
            if (!readFrameBytes(headerBuffer, piece, error, true)) return false;
            left -= piece;
        }
        return true;
    }
    if (!readFrameBytes(headerBuffer, headerSize, error, true)) return false;
    parsed = CFrameCodec::parseHeader(headerBuffer, headerSize, header);
    return true;
}

bool CCommMsgDispatcher::waitForProtocolMessageHeader(Protocol::Frame::Header& header,
                                                      socket_error_codes_t& error) {
    bool parsed = false;
    return readFrameHeader(header, error, parsed) && parsed;
}

void CCommMsgDispatcher::adjustMessagePayloadReceiveBuffer(int size) {
    if (size <= mMessagePayloadReceiveBufferSize) return;
    // The old buffer stays in place when the larger one cannot be had.
    unsigned char* larger = new (std::nothrow) unsigned char[size];
    if (larger == nullptr) return;
    delete[] mMessagePayloadReceiveBuffer;
    mMessagePayloadReceiveBuffer = larger;
    mMessagePayloadReceiveBufferSize = size;
}

ProtocolMessage* CCommMsgDispatcher::readFramePayload(const Protocol::Frame::Header& header,
                                                      socket_error_codes_t& error,
                                                      bool& allocationFailed) {
    allocationFailed = false;
    const int length = header.length();
    if (length <= 0) return new ProtocolMessage(header.type(), 0, nullptr, 0);
    adjustMessagePayloadReceiveBuffer(length);
    if (mMessagePayloadReceiveBufferSize < length) {
        allocationFailed = true;
        return nullptr;
    }
    if (!readFrameBytes(mMessagePayloadReceiveBuffer, length, error, true)) return nullptr;
    ProtocolMessage* record =
        new ProtocolMessage(header.type(), length, mMessagePayloadReceiveBuffer, 0);
    if (!record->isValid()) {
        delete record;
        allocationFailed = true;
        return nullptr;
    }
    return record;
}

ProtocolMessage* CCommMsgDispatcher::waitForProtocolMessagePayload(Protocol::Frame::Header& header,
                                                                   socket_error_codes_t& error) {
    bool allocationFailed = false;
    return readFramePayload(header, error, allocationFailed);
}

CCommMsgDispatcher::FrameOutcome CCommMsgDispatcher::receiveFrame(ProtocolMessage*& record,
                                                                  socket_error_codes_t& error) {
    record = nullptr;
    error = SOCKET_NO_ERROR;
    Protocol::Frame::Header header;
    bool parsed = false;
    if (!readFrameHeader(header, error, parsed)) return FrameOutcome::kReadFailed;
    if (!parsed) return FrameOutcome::kSkipped;
    bool allocationFailed = false;
    record = readFramePayload(header, error, allocationFailed);
    if (record != nullptr) return FrameOutcome::kRecord;
    if (!allocationFailed) return FrameOutcome::kReadFailed;
    LogWriter::logf(LoggerId::CommunicationHandler, Poco::Message::PRIO_ERROR,
                    "Cannot allocate %d bytes for a received payload, giving the connection up",
                    static_cast<int>(header.length()));
    return FrameOutcome::kGiveUp;
}

ProtocolMessage* CCommMsgDispatcher::waitForNextCompleteProtocolMessage(
    socket_error_codes_t& error) {
    ProtocolMessage* record = nullptr;
    receiveFrame(record, error);
    return record;
}

void CCommMsgDispatcher::runReceiverActivity() {
    try {
        mConnectionSocket->setReceiveTimeout(Poco::Timespan(mReceiveTimeout));
        while (!mReceiverActivity.isStopped()) {
            ProtocolMessage* record = nullptr;
            socket_error_codes_t error = SOCKET_NO_ERROR;
            switch (receiveFrame(record, error)) {
                case FrameOutcome::kRecord:
                    postEvent(EVT_MESSAGE_RECEIVED, record);
                    break;
                case FrameOutcome::kGiveUp:
                    postEvent(EVT_CONNECTION_CLOSED);
                    return;
                case FrameOutcome::kReadFailed:
                    if (error == SOCKET_CONNECTION_CLOSED) {
                        postEvent(EVT_CONNECTION_CLOSED);
                        LogWriter::log(LoggerId::RuntimeComponent, Poco::Message::PRIO_ERROR,
                                       "Handle connection closed");
                        return;
                    }
                    [[fallthrough]];  // reported like a header that does not parse
                case FrameOutcome::kSkipped:
                    LogWriter::logf(LoggerId::RuntimeComponent, Poco::Message::PRIO_INFORMATION,
                                    "Following event occurred %d", static_cast<int>(error));
                    break;
            }
        }
    } catch (Poco::Exception& exception) {
        logCaught(exception, __LINE__);
    }
}

// ---------------------------------------------------------------------------------------
// Send path

void CCommMsgDispatcher::sendMessage(const ProtocolMessage* message) {
    if (message == nullptr) return;
    if (message->isValid() && mSenderActivity.isRunning()) {
        pushMessageToQueue(message);
        notifyMessagesAvailable();
        return;
    }
    if (!mSenderActivity.isRunning())
        LogWriter::log(LoggerId::CommunicationHandler, Poco::Message::PRIO_INFORMATION,
                       "Sender Activity not running");
    delete message;
}

void CCommMsgDispatcher::pushMessageToQueue(const ProtocolMessage* message) {
    Poco::Mutex::ScopedLock lock(mQueueMutex);
    // The first record of a connection (the calibration message) opens the stream for the
    // host: an urgent record queued before the sender took it goes right behind it.
    const bool opensConnection = !mFirstRecordQueued;
    mFirstRecordQueued = true;
    if (opensConnection) mFirstRecordWaiting = true;
    if (!message->isUrgent())
        mMessageQueue.push_back(message);
    else if (mFirstRecordWaiting && !opensConnection)
        mMessageQueue.insert(mMessageQueue.begin() + 1, message);
    else
        mMessageQueue.push_front(message);
}

void CCommMsgDispatcher::notifyMessagesAvailable() {
    Poco::Mutex::ScopedLock lock(mQueueMutex);
    if (!mMessageAvailableFlag) {
        mMessageAvailableFlag = true;
        mMessageAvailableCondition.signal();
        sched_yield();
    }
}

void CCommMsgDispatcher::waitForMessagesAvailable() {
    Poco::Mutex::ScopedLock lock(mQueueMutex);
    while (!mMessageAvailableFlag) mMessageAvailableCondition.wait(mQueueMutex);
}

const ProtocolMessage* CCommMsgDispatcher::popMessageFromQueue() {
    Poco::Mutex::ScopedLock lock(mQueueMutex);
    if (mMessageQueue.empty()) return nullptr;
    const ProtocolMessage* message = mMessageQueue.front();
    mMessageQueue.pop_front();
    mFirstRecordWaiting = false;
    return message;
}

void CCommMsgDispatcher::takeQueuedMessages(std::vector<const ProtocolMessage*>& batch) {
    Poco::Mutex::ScopedLock lock(mQueueMutex);
    const size_t count =
        mMessageQueue.size() < kMaxBatchRecords ? mMessageQueue.size() : kMaxBatchRecords;
    batch.assign(mMessageQueue.begin(), mMessageQueue.begin() + count);
    mMessageQueue.erase(mMessageQueue.begin(), mMessageQueue.begin() + count);
    if (count > 0) mFirstRecordWaiting = false;
}

void CCommMsgDispatcher::updateMessageAvailableFlag() {
    Poco::Mutex::ScopedLock lock(mQueueMutex);
    if (mMessageQueue.empty()) mMessageAvailableFlag = false;
}

const ProtocolMessage* CCommMsgDispatcher::waitForNextMessageToSend() {
    waitForMessagesAvailable();
    return popMessageFromQueue();
}

Poco::Int64 CCommMsgDispatcher::checkResourceMonitorSequence(unsigned long long current) {
    const Poco::Int64 diff =
        static_cast<Poco::Int64>(current) - static_cast<Poco::Int64>(lastTimestamp);
    LogWriter::logf(LoggerId::RuntimeComponent, Poco::Message::PRIO_INFORMATION,
                    "The timestamp %Lu \n", static_cast<Poco::UInt64>(current));
    if (diff <= 0)
        LogWriter::logf(LoggerId::RuntimeComponent, Poco::Message::PRIO_ERROR,
                        "Error in Resource Monitor Message Sequence lastTimestamp %Lu current %Lu "
                        "diff %Ld",
                        static_cast<Poco::UInt64>(lastTimestamp),
                        static_cast<Poco::UInt64>(current), diff);
    lastTimestamp = current;
    return diff;
}

void CCommMsgDispatcher::runSenderActivity() {
    std::vector<const ProtocolMessage*> batch;
    batch.reserve(kMaxBatchRecords);
    try {
        mConnectionSocket->setSendTimeout(Poco::Timespan(mSendTimeout));
        try {
            // Frames go out as soon as they are written; the sender already gathers them.
            mConnectionSocket->setNoDelay(true);
        } catch (Poco::Exception&) {
        }
        WriteGroup group;
        Poco::Int64 failures = 0;
        while (!mSenderActivity.isStopped()) {
            waitForMessagesAvailable();
            takeQueuedMessages(batch);
            if (batch.empty()) failures = 0;
            for (const ProtocolMessage* record : batch)
                if (record->getMessageType() ==
                    Protocol::CommonDefinitions::MSG_TYPE_RESOURCE_MONITOR)
                    checkResourceMonitorSequence(record->getTimestamp());
            const bool usable = transmitBatch(batch, group, failures);
            for (const ProtocolMessage* record : batch) delete record;
            batch.clear();
            if (!usable) {
                giveUpConnection();
                return;
            }
            updateMessageAvailableFlag();
        }
    } catch (Poco::Exception& exception) {
        for (const ProtocolMessage* record : batch) delete record;
        logCaught(exception, __LINE__);
    }
}

void CCommMsgDispatcher::giveUpConnection() {
    postEvent(EVT_CONNECTION_CLOSED);
    LogWriter::log(LoggerId::RuntimeComponent, Poco::Message::PRIO_ERROR,
                   "Handle abrupt connection closed");
}

bool CCommMsgDispatcher::transmitBatch(std::vector<const ProtocolMessage*>& batch,
                                       WriteGroup& group, Poco::Int64& failures) {
    size_t next = 0;
    while (next < batch.size()) {
        const size_t end = group.build(batch, next);
        size_t sent = 0;
        bool partial = false;
        // An empty group means the header of batch[next] could not be encoded: nothing of
        // it was written.
        const bool written = end > next && writeGroup(group, sent, partial);
        for (size_t index = next; index < next + sent; ++index) {
            delete batch[index];
            batch[index] = nullptr;
        }
        if (sent > 0) failures = 0;
        next += sent;
        if (written) continue;
        LogWriter::logf(LoggerId::CommunicationHandler, Poco::Message::PRIO_ERROR,
                        "Fail to transmit message %s %d drop message", std::string(sourceFile()),
                        __LINE__);
        delete batch[next];
        batch[next] = nullptr;
        ++next;
        if (partial) {
            // The host's stream now ends inside a frame; anything written behind it would be
            // misread, so the connection is given up at once.
            LogWriter::log(LoggerId::CommunicationHandler, Poco::Message::PRIO_ERROR,
                           "Frame written in part, the stream to the host is broken");
            return false;
        }
        if (++failures == mMaxTransmitFailures) return false;
    }
    return true;
}

bool CCommMsgDispatcher::writeGroup(WriteGroup& group, size_t& sentFrames, bool& partial) {
    sentFrames = 0;
    partial = false;
    Poco::Net::SocketBufVec& pending = group.vectors;
    const std::vector<size_t>& frameEnds = group.frameEnds;
    size_t written = 0;
    int turn = 0;
    bool failed = false;
    while (sentFrames < frameEnds.size()) {
        int result = -1;
        try {
            result = mConnectionSocket->sendBytes(pending, MSG_NOSIGNAL);
        } catch (Poco::Exception& exception) {
            logCaught(exception, __LINE__);
            failed = true;
            break;
        }
        if (result < 0 || turn > kMaxSendTurns) {
            LogWriter::logf(LoggerId::CommunicationHandler, Poco::Message::PRIO_ERROR,
                            "writtenBytes %d turn %d %s %d", result, turn,
                            std::string(sourceFile()), __LINE__);
            failed = true;
            if (result > 0) written += static_cast<size_t>(result);
            break;
        }
        ++turn;
        written += static_cast<size_t>(result);
        while (sentFrames < frameEnds.size() && frameEnds[sentFrames] <= written) {
            ++sentFrames;
            turn = 0;
        }
        // Drop what went out from the front of the vectors.
        size_t consumed = static_cast<size_t>(result);
        size_t drop = 0;
        while (drop < pending.size() && consumed >= pending[drop].iov_len) {
            consumed -= pending[drop].iov_len;
            ++drop;
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(drop));
        if (consumed > 0) {
            pending.front().iov_base =
                static_cast<unsigned char*>(pending.front().iov_base) + consumed;
            pending.front().iov_len -= consumed;
        }
    }
    if (!failed) return true;
    const size_t frameStart = sentFrames == 0 ? 0 : frameEnds[sentFrames - 1];
    partial = sentFrames < frameEnds.size() && written > frameStart;
    return false;
}

bool CCommMsgDispatcher::transmitMessageHeader(const ProtocolMessage* message) const {
    unsigned char buffer[kHeaderBufferSize];
    const int size =
        PluginInterface::CRecordFrameCodec::encodeHeader(*message, buffer, kHeaderBufferSize);
    if (size < 0) return false;
    return writeNBytesToSocket(buffer, size);
}

bool CCommMsgDispatcher::transmitMessagePayload(const ProtocolMessage* message) const {
    return writeNBytesToSocket(message->getPayloadData(), message->getMessageLength());
}

bool CCommMsgDispatcher::transmitMessage(const ProtocolMessage* message) const {
    if (message == nullptr) return true;
    return transmitMessageHeader(message) && transmitMessagePayload(message);
}

bool CCommMsgDispatcher::writeNBytesToSocket(const unsigned char* data, int count) const {
    int written = 0;
    int turn = 0;
    try {
        while (written < count) {
            const int result =
                mConnectionSocket->sendBytes(data + written, count - written, MSG_NOSIGNAL);
            if (result < 0 || turn > kMaxSendTurns) {
                LogWriter::logf(LoggerId::CommunicationHandler, Poco::Message::PRIO_ERROR,
                                "writtenBytes %d turn %d %s %d", result, turn,
                                std::string(sourceFile()), __LINE__);
                return false;
            }
            ++turn;
            written += result;
        }
    } catch (Poco::Exception& exception) {
        logCaught(exception, __LINE__);
        return false;
    }
    return true;
}

void CCommMsgDispatcher::disposeMessage(const ProtocolMessage* message) { delete message; }

void CCommMsgDispatcher::clearPendingMessages() {
    Poco::Mutex::ScopedLock lock(mQueueMutex);
    for (const ProtocolMessage* message : mMessageQueue) delete message;
    mMessageQueue.clear();
    mFirstRecordWaiting = false;
}

void CCommMsgDispatcher::shutdownSenderBranch() {
    mSenderActivity.stop();
    notifyMessagesAvailable();
    mSenderActivity.wait();
    clearPendingMessages();
}

void CCommMsgDispatcher::shutdownReceiverBranch() {
    mReceiverActivity.stop();
    mReceiverActivity.wait();
}

void CCommMsgDispatcher::closeConnection() {
    const std::string file(sourceFile());
    LogWriter::logf(LoggerId::CommunicationHandler, Poco::Message::PRIO_DEBUG,
                    "shutdownSenderBranch %s %d begin", file, __LINE__);
    shutdownSenderBranch();
    LogWriter::logf(LoggerId::CommunicationHandler, Poco::Message::PRIO_DEBUG,
                    "shutdownSenderBranch %s %d end", file, __LINE__);
    LogWriter::logf(LoggerId::CommunicationHandler, Poco::Message::PRIO_DEBUG,
                    "shutdownReceiverBranch %s %d begin", file, __LINE__);
    shutdownReceiverBranch();
    LogWriter::logf(LoggerId::CommunicationHandler, Poco::Message::PRIO_DEBUG,
                    "shutdownReceiverBranch %s %d end", file, __LINE__);
    try {
        LogWriter::logf(LoggerId::CommunicationHandler, Poco::Message::PRIO_DEBUG,
                        "shutdown socket %s %d begin", file, __LINE__);
        mConnectionSocket->shutdown();
        LogWriter::logf(LoggerId::CommunicationHandler, Poco::Message::PRIO_DEBUG,
                        "shutdown socket %s %d end", file, __LINE__);
    } catch (Poco::Net::NetException& exception) {
        logCaught(exception, __LINE__);
    }
}

}  // namespace Communicator
}  // namespace TargetAgent
