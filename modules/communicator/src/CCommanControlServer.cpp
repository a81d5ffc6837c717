/*
 * Serves one control connection on a Poco socket reactor: reads bytes, over TLS if a session is
 * set, cuts them into length-prefixed requests and posts each as a message to a queue. A readable
 * event finishes any handshake, appends to one fixed buffer, then parses prefix, header and
 * payload in turn until no complete request is left. The counters beside the buffer hold the parse
 * state between events, with zero meaning "not known yet". A refused request only sets a flag, and
 * the read handler then deletes the object. The object must live on the heap, since it ends by
 * deleting itself.
 */
#include "CCommanControlServer.h"

#include <Poco/Exception.h>
#include <Poco/Format.h>
#include <Poco/NObserver.h>
#include <Poco/Net/SocketImpl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "CAgentMetrics.h"
#include "CControlClients.h"
#include "CControlRequestFormat.h"
#include "CInboundBudget.h"
#include "CMessage.h"
#include "CPeerAddress.h"
#include "CRecordMemory.h"
#include "CTlsRefusalLog.h"
#include "LogWriter.h"
#include "ProtocolMessage.h"

namespace TargetAgent {
namespace Communicator {

using logger::LoggerId;
using logger::LogWriter;

namespace {

constexpr LoggerId kControlServerLogger = LoggerId::CommunicationHandler;

using ReadableObserver = Poco::NObserver<CCommanControlServer, Poco::Net::ReadableNotification>;
using ShutdownObserver = Poco::NObserver<CCommanControlServer, Poco::Net::ShutdownNotification>;
using PausedObserver = Poco::NObserver<CCommanControlServer, Poco::Net::ErrorNotification>;

// The prefix is three characters: optional leading blanks, then hex digits only.
bool parseHeaderLengthPrefix(const char* prefix, uint32_t& value) {
    // Blanks count only in front of the digits: " 1F" gives 1, then 1 * 16 + 15 = 31, while "1 F"
    // fails at the blank. Three digits reach at most 4095, so the value cannot overflow.
    unsigned int position = 0;
    while (position < CCommanControlServer::kPrefixLength && prefix[position] == ' ') ++position;
    if (position == CCommanControlServer::kPrefixLength) return false;
    value = 0;
    for (; position < CCommanControlServer::kPrefixLength; ++position) {
        const unsigned char digit = static_cast<unsigned char>(prefix[position]);
        if (!std::isxdigit(digit)) return false;
        value = value * 16 + static_cast<uint32_t>(std::isdigit(digit)
                                                       ? digit - '0'
                                                       : std::tolower(digit) - 'a' + 10);
    }
    return true;
}

// Makes client bytes fit for a log line: a line break or other control character becomes a dot, so
// "G\nT" is logged as "G.T". The explicit length keeps zero bytes from cutting the text short.
std::string printable(const char* bytes, size_t length) {
    std::string text(bytes, length);
    for (char& c : text)
        if (!std::isprint(static_cast<unsigned char>(c))) c = '.';
    return text;
}

}  // namespace

// Registers itself with the reactor, so events may arrive as soon as the reactor runs again.
// setQueue() and, for a TLS client, useTls() have to be called before the first readable event:
// otherwise requests are dropped, or handshake bytes are parsed as a request prefix.
CCommanControlServer::CCommanControlServer(Poco::Net::StreamSocket& socket,
                                           Poco::Net::SocketReactor& reactor)
    : mSocket(socket),
      mReactor(reactor),
      mReceivedBytes(0),
      mExpectedBytes(0),
      mPayloadLength(0),
      mHeaderLength(0),
      mCmdId(0),
      mRequestBuffer(),
      mQueue(nullptr),
      // Kept as text: the peer address is gone once the client has reset the connection.
      mPeerAddress(peerAddressOf(mSocket)),
      mRejected(false),
      mClients(nullptr) {
    LogWriter::log(kControlServerLogger, Poco::Message::PRIO_INFORMATION,
                   "Connection from " + mPeerAddress);
    mReactor.addEventHandler(mSocket,
                             ReadableObserver(*this, &CCommanControlServer::onSocketReadable));
    mReactor.addEventHandler(mSocket,
                             ShutdownObserver(*this, &CCommanControlServer::onSocketShutdown));
    // Counted last: if a registration above throws, the destructor does not run, and the gauge
    // would stay one too high.
    Metrics::metrics().controlClients.add(1);
}

CCommanControlServer::~CCommanControlServer() {
    // Leaves the list first, so that it holds no pointer to a dying handler. The pointer is null
    // if the handler was never added or the list was destroyed before it.
    if (mClients != nullptr) mClients->remove(this);
    Metrics::metrics().controlClients.sub(1);
    try {
        LogWriter::log(kControlServerLogger, Poco::Message::PRIO_INFORMATION,
                       "Disconnecting " + mPeerAddress);
        // A newly built observer serves for removal because Poco compares observers by target
        // object and method, not by identity. Which observers are registered depends on whether
        // reading is paused.
        if (mReadingPaused)
            mReactor.removeEventHandler(
                mSocket, PausedObserver(*this, &CCommanControlServer::onPausedError));
        mReactor.removeEventHandler(
            mSocket, ReadableObserver(*this, &CCommanControlServer::onSocketReadable));
        mReactor.removeEventHandler(
            mSocket, ShutdownObserver(*this, &CCommanControlServer::onSocketShutdown));
    } catch (...) {
        // A destructor must not throw; the reactor drops the socket with its last observer.
    }
}

std::string CCommanControlServer::peerAddressOf(const Poco::Net::StreamSocket& socket) {
    return CPeerAddress::of(socket.impl()->sockfd());
}

// Without a queue, requests are still parsed, counted and removed from the buffer, but their
// messages are deleted.
void CCommanControlServer::setQueue(Poco::NotificationQueue* queue) { mQueue = queue; }

// The time runs from construction and restarts when a handshake completes and whenever bytes are
// received, even if they make no complete request.
bool CCommanControlServer::idleLongerThan(const Poco::Timespan& timeout) const {
    return mLastActivity.isElapsed(timeout.totalMicroseconds());
}

// The object is gone on return, so the caller must not use its pointer again. The logged time is
// in whole seconds: 90,500,000 microseconds appear as 90.
void CCommanControlServer::closeIdle() {
    LogWriter::logf(kControlServerLogger, Poco::Message::PRIO_WARNING,
                    "Closing command-and-control client %s: idle for %Ld s", mPeerAddress,
                    static_cast<Poco::Int64>(mLastActivity.elapsed() / Poco::Timespan::SECONDS));
    delete this;
}

// A non-null session switches reading to TLS, and no request is parsed until it is established.
// The refusal log is not owned and may be null.
void CCommanControlServer::useTls(std::shared_ptr<Tls::CTlsSession> session,
                                  CTlsRefusalLog* refusals) {
    mTls = std::move(session);
    mRefusals = refusals;
}

// Handshake steps that end in waiting do not touch mLastActivity, so the limit counts from the
// connection's start, and a peer that sends its handshake in small pieces gains no extra time.
bool CCommanControlServer::handshakeLongerThan(const Poco::Timespan& timeout) const {
    return mTls && !mTls->established() && mLastActivity.isElapsed(timeout.totalMicroseconds());
}

void CCommanControlServer::closeStalledHandshake(const Poco::Timespan& timeout) {
    if (mRefusals != nullptr)
        mRefusals->refused(mPeerAddress,
                           Poco::format("no TLS handshake within %Ld s",
                                        static_cast<Poco::Int64>(timeout.totalSeconds())));
    delete this;
}

// Advances the handshake as far as the bytes at hand allow. The loop has at most two turns and
// each poll lasts at most 100 ms, which bounds how long the reactor thread, shared with the other
// clients, is held up here.
CCommanControlServer::Handshake CCommanControlServer::continueHandshake() {
    for (int turn = 0; turn < 2; ++turn) {
        switch (mTls->advanceHandshake()) {
            case Tls::CTlsSession::Progress::kDone:
                return Handshake::kDone;
            case Tls::CTlsSession::Progress::kWantRead:
                return Handshake::kWaiting;
            case Tls::CTlsSession::Progress::kWantWrite: {
                // A handshake's answer fits the socket's buffer but for a peer that reads
                // nothing; it gets one short wait on this thread, then is refused.
                pollfd descriptor{mTls->fd(), POLLOUT, 0};
                if (::poll(&descriptor, 1, 100) > 0) continue;
                break;
            }
            case Tls::CTlsSession::Progress::kFailed:
                break;
        }
        // Reached only by a break inside the switch, which means refusal; a socket that became
        // writable goes round again through continue.
        break;
    }
    if (mRefusals != nullptr)
        mRefusals->refused(mPeerAddress,
                           mTls->failure().empty() ? "the client reads nothing" : mTls->failure());
    return Handshake::kRefused;
}

int CCommanControlServer::receiveSome() {
    // Appends behind the bytes of an unfinished request. There is always room for at least one
    // byte: a buffer filled to 1023 bytes holds a complete request, a rejected one or a broken
    // header that is dropped. This matters because a read into no room could return 0 and look
    // like a closed connection.
    char* free = mRequestBuffer + mReceivedBytes;
    const int room = static_cast<int>(kMaxRequestSize - mReceivedBytes);
    if (mTls) {
        const int received = mTls->receive(free, room, 0);
        if (received > 0) return received;
        // Only a timeout means "try again later"; other results that are not positive are reported
        // as 0, which ends the connection.
        return received == Tls::CTlsSession::kTimedOut ? kNothingYet : 0;
    }
    try {
        return mSocket.receiveBytes(free, room);
    } catch (const Poco::Exception&) {
        return 0;  // a reset connection ends like a closed one
    }
}

// Every "delete this" here is followed by a return at once, since the loop condition and the steps
// below it use members of the object.
void CCommanControlServer::onSocketReadable(const Poco::AutoPtr<Poco::Net::ReadableNotification>&) {
    if (mTls && !mTls->established()) {
        const Handshake handshake = continueHandshake();
        if (handshake == Handshake::kRefused) {
            delete this;
            return;
        }
        // Returns without updating mLastActivity, so that the handshake limit keeps running.
        if (handshake == Handshake::kWaiting) return;
        // Idle time starts afresh here. Control then falls through to the read, because the first
        // request may have arrived together with the last handshake bytes.
        mLastActivity.update();
    }
    // A TLS record may hold more than the buffer takes: what stays in the session is read
    // before the reactor is asked again, for the socket may have nothing more to say.
    do {
        const int received = receiveSome();
        if (received == kNothingYet) return;
        if (received == 0) {
            delete this;
            return;
        }
        mLastActivity.update();
        if (received < 0) {
            resetCounters();
            return;
        }
        mReceivedBytes += static_cast<uint32_t>(received);
        // The count is at most 1023, so the terminator still lands on the last of the 1024 bytes.
        // The debug log of the header relies on it.
        mRequestBuffer[mReceivedBytes] = '\0';
        if (stepsLogged())
            logStep(Poco::format("%u bytes received", static_cast<unsigned>(mReceivedBytes)));
        processReceivedBytes();
        // Rejection is acted on here, after the parsing methods have returned, so that none of
        // them goes on with a deleted object.
        if (mRejected) {
            delete this;
            return;
        }
    } while (mTls && mTls->hasPending());
}

void CCommanControlServer::onSocketShutdown(const Poco::AutoPtr<Poco::Net::ShutdownNotification>&) {
    delete this;
}

// The reactor sets what it polls a socket for only when the socket's first observer comes or
// its last goes: all go, and the pause watches for errors only (which never come), so that
// the reactor does not wake for bytes it is not to read.
void CCommanControlServer::pauseReading() {
    // Makes a repeated call harmless: a second pass would register the pause and shutdown
    // observers twice.
    if (mReadingPaused) return;
    mReactor.removeEventHandler(mSocket,
                                ReadableObserver(*this, &CCommanControlServer::onSocketReadable));
    mReactor.removeEventHandler(mSocket,
                                ShutdownObserver(*this, &CCommanControlServer::onSocketShutdown));
    // Has to come before the shutdown observer, since the first one registered decides what the
    // socket is polled for.
    mReactor.addEventHandler(mSocket, PausedObserver(*this, &CCommanControlServer::onPausedError));
    mReactor.addEventHandler(mSocket,
                             ShutdownObserver(*this, &CCommanControlServer::onSocketShutdown));
    mReadingPaused = true;
}

// Mirrors pauseReading(): all observers go, then the readable one is registered first so that the
// socket is polled for input again.
void CCommanControlServer::resumeReading() {
    if (!mReadingPaused) return;
    mReactor.removeEventHandler(mSocket,
                                PausedObserver(*this, &CCommanControlServer::onPausedError));
    mReactor.removeEventHandler(mSocket,
                                ShutdownObserver(*this, &CCommanControlServer::onSocketShutdown));
    mReactor.addEventHandler(mSocket,
                             ReadableObserver(*this, &CCommanControlServer::onSocketReadable));
    mReactor.addEventHandler(mSocket,
                             ShutdownObserver(*this, &CCommanControlServer::onSocketShutdown));
    mReadingPaused = false;
}

// Empty on purpose: it exists so that a paused socket keeps an observer that does not ask for
// input.
void CCommanControlServer::onPausedError(const Poco::AutoPtr<Poco::Net::ErrorNotification>&) {}

// One read may bring several requests, or only part of one. The extract steps do nothing while
// their bytes are missing or their result is already known, so each pass can start from the top. A
// dispatched request removes at least 5 bytes (prefix, one header byte, separator), so the loop
// ends.
void CCommanControlServer::processReceivedBytes() {
    while (!mRejected) {
        extractHeaderLength();
        extractHeaderContent();
        if (mRejected || !requestComplete()) return;
        dispatchMessage();
    }
}

// The test for zero is needed: before the header is parsed, an empty buffer would otherwise count
// as complete, 0 >= 0.
bool CCommanControlServer::requestComplete() const {
    return mExpectedBytes != 0 && mReceivedBytes >= mExpectedBytes;
}

void CCommanControlServer::extractHeaderLength() {
    if (mRejected || mReceivedBytes < kPrefixLength || mHeaderLength != 0) return;
    uint32_t headerLength = 0;
    const bool parsed = parseHeaderLengthPrefix(mRequestBuffer, headerLength);
    if (stepsLogged())
        logStep(Poco::format("successfulReads %d headerLength %u", parsed ? 1 : 0,
                             static_cast<unsigned>(headerLength)));
    // Zero must be refused because mHeaderLength uses it to mean "prefix not parsed yet".
    if (!parsed || headerLength == 0) {
        rejectClient(
            Poco::format("invalid request; header length prefix '%s' is not a nonzero "
                         "hexadecimal number",
                         printable(mRequestBuffer, kPrefixLength)));
        return;
    }
    // The least the request can take, with an empty payload, so a hopeless one is refused before
    // its header arrives. Prefix "3fb" is 1019 and gives 3 + 1019 + 1 = 1023, which just fits;
    // "3fc" is refused.
    const uint64_t smallestRequest =
        uint64_t(kPrefixLength) + uint64_t(headerLength) + kSeparatorLength;
    if (smallestRequest > kMaxRequestSize) {
        rejectClient(Poco::format("invalid request; request size %Lu exceeds %u bytes",
                                  static_cast<Poco::UInt64>(smallestRequest),
                                  static_cast<unsigned>(kMaxRequestSize)));
        return;
    }
    mHeaderLength = headerLength;
}

void CCommanControlServer::extractHeaderContent() {
    // Waits until the separator has arrived as well: with a 10-byte header, 13 bytes are not
    // enough and 14 are. A nonzero mExpectedBytes means that the header is parsed and only payload
    // is awaited.
    if (mRejected || mHeaderLength == 0 || mExpectedBytes != 0 ||
        mReceivedBytes <= mHeaderLength + kPrefixLength)
        return;
    if (stepsLogged())
        logStep(Poco::format("received %s", std::string(mRequestBuffer + kPrefixLength)));

    // Only the H header bytes are scanned, never the separator or the payload behind them.
    char header[kBufferSize];
    // The prefix check holds mHeaderLength to 1019 at most, so the copy and its terminator fit.
    std::memcpy(header, mRequestBuffer + kPrefixLength, mHeaderLength);
    header[mHeaderLength] = '\0';
    const Protocol::CControlRequestFormat::HeaderFields fields =
        Protocol::CControlRequestFormat::scanHeader(header);
    const int successfulReads = fields.fieldsRead;
    // These casts may narrow the values, so until fieldsInRange() has accepted the fields they are
    // used for the debug log only.
    const unsigned int payloadLength = static_cast<unsigned int>(fields.payloadLength);
    const unsigned int cmdId = static_cast<unsigned int>(fields.type);
    const unsigned long timestamp = static_cast<unsigned long>(fields.timestamp);
    const unsigned int versionToken = static_cast<unsigned int>(fields.versionToken);
    // Length and type are enough; a header without timestamp or version token is accepted.
    const bool valid = successfulReads >= 2;
    if (!valid)
        LogWriter::logf(kControlServerLogger, Poco::Message::PRIO_ERROR,
                        "invalid request; mandatory fields  not provided: length type %d",
                        successfulReads);
    if (stepsLogged())
        logStep(Poco::format("successfulReads %d payloadLength %u cmdId %u ts %lu ver %u",
                             successfulReads, payloadLength, cmdId, timestamp, versionToken));
    if (!valid) {
        // Where the payload of a broken header ends is unknown: everything buffered goes.
        resetCounters();
        mReceivedBytes = 0;
        mRequestBuffer[0] = '\0';
        return;
    }
    if (!fieldsInRange(fields)) return;
    // Summed in 64 bits: a payload length of 4294967295 with a 10-byte header would wrap to 13 in
    // 32 bits and pass the size check.
    const uint64_t requestSize = uint64_t(kPrefixLength) + uint64_t(mHeaderLength) +
                                 kSeparatorLength + uint64_t(payloadLength);
    if (requestSize > kMaxRequestSize) {
        rejectClient(Poco::format("invalid request; request size %Lu exceeds %u bytes",
                                  static_cast<Poco::UInt64>(requestSize),
                                  static_cast<unsigned>(kMaxRequestSize)));
        return;
    }
    mPayloadLength = payloadLength;
    mCmdId = cmdId;
    // Set only after every check has passed, because a nonzero value lets requestComplete()
    // succeed and the request be dispatched.
    mExpectedBytes = static_cast<uint32_t>(requestSize);
}

bool CCommanControlServer::fieldsInRange(
    const Protocol::CControlRequestFormat::HeaderFields& fields) {
    // Rules out negative lengths and those beyond 32 bits, so that the unsigned value the caller
    // stores equals the one the client sent.
    if (fields.payloadLength < 0 || fields.payloadLength > int64_t(UINT32_MAX)) {
        rejectClient(Poco::format("invalid request; length %Ld is out of range",
                                  static_cast<Poco::Int64>(fields.payloadLength)));
        return false;
    }
    // Only a value of the enumeration may become a MessageType, as on the host port.
    if (fields.type < Protocol::CommonDefinitions::MessageType_MIN ||
        fields.type > Protocol::CommonDefinitions::MessageType_MAX ||
        !Protocol::CommonDefinitions::MessageType_IsValid(static_cast<int>(fields.type))) {
        rejectClient(Poco::format("invalid request; type %Ld is no message type",
                                  static_cast<Poco::Int64>(fields.type)));
        return false;
    }
    return true;
}

void CCommanControlServer::dispatchMessage() {
    // Checked again because the method is public and may be called without processReceivedBytes().
    if (mRejected || !requestComplete()) return;
    // With a 10-byte header the payload starts at offset 3 + 10 + 1 = 14.
    unsigned char* payload = reinterpret_cast<unsigned char*>(mRequestBuffer + kPrefixLength +
                                                              mHeaderLength + kSeparatorLength);
    if (stepsLogged()) {
        logStep(Poco::format("received %u / expected %u ", static_cast<unsigned>(mReceivedBytes),
                             static_cast<unsigned>(mExpectedBytes)));
        logStep(Poco::format("payload %s",
                             std::string(reinterpret_cast<const char*>(payload), mPayloadLength)));
    }
    try {
        auto* message = new PluginInterface::ProtocolMessage(
            static_cast<PluginInterface::MessageType>(mCmdId), static_cast<int>(mPayloadLength),
            payload, false, 0);
        Metrics::metrics().controlRequests.add(1);
        if (mQueue == nullptr) {
            delete message;
        } else if (mInbound != nullptr) {
            // Read already: it is posted, and the acceptor stops reading the clients while
            // the budget is spent.
            const size_t bytes = CRecordMemory::cost(*message);
            // Taken before the event is queued, because another thread may fetch it from the queue
            // at once.
            mInbound->take(bytes);
            mQueue->enqueueNotification(new CInboundEvent(message, *mInbound, bytes));
        } else {
            mQueue->enqueueNotification(new CMessage(EVT_MESSAGE_RECEIVED, message));
        }
    } catch (const Poco::Exception& exception) {
        LogWriter::logException(kControlServerLogger, exception);
    }
    // Also runs after a logged Poco exception; otherwise the same request would stay at the front
    // and be dispatched again without end.
    consumeRequest();
}

void CCommanControlServer::consumeRequest() {
    // Computed before resetCounters() clears both counts. With 30 bytes received and 19 expected,
    // 11 bytes move to the front and count as the start of the next request.
    const uint32_t rest = mReceivedBytes - mExpectedBytes;
    std::memmove(mRequestBuffer, mRequestBuffer + mExpectedBytes, rest);
    resetCounters();
    mReceivedBytes = rest;
    mRequestBuffer[mReceivedBytes] = '\0';
}

// Leaves mCmdId alone, as the next accepted header overwrites it before anything is dispatched.
// mRejected stays set too: a rejection is final.
void CCommanControlServer::resetCounters() {
    mReceivedBytes = 0;
    mExpectedBytes = 0;
    mPayloadLength = 0;
    mHeaderLength = 0;
}

void CCommanControlServer::rejectClient(const std::string& reason) {
    LogWriter::log(kControlServerLogger, Poco::Message::PRIO_ERROR,
                   reason + "; closing the connection");
    // Only marks the handler, since callers up the stack still use its members.
    mRejected = true;
}

// Asked before a step's text is built, so that formatting costs nothing while debug logging is
// off.
bool CCommanControlServer::stepsLogged() {
    return LogWriter::enabled(kControlServerLogger, Poco::Message::PRIO_DEBUG);
}

void CCommanControlServer::logStep(const std::string& text) {
    LogWriter::log(kControlServerLogger, Poco::Message::PRIO_DEBUG, text);
}

}  // namespace Communicator
}  // namespace TargetAgent
