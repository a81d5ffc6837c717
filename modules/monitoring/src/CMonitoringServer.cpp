/*
 * Serves all clients from one thread that polls the listening socket and the connections together.
 * start() sets the TLS context, the handshake time and the socket before it starts the thread,
 * because serve() reads them without a lock. From then on the client list belongs to that thread
 * until stop() has waited for it to end. Each round drops expired clients, advances those with
 * events and then accepts new ones. Removing a client from the list destroys its connection, which
 * closes the socket.
 */
#include "CMonitoringServer.h"

#include <Poco/Exception.h>
#include <Poco/Format.h>
#include <Poco/Net/SocketAddress.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "CAgentMetrics.h"
#include "CMonitoringConnection.h"
#include "CMonitoringRequestHandler.h"
#include "CPeerAddress.h"
#include "CTlsRefusalLog.h"
#include "LogWriter.h"

namespace TargetAgent {
namespace Monitoring {

using logger::LoggerId;
using logger::LogWriter;

namespace {
// How often the serving thread looks at deadlines and a stop request when nothing happens.
const int kPollMs = 100;
}  // namespace

constexpr size_t CMonitoringServer::kMaxConnections;

CMonitoringServer::CMonitoringServer(const Communicator::CEventLoopPulse& eventLoop)
    : mHandler(new CMonitoringRequestHandler(eventLoop)),
      mTlsRefusals(new Communicator::CTlsRefusalLog("the metrics server",
                                                    Metrics::metrics().tlsRefusedMetrics)),
      mThread("Monitoring", [this] { serve(); }) {}

CMonitoringServer::~CMonitoringServer() { stop(); }

bool CMonitoringServer::start(const std::string& address, unsigned short port,
                              std::shared_ptr<Tls::CTlsContext> tls, int handshakeTimeoutMs) {
    mTls = std::move(tls);
    mHandshakeTime = std::chrono::milliseconds(handshakeTimeoutMs);
    try {
        // Address reuse for quick restarts, but no port sharing with another process.
        mSocket.bind(Poco::Net::SocketAddress(address, port), true, false);
        mSocket.listen(static_cast<int>(kMaxConnections));
        // acceptClients() relies on this: once no client is left, accept4() fails instead of
        // blocking the serving thread.
        mSocket.setBlocking(false);
    } catch (const Poco::Exception& exception) {
        mSocket.close();
        LogWriter::logf(LoggerId::RuntimeComponent, Poco::Message::PRIO_ERROR,
                        "Health and metrics server not started on %s:%u: %s", address,
                        static_cast<unsigned>(port), exception.displayText());
        return false;
    }
    mThread.start();
    LogWriter::logf(LoggerId::RuntimeComponent, Poco::Message::PRIO_INFORMATION,
                    "Health and metrics server listening on %s:%u", address,
                    static_cast<unsigned>(port));
    return true;
}

void CMonitoringServer::stop() {
    // The list may be cleared only after the wait, since serve() uses it without a lock. The stop
    // request is looked at between rounds, and a quiet poll lasts at most 100 ms.
    mThread.stop();
    mThread.wait();
    mClients.clear();
}

void CMonitoringServer::serve() {
    std::vector<pollfd> polls;
    while (!mThread.isStopped()) {
        // Rebuilt every round because clients come, go and change direction. Entry 0 is the
        // listening socket, and client i has entry i + 1.
        polls.assign(1, pollfd{mSocket.impl()->sockfd(), POLLIN, 0});
        for (const auto& client : mClients)
            polls.push_back(
                {client->fd(),
                 static_cast<short>(
                     client->waitsFor() == CMonitoringConnection::Wait::kWrite ? POLLOUT : POLLIN),
                 0});
        // An interrupted poll still goes on to the deadline checks; any other error ends the
        // serving loop.
        if (::poll(polls.data(), polls.size(), kPollMs) < 0 && errno != EINTR) break;
        // Clients first (their entries follow the listening socket's), then new ones.
        const auto now = CMonitoringConnection::Clock::now();
        size_t index = 0;
        mClients.erase(std::remove_if(mClients.begin(), mClients.end(),
                                      [&](const std::unique_ptr<CMonitoringConnection>& client) {
                                          // Counting calls pairs each client with its poll entry,
                                          // so the clients must be visited once each, in list
                                          // order. The increment comes first to skip entry 0, and
                                          // comes before any return so that the pairing holds for
                                          // the clients after this one.
                                          const short events = polls[++index].revents;
                                          // The deadline outranks events: a client whose time is
                                          // up goes even if its data has just arrived.
                                          if (now >= client->deadline()) {
                                              expire(*client);
                                              return true;
                                          }
                                          return events != 0 && !serviceClient(*client, events);
                                      }),
                       mClients.end());
        if (polls[0].revents & POLLIN) acceptClients();
    }
}

bool CMonitoringServer::handshake(CMonitoringConnection& client) {
    // True also covers a handshake still under way, so the caller asks handshaking() again.
    if (client.continueHandshake() != CMonitoringConnection::Handshake::kFailed) return true;
    mTlsRefusals->refused(client.peer(), client.handshakeFailure());
    return false;
}

void CMonitoringServer::expire(const CMonitoringConnection& client) {
    // Clients late with a request or an answer are dropped without a log entry here. The time is
    // cut to whole seconds: 5000 ms is logged as 5.
    if (client.handshaking())
        mTlsRefusals->refused(
            client.peer(), Poco::format("no TLS handshake within %Ld s",
                                        static_cast<Poco::Int64>(mHandshakeTime.count() / 1000)));
}

bool CMonitoringServer::serviceClient(CMonitoringConnection& client, short events) {
    bool failed = false;
    if (client.handshaking()) {
        if (!handshake(client)) return false;
        if (client.handshaking()) return true;
    }
    if (!client.answering()) {
        // A handshake may have just finished on a write event, with no sign of a request yet; the
        // next round then polls for reading.
        if ((events & (POLLIN | POLLHUP | POLLERR)) == 0) return true;
        const std::string requestLine = client.readRequest(failed);
        if (failed) return false;
        if (requestLine.empty()) return true;
        // The answer is tried at once in this same call; only what the socket does not take waits
        // for a write event.
        client.setAnswer(mHandler->respond(requestLine));
    }
    // The client is kept only after a partial write; a finished answer and a failed write both
    // give false, and serve() removes it.
    return !client.writeAnswer(failed) && !failed;
}

void CMonitoringServer::acceptClients() {
    for (;;) {
        const int fd =
            ::accept4(mSocket.impl()->sockfd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;  // none left, or no descriptor: the next round tries again
        // At 64 clients a new one gets in only if another can go; otherwise it is closed
        // unanswered, and the loop moves on to the next.
        if (mClients.size() >= kMaxConnections && !makeRoom()) {
            ::close(fd);
            continue;
        }
        mClients.emplace_back(new CMonitoringConnection(fd, Communicator::CPeerAddress::of(fd),
                                                        mTls, mHandshakeTime));
    }
}

bool CMonitoringServer::makeRoom() {
    // Clients without an answer sort before those with one, then by age. With one accepted at 1 s
    // being answered and two at 2 s and 3 s still reading, the one from 2 s goes.
    const auto oldest = std::min_element(mClients.begin(), mClients.end(),
                                         [](const std::unique_ptr<CMonitoringConnection>& a,
                                            const std::unique_ptr<CMonitoringConnection>& b) {
                                             // Those being answered are kept: their request came in
                                             // time.
                                             if (a->answering() != b->answering())
                                                 return !a->answering();
                                             return a->accepted() < b->accepted();
                                         });
    // An answering client comes out first only when all are answering, and then none is given up.
    if (oldest == mClients.end() || (*oldest)->answering()) return false;
    mClients.erase(oldest);
    return true;
}

}  // namespace Monitoring
}  // namespace TargetAgent
