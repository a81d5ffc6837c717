/*
 * Takes one client through handshake, request and answer in steps that return instead of waiting,
 * so one thread can serve many. No state variable is kept: the TLS session and whether an answer
 * has been set tell the phase, and waitsFor() turns that into the direction to poll for.
 * receiveSome() and sendSome() hide whether the bytes go through TLS. The deadline starts anew
 * when a handshake completes and again when the answer is set.
 */
#include "CMonitoringConnection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace TargetAgent {
namespace Monitoring {

constexpr std::chrono::milliseconds CMonitoringConnection::kRequestTime;
constexpr size_t CMonitoringConnection::kMaxRequestBytes;

// The deadline is computed from mAccepted and mTls, so both must stay declared before mDeadline in
// the class.
CMonitoringConnection::CMonitoringConnection(int fd, std::string peer,
                                             const std::shared_ptr<Tls::CTlsContext>& tls,
                                             std::chrono::milliseconds handshakeTime)
    : mFd(fd),
      mPeer(std::move(peer)),
      mTls(tls ? new Tls::CTlsSession(tls, fd) : nullptr),
      mAccepted(Clock::now()),
      mDeadline(mAccepted + (mTls ? handshakeTime : kRequestTime)) {}

CMonitoringConnection::~CMonitoringConnection() {
    mTls.reset();  // before its socket goes
    ::close(mFd);
}

CMonitoringConnection::Wait CMonitoringConnection::waitsFor() const {
    // The handshake decides first: it may need to write before any request has been read.
    if (handshaking()) return mHandshakeWantsWrite ? Wait::kWrite : Wait::kRead;
    return answering() ? Wait::kWrite : Wait::kRead;
}

std::string CMonitoringConnection::handshakeFailure() const {
    return mTls && !mTls->failure().empty() ? mTls->failure() : "the TLS handshake failed";
}

CMonitoringConnection::Handshake CMonitoringConnection::continueHandshake() {
    if (!handshaking()) return Handshake::kDone;
    switch (mTls->advanceHandshake()) {
        case Tls::CTlsSession::Progress::kDone:
            // The request's time begins once the client can send it.
            mDeadline = Clock::now() + kRequestTime;
            return Handshake::kDone;
        case Tls::CTlsSession::Progress::kWantRead:
            mHandshakeWantsWrite = false;
            return Handshake::kWaiting;
        case Tls::CTlsSession::Progress::kWantWrite:
            mHandshakeWantsWrite = true;
            return Handshake::kWaiting;
        case Tls::CTlsSession::Progress::kFailed:
            break;
    }
    return Handshake::kFailed;
}

// Zero means the opposite of what it does in sendSome(): here the client is gone, there the socket
// is merely full.
long CMonitoringConnection::receiveSome(char* buffer, size_t size) {
    if (mTls) {
        const int got = mTls->receive(buffer, static_cast<int>(size), 0);
        if (got > 0) return got;
        return got == Tls::CTlsSession::kTimedOut ? -1 : 0;
    }
    for (;;) {
        const ssize_t got = ::recv(mFd, buffer, size, MSG_DONTWAIT);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : 0;
    }
}

long CMonitoringConnection::sendSome(const char* data, size_t size) {
    if (mTls) {
        const int sent = mTls->send(data, static_cast<int>(size), 0);
        if (sent > 0) return sent;
        return sent == Tls::CTlsSession::kTimedOut ? 0 : -1;
    }
    for (;;) {
        // Without MSG_NOSIGNAL, writing to a client that has closed would raise SIGPIPE, which by
        // default ends the process.
        const ssize_t sent = ::send(mFd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent >= 0) return sent;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

std::string CMonitoringConnection::readRequest(bool& closed) {
    closed = false;
    char buffer[2048];
    for (;;) {
        const long got = receiveSome(buffer, sizeof buffer);
        if (got == 0) {
            closed = true;
            return std::string();
        }
        if (got < 0) break;
        mRequest.append(buffer, static_cast<size_t>(got));
        // This text has only two fields, so respond() finds no version in it and answers 400.
        if (mRequest.size() > kMaxRequestBytes) return "(too long)";
    }
    // The head ends with an empty line; the request line is its first.
    size_t end = mRequest.find("\r\n\r\n");
    if (end == std::string::npos) end = mRequest.find("\n\n");
    if (end == std::string::npos) return std::string();
    // From "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n" this keeps the part before the first
    // newline, and the next line drops the '\r'.
    const std::string line = mRequest.substr(0, mRequest.find('\n'));
    return line.empty() || line.back() != '\r' ? line : line.substr(0, line.size() - 1);
}

void CMonitoringConnection::setAnswer(std::string answer) {
    mAnswer = std::move(answer);
    mWritten = 0;
    mDeadline = Clock::now() + kRequestTime;
}

bool CMonitoringConnection::writeAnswer(bool& failed) {
    failed = false;
    // A partial write resumes where it stopped: if 3000 of 5000 bytes went, the next call starts
    // at offset 3000.
    while (mWritten < mAnswer.size()) {
        const long sent = sendSome(mAnswer.data() + mWritten, mAnswer.size() - mWritten);
        if (sent == 0) return false;
        if (sent < 0) {
            failed = true;
            return false;
        }
        mWritten += static_cast<size_t>(sent);
    }
    // The session is closed while the socket can still be written; the shutdown after it ends that
    // direction.
    if (mTls) mTls->close();
    ::shutdown(mFd, SHUT_WR);
    return true;
}

}  // namespace Monitoring
}  // namespace TargetAgent
