#ifndef TARGET_AGENT_COMMUNICATOR_C_COMMAN_CONTROL_SERVER_H
#define TARGET_AGENT_COMMUNICATOR_C_COMMAN_CONTROL_SERVER_H

#include <Poco/Net/SocketNotification.h>
#include <Poco/Net/SocketReactor.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Timespan.h>
#include <Poco/Timestamp.h>

#include <cstdint>
#include <memory>
#include <string>

#include "CControlRequestFormat.h"
#include "CTlsSession.h"

namespace TargetAgent {
namespace Communicator {

class CControlClients;
class CInboundBudget;
class CTlsRefusalLog;

// Service handler of one command-and-control client connection. Runs on the reactor thread
// only. Each complete request (three hex digits H, H bytes of header text, one separator byte,
// the payload) is posted to the queue as EVT_MESSAGE_RECEIVED, exactly like a host message.
// Bytes that follow a complete request start the next one. A request that can never fit the
// buffer, or a prefix that is not a nonzero hex number, closes the client connection. It logs
// through the communication logger: connections at information, the steps of each request at
// debug, refused requests at error.
class CCommanControlServer {
public:
    static constexpr unsigned int kBufferSize = 1024;
    static constexpr unsigned int kMaxRequestSize =
        kBufferSize - 1;  // room for the terminating zero
    static constexpr unsigned int kPrefixLength = 3;
    static constexpr unsigned int kSeparatorLength = 1;

    CCommanControlServer(Poco::Net::StreamSocket& socket, Poco::Net::SocketReactor& reactor);
    ~CCommanControlServer();

    // The client's address as text; "(unknown)" once it has reset the connection.
    static std::string peerAddressOf(const Poco::Net::StreamSocket& socket);

    void setQueue(Poco::NotificationQueue* queue);
    // Each posted request takes room in `budget` (not owned) until the event loop is done
    // with it; none: requests are posted as plain events.
    void setInboundBudget(CInboundBudget* budget) { mInbound = budget; }
    // While paused the client's socket is not read: its window holds back what it sends.
    void pauseReading();
    void resumeReading();
    // The list this handler is counted in (CControlClients::add), or none.
    void setClients(CControlClients* clients) { mClients = clients; }
    // True when the client has sent nothing for longer than `timeout`.
    bool idleLongerThan(const Poco::Timespan& timeout) const;
    // Logs why and ends the handler (it is deleted).
    void closeIdle();
    // The client speaks TLS: its requests come through `session` once the handshake is done;
    // a handshake that fails or stalls is counted and logged in `refusals`.
    void useTls(std::shared_ptr<Tls::CTlsSession> session, CTlsRefusalLog* refusals);
    bool handshakeLongerThan(const Poco::Timespan& timeout) const;
    void closeStalledHandshake(const Poco::Timespan& timeout);
    void onSocketReadable(const Poco::AutoPtr<Poco::Net::ReadableNotification>& notification);
    void onSocketShutdown(const Poco::AutoPtr<Poco::Net::ShutdownNotification>& notification);
    void onPausedError(const Poco::AutoPtr<Poco::Net::ErrorNotification>& notification);

    void extractHeaderLength();
    void extractHeaderContent();
    void dispatchMessage();
    void resetCounters();

private:
    enum class Handshake { kDone, kWaiting, kRefused };
    Handshake continueHandshake();
    // Bytes read into the buffer; 0 once the client has gone; kNothingYet when a TLS client's
    // bytes do not make a whole record yet.
    static constexpr int kNothingYet = -1000;
    int receiveSome();
    // Parses and posts every complete request in the buffer.
    void processReceivedBytes();
    bool requestComplete() const;
    // Drops the current request and keeps the bytes after it as the start of the next one.
    void consumeRequest();
    // Logs the reason; the handler is deleted once the current read has been handled.
    void rejectClient(const std::string& reason);
    // Rejects the client (false) when the header states a length or a type out of range.
    bool fieldsInRange(const Protocol::CControlRequestFormat::HeaderFields& fields);
    // The steps of a request, at debug priority.
    static bool stepsLogged();
    static void logStep(const std::string& text);

    Poco::Net::StreamSocket mSocket;
    Poco::Net::SocketReactor& mReactor;
    uint32_t mReceivedBytes;
    uint32_t mExpectedBytes;
    uint32_t mPayloadLength;
    uint32_t mHeaderLength;
    uint32_t mCmdId;
    char mRequestBuffer[kBufferSize];
    Poco::NotificationQueue* mQueue;
    std::string mPeerAddress;
    bool mRejected;
    CControlClients* mClients;
    Poco::Timestamp mLastActivity;
    CInboundBudget* mInbound = nullptr;
    bool mReadingPaused = false;
    std::shared_ptr<Tls::CTlsSession> mTls;  // null for a plain client
    CTlsRefusalLog* mRefusals = nullptr;
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
