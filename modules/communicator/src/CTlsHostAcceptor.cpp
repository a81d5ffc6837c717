/*
 * Carries many TLS handshakes forward on one thread, with non-blocking sockets and a poll loop,
 * and queues the verified hosts for whoever calls take(). A connection goes from accept4 into
 * mHandshakes, advances when its descriptor is ready, and leaves the list by success, failure or
 * time-out. mHandshakes is touched by that thread alone and needs no lock, while mWaiting and
 * mStopping are shared under mMutex. stop() writes to an eventfd, so the thread leaves its poll
 * without waiting for the round to end.
 */
#include "CTlsHostAcceptor.h"

#include <Poco/Net/StreamSocketImpl.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "CAgentMetrics.h"
#include "CCommanControlServer.h"
#include "LogWriter.h"

namespace TargetAgent {
namespace Communicator {

using logger::LoggerId;
using logger::LogWriter;

namespace {
// The longest poll: expired handshakes are found at least this often.
const int kRoundMs = 200;
}  // namespace

// Should eventfd fail, mWakeFd is negative; poll ignores such a descriptor, and the thread notices
// a stop after at most one round of 200 ms.
CTlsHostAcceptor::CTlsHostAcceptor(std::shared_ptr<Tls::CTlsContext> context,
                                   int handshakeTimeoutMs)
    : mContext(std::move(context)),
      mHandshakeTimeoutMs(handshakeTimeoutMs),
      mRefusals("the host port", Metrics::metrics().tlsRefusedHost),
      mWakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CTlsHostAcceptor::~CTlsHostAcceptor() {
    stop();
    // Closed only after stop() has joined the thread, which polls and reads this descriptor.
    if (mWakeFd >= 0) ::close(mWakeFd);
}

// May be called again after stop(), which is why mStopping is reset. The previous thread must have
// been joined by then, since assigning to a joinable std::thread ends the process. The thread
// keeps only the descriptor number, so the listener has to stay open until stop() returns.
void CTlsHostAcceptor::start(Poco::Net::ServerSocket& listener) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStopping = false;
    }
    const int fd = listener.impl()->sockfd();
    // Accepted until none is left; the thread waits in poll, never in accept.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    mThread = std::thread([this, fd] { run(fd); });
}

void CTlsHostAcceptor::stop() {
    {
        // Set under the mutex, so that a thread in take() cannot test the condition, miss the
        // change and then sleep through the notification.
        std::lock_guard<std::mutex> lock(mMutex);
        mStopping = true;
        mWaiting.clear();
    }
    mReady.notify_all();
    const uint64_t one = 1;
    if (mWakeFd >= 0 && ::write(mWakeFd, &one, sizeof one) < 0) {
        // The counter is full: the thread is being woken anyway.
    }
    // Joining has a mutex of its own because the thread needs mMutex to see mStopping and finish.
    // The second of two callers finds the thread no longer joinable, and the id check keeps the
    // thread from joining itself.
    std::lock_guard<std::mutex> join(mJoinMutex);
    if (mThread.joinable() && mThread.get_id() != std::this_thread::get_id()) mThread.join();
}

bool CTlsHostAcceptor::take(TlsHost& host) {
    std::unique_lock<std::mutex> lock(mMutex);
    mReady.wait(lock, [this] { return mStopping || !mWaiting.empty(); });
    // Stopping wins over hosts still in line.
    if (mStopping) return false;
    host = std::move(mWaiting.front());
    mWaiting.pop_front();
    return true;
}

void CTlsHostAcceptor::run(int listenerFd) {
    pthread_setname_np(pthread_self(), "TlsAccept");
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (mStopping) break;
        }
        // The slots are fixed: 0 is the wake-up, 1 the listener, and handshake i sits at i + 2.
        // With 32 handshakes running the listener's slot holds -1, which poll skips; otherwise a
        // connection left in the backlog would make every poll return at once.
        std::vector<pollfd> descriptors;
        descriptors.push_back({mWakeFd, POLLIN, 0});
        const bool accepting = mHandshakes.size() < kMaxHandshakes;
        descriptors.push_back({accepting ? listenerFd : -1, POLLIN, 0});
        for (const Handshake& handshake : mHandshakes)
            descriptors.push_back({handshake.host.session->fd(), handshake.events, 0});
        // After an interruption the revents are still the zeros set above, so the round only
        // expires handshakes. Any other error ends the loop.
        if (::poll(descriptors.data(), descriptors.size(), kRoundMs) < 0 && errno != EINTR) break;
        if (descriptors[0].revents != 0) {
            uint64_t count = 0;
            if (::read(mWakeFd, &count, sizeof count) < 0) {
                // Nothing to read: someone else took the wake-up.
            }
        }
        // The handshakes first: the ones accepted below are not in the poll's answer yet.
        size_t kept = 0;
        // Closes the gaps in place while the indexes still match the poll's answer. If the second
        // of three handshakes is over, the first stays, the third moves to slot 1 and the list
        // shrinks to two. expire() and acceptAll() change the list, so they come afterwards.
        for (size_t index = 0; index < mHandshakes.size(); ++index) {
            const bool ready = descriptors[index + 2].revents != 0;
            if (!ready || advance(mHandshakes[index])) {
                if (kept != index) mHandshakes[kept] = std::move(mHandshakes[index]);
                ++kept;
            }
        }
        mHandshakes.resize(kept);
        expire();
        if (descriptors[1].revents != 0) acceptAll(listenerFd);
    }
    mHandshakes.clear();
}

