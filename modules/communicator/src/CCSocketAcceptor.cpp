#include "CCSocketAcceptor.h"

#include <Poco/NObserver.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "CAgentMetrics.h"
#include "LogWriter.h"

namespace TargetAgent {
namespace Communicator {

using logger::LoggerId;
using logger::LogWriter;

namespace {

constexpr LoggerId kLogger = LoggerId::CommunicationHandler;

using AcceptObserver = Poco::NObserver<CCSocketAcceptor, Poco::Net::ReadableNotification>;
using PauseObserver = Poco::NObserver<CCSocketAcceptor, Poco::Net::ErrorNotification>;

// Failures that the next attempt would meet again at once: only time (other descriptors
// closing, memory freed) ends them.
bool outOfResources(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

CCSocketAcceptor::CCSocketAcceptor(Poco::Net::ServerSocket& socket, CControlReactor& reactor,
                                   Poco::NotificationQueue* queue,
                                   const ControlClientLimits& limits, ControlClientTls tls)
    : Poco::Net::SocketAcceptor<CCommanControlServer>(socket),
      mReactor(reactor),
      mQueue(queue),
      mLimits(limits),
      mTls(std::move(tls)),
      mRegistered(false),
      mPaused(false),
      mTlsRefusals("port 1235", Metrics::metrics().tlsRefusedControl) {
    // A client that resets its connection between the reactor's poll and the accept must not
    // leave the reactor thread blocked in accept.
    this->socket().setBlocking(false);
    registerAcceptor(reactor);
    mReactor.setRoundHandler([this] { onReactorRound(); });
}

CCSocketAcceptor::~CCSocketAcceptor() {
    mReactor.setRoundHandler(nullptr);
    try {
        if (mPaused) resumeAccepting();
        unregisterAcceptor();
    } catch (...) {
        // A destructor must not throw; the reactor drops the socket with its last observer.
    }
}

void CCSocketAcceptor::setInbound(CInboundBudget* budget, std::function<bool()> mayRead) {
    mInbound = budget;
    mMayRead = std::move(mayRead);
}

void CCSocketAcceptor::registerAcceptor(Poco::Net::SocketReactor&) {
    if (mRegistered) return;
    mReactor.addEventHandler(socket(),
                             AcceptObserver(*this, &CCSocketAcceptor::onConnectionRequest));
    mRegistered = true;
}

void CCSocketAcceptor::unregisterAcceptor() {
    if (!mRegistered) return;
    mReactor.removeEventHandler(socket(),
                                AcceptObserver(*this, &CCSocketAcceptor::onConnectionRequest));
    mRegistered = false;
}

void CCSocketAcceptor::pauseAccepting() {
    // The waiting connections keep the socket readable, so it is watched for errors only,
    // which never come. It stays registered all the same: a reactor without sockets does not
    // wait on a thread of ours but fails at once, round after round.
    unregisterAcceptor();
    mReactor.addEventHandler(socket(), PauseObserver(*this, &CCSocketAcceptor::onPausedError));
    mPaused = true;
    mResumeAt = Poco::Timestamp() + mAcceptPacing.delayMs() * 1000;
}

void CCSocketAcceptor::resumeAccepting() {
    // The pause's observer goes first: the reactor sets what it polls for only when a socket's
    // first observer comes or its last goes.
    mReactor.removeEventHandler(socket(), PauseObserver(*this, &CCSocketAcceptor::onPausedError));
    mPaused = false;
    registerAcceptor(mReactor);
}

void CCSocketAcceptor::onPausedError(const Poco::AutoPtr<Poco::Net::ErrorNotification>&) {}

CCommanControlServer* CCSocketAcceptor::createServiceHandler(Poco::Net::StreamSocket& socket) {
    // The session comes first: it makes the socket non-blocking before the reactor polls it.
    std::shared_ptr<Tls::CTlsSession> session;
    if (mTls.context)
        session = std::make_shared<Tls::CTlsSession>(mTls.context, socket.impl()->sockfd());
    CCommanControlServer* handler = new CCommanControlServer(socket, mReactor);
    handler->setQueue(mQueue);
    handler->setInboundBudget(mInbound);
    if (session) handler->useTls(session, &mTlsRefusals);
    mClients.add(handler);
    return handler;
}

void CCSocketAcceptor::onConnectionRequest(const Poco::AutoPtr<Poco::Net::ReadableNotification>&) {
    // Accepted here rather than by the base, which throws on every failure and so leaves no
    // way to tell a full descriptor table from a client that gave up.
    const int fd = ::accept4(socket().impl()->sockfd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        onAcceptFailed(errno);
        return;
    }
    mAcceptPacing.succeeded();
    try {
        Poco::Net::StreamSocket client(new Poco::Net::StreamSocketImpl(fd));
        if (mClients.size() >= mLimits.maxClients)
            refuse(client);
        else
            createServiceHandler(client);
    } catch (...) {
        LogWriter::logCurrentException(kLogger);
    }
}

void CCSocketAcceptor::onAcceptFailed(int error) {
    // Nothing (left) to accept: the client went away before it was taken.
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) return;
    const bool logged = mAcceptPacing.failed();
    const bool pause = outOfResources(error);
    if (pause) pauseAccepting();
    if (logged)
        LogWriter::logf(kLogger, Poco::Message::PRIO_ERROR,
                        "Accepting a command-and-control client failed: %s (%u times in a "
                        "row)%s",
                        std::string(std::strerror(error)), mAcceptPacing.failures(),
                        pause ? Poco::format("; accepting again in %ld ms", mAcceptPacing.delayMs())
                              : std::string());
}

void CCSocketAcceptor::refuse(Poco::Net::StreamSocket& socket) {
    if (mRefusalLog.failed())
        LogWriter::logf(kLogger, Poco::Message::PRIO_WARNING,
                        "Command-and-control client %s refused: %Lu clients are connected, the "
                        "most allowed (%u refused so far)",
                        CCommanControlServer::peerAddressOf(socket),
                        static_cast<Poco::UInt64>(mClients.size()), mRefusalLog.failures());
    socket.close();
}

void CCSocketAcceptor::onReactorRound() {
    if (mPaused && Poco::Timestamp() >= mResumeAt) resumeAccepting();
    // Requests whose records or answers cannot go stay in the clients' sockets.
    if (mMayRead) mClients.setReading(mMayRead());
    if (mLimits.idleTimeoutSeconds != 0)
        mClients.closeIdle(Poco::Timespan(static_cast<long>(mLimits.idleTimeoutSeconds), 0));
    if (mTls.context)
        mClients.closeStalledHandshakes(
            Poco::Timespan(static_cast<long>(mTls.handshakeTimeoutSeconds), 0));
}

}  // namespace Communicator
}  // namespace TargetAgent