// Accepts until the backlog is empty or 32 handshakes run. Every accept error ends the pass, the
// harmless ones without a log entry; connections still waiting are reported by the next poll.
void CTlsHostAcceptor::acceptAll(int listenerFd) {
    while (mHandshakes.size() < kMaxHandshakes) {
        const int fd = ::accept4(listenerFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
                LogWriter::logf(LoggerId::CommunicationHandler, Poco::Message::PRIO_ERROR,
                                "Accepting a host connection failed: %s",
                                std::string(std::strerror(errno)));
            return;
        }
        Handshake handshake;
        try {
            // From here on the socket object owns the descriptor, so an exception in the lines
            // below closes it when the handshake goes out of scope.
            handshake.host.socket = Poco::Net::StreamSocket(new Poco::Net::StreamSocketImpl(fd));
            handshake.peer = CCommanControlServer::peerAddressOf(handshake.host.socket);
            handshake.host.session = std::make_shared<Tls::CTlsSession>(mContext, fd);
        } catch (const Poco::Exception& exception) {
            LogWriter::logException(LoggerId::CommunicationHandler, exception);
            continue;
        }
        handshake.events = POLLIN;
        // The client speaks first: there is nothing to do before its hello arrives.
        mHandshakes.push_back(std::move(handshake));
    }
}

// Lets the session work as far as it can and sets the events of the next poll to the direction it
// waits for.
bool CTlsHostAcceptor::advance(Handshake& handshake) {
    switch (handshake.host.session->advanceHandshake()) {
        case Tls::CTlsSession::Progress::kWantRead:
            handshake.events = POLLIN;
            return true;
        case Tls::CTlsSession::Progress::kWantWrite:
            handshake.events = POLLOUT;
            return true;
        case Tls::CTlsSession::Progress::kFailed:
            refuse(handshake, handshake.host.session->failure());
            return false;
        case Tls::CTlsSession::Progress::kDone:
            break;
    }
    std::unique_lock<std::mutex> lock(mMutex);
    if (mStopping) return false;  // closed with the handshake
    if (mWaiting.size() >= kMaxWaiting) {
        // refuse() logs and closes a socket, so it runs without the lock. With four hosts in line,
        // the fifth ends here.
        lock.unlock();
        refuse(handshake, "too many hosts wait for the host slot");
        return false;
    }
    // Logged before the move below, which takes the session out of the handshake.
    LogWriter::logf(LoggerId::CommunicationHandler, Poco::Message::PRIO_INFORMATION,
                    "TLS host %s verified (%s%s)", handshake.peer,
                    handshake.host.session->protocolVersion(),
                    handshake.host.session->peerSubject().empty()
                        ? std::string()
                        : ", " + handshake.host.session->peerSubject());
    mWaiting.push_back(std::move(handshake.host));
    lock.unlock();
    mReady.notify_one();
    return false;
}

void CTlsHostAcceptor::expire() {
    size_t kept = 0;
    for (size_t index = 0; index < mHandshakes.size(); ++index) {
        Handshake& handshake = mHandshakes[index];
        // The time runs from the creation of the Handshake in acceptAll(), so a client that keeps
        // sending a little gains nothing. TimeDiff counts microseconds: 5000 ms become 5,000,000.
        // The cast comes before the multiplication, which in int would overflow above about 2147
        // s.
        if (handshake.started.isElapsed(Poco::Timestamp::TimeDiff(mHandshakeTimeoutMs) * 1000)) {
            refuse(handshake,
                   "no TLS handshake within " + std::to_string(mHandshakeTimeoutMs / 1000) + " s");
            continue;
        }
        if (kept != index) mHandshakes[kept] = std::move(handshake);
        ++kept;
    }
    mHandshakes.resize(kept);
}

void CTlsHostAcceptor::refuse(Handshake& handshake, const std::string& reason) {
    // The reason can come from the session's own failure text, so it is used before the session is
    // released. The session goes before the socket, on whose descriptor it works.
    mRefusals.refused(handshake.peer, reason);
    handshake.host.session.reset();
    try {
        handshake.host.socket.close();
    } catch (const Poco::Exception&) {
    }
}

}  // namespace Communicator
}  // namespace TargetAgent
