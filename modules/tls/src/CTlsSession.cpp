/*
 * Runs TLS over a non-blocking socket with the same loop for handshake, receive and send: try the
 * library call under mLock, let classify() say which direction it needs, release the lock, poll,
 * and try again until the time is up. The handshake must finish before data flows, and on a server
 * it includes the check of the client's subject. Each library call starts with an empty error
 * queue and errno at zero, so that what is found afterwards belongs to that call.
 */
#include "CTlsSession.h"

#include <Poco/Exception.h>
#include <Poco/Timestamp.h>
#include <errno.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <algorithm>
#include <cstring>

#include "CTlsError.h"

namespace TargetAgent {
namespace Tls {

namespace {

// The largest TLS record's payload: each write of this size is one record.
const int kRecordBytes = 16384;

// Prints the name into a memory BIO. The data belongs to the BIO and has no terminating zero, so
// it is copied by length before the BIO is freed.
std::string nameText(X509_NAME* name, unsigned long flags) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr) return {};
    X509_NAME_print_ex(bio, name, 0, flags);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(std::max(0L, length)));
    BIO_free(bio);
    return text;
}

// Milliseconds left of `timeoutMs` since `start`; negative timeouts never run out.
int remainingMs(const Poco::Timestamp& start, int timeoutMs) {
    if (timeoutMs < 0) return -1;
    // elapsed() counts microseconds: with a time-out of 500 and 120000 elapsed, 380 ms are left.
    // Zero means the time is up, which a negative time-out never yields.
    const long long left = timeoutMs - start.elapsed() / 1000;
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

CTlsSession::CTlsSession(std::shared_ptr<CTlsContext> context, int fd)
    : mContext(std::move(context)), mSsl(SSL_new(mContext->native())), mFd(fd) {
    if (mSsl == nullptr) CTlsError::fail("cannot make a TLS session", "");
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0 || SSL_set_fd(mSsl, fd) != 1) {
        // A constructor that throws gets no destructor call, so the SSL is freed here. The socket
        // stays open, as SSL_set_fd does not hand over its ownership.
        SSL_free(mSsl);
        throw Poco::IOException("cannot prepare the connection for TLS", std::strerror(errno));
    }
    if (mContext->isServer()) {
        SSL_set_accept_state(mSsl);
    } else {
        SSL_set_connect_state(mSsl);
        const std::string& name = mContext->serverName();
        if (!name.empty()) {
            // A name that is an address is checked against the certificate's IP entries and
            // not sent as the server name, which names hosts only.
            X509_VERIFY_PARAM* parameters = SSL_get0_param(mSsl);
            // A host name such as host-1 does not parse as an address; the error this queues is
            // cleared, and the name is then both sent to the server and required in its
            // certificate. An empty name skips all of this.
            if (X509_VERIFY_PARAM_set1_ip_asc(parameters, name.c_str()) != 1) {
                ERR_clear_error();
                SSL_set_tlsext_host_name(mSsl, name.c_str());
                SSL_set1_host(mSsl, name.c_str());
            }
        }
    }
}

CTlsSession::~CTlsSession() {
    // The thread that drops the last reference to a connection (Poco's acceptor, say) may not be
    // the one that served it; the count it goes through lives in an uninstrumented library. The
    // lock orders the serving thread's last use before the free, visibly to the thread checker.
    std::lock_guard<std::mutex> lock(mLock);
    // mContext is released only after this body, so the context outlives the SSL that points to
    // it.
    SSL_free(mSsl);
}

// Must run under mLock, directly after the library call and on the same thread, because
// SSL_get_error also looks at the thread's error queue. The direction need not match the call: a
// read may have to wait for room to write, and a write for input.
CTlsSession::Wait CTlsSession::classify(int result, int& error) {
    error = SSL_get_error(mSsl, result);
    switch (error) {
        case SSL_ERROR_NONE:
            return Wait::kNone;
        case SSL_ERROR_WANT_READ:
            return Wait::kRead;
        case SSL_ERROR_WANT_WRITE:
            return Wait::kWrite;
        case SSL_ERROR_ZERO_RETURN:
            return Wait::kEnd;
        default:
            return Wait::kFail;
    }
}

// Picks the most telling reason: a failed certificate verification first, then the library's
// queued errors, then errno. A system-call error with errno still at zero means that the peer went
// away.
void CTlsSession::setFailure(const std::string& what, int error) {
    std::string reason = CTlsError::drain();
    const long verified = SSL_get_verify_result(mSsl);
    if (verified != X509_V_OK) {
        reason = X509_verify_cert_error_string(verified);
    } else if (reason.empty() && error == SSL_ERROR_SYSCALL) {
        reason = errno != 0 ? std::strerror(errno) : "the peer closed the connection";
    }
    mFailure = what + (reason.empty() ? "" : ": " + reason);
}

bool CTlsSession::waitFor(Wait wait, int timeoutMs) const {
    pollfd descriptor{mFd, static_cast<short>(wait == Wait::kWrite ? POLLOUT : POLLIN), 0};
    for (;;) {
        const int ready = ::poll(&descriptor, 1, timeoutMs);
        // A signal restarts the wait with the full time-out; the callers measure the total time
        // themselves. An error or hang-up on the socket also counts as ready, and the next library
        // call then finds out what happened.
        if (ready >= 0 || errno != EINTR) return ready > 0;
    }
}

CTlsSession::Progress CTlsSession::advanceHandshake() {
    if (mEstablished) return Progress::kDone;
    int error = 0;
    Wait wait;
    {
        std::lock_guard<std::mutex> lock(mLock);
        ERR_clear_error();
        errno = 0;
        wait = classify(SSL_do_handshake(mSsl), error);
        if (wait == Wait::kRead) return Progress::kWantRead;
        if (wait == Wait::kWrite) return Progress::kWantWrite;
        if (wait != Wait::kNone) {
            setFailure("TLS handshake failed", error);
            return Progress::kFailed;
        }
    }
    // The lock is released before this call, since checkPeer() reads the peer's names through
    // methods that take the same non-recursive mutex. mEstablished is set only afterwards, so a
    // refused client never counts as established.
    if (!checkPeer()) return Progress::kFailed;
    mEstablished = true;
    return Progress::kDone;
}

// The library has already verified the certificate chain by now; this adds the list of allowed
// subjects. A client side has nothing to add, as its name check is part of the handshake.
bool CTlsSession::checkPeer() {
    if (!mContext->isServer() || !mContext->requiresClientCertificate()) return true;
    const std::string subject = peerSubject();
    if (mContext->subjectAllowed(subject, peerCommonName())) return true;
    mFailure = "client certificate subject \"" + subject + "\" is not allowed";
    return false;
}

bool CTlsSession::handshake(int timeoutMs) {
    const Poco::Timestamp start;
    for (;;) {
        const Progress progress = advanceHandshake();
        if (progress == Progress::kDone) return true;
        if (progress == Progress::kFailed) return false;
        const int left = remainingMs(start, timeoutMs);
        if (left == 0) {
            // Whole seconds read as seconds: 5000 gives "5 s", 1500 gives "1500 ms".
            mFailure = "no TLS handshake within " + (timeoutMs % 1000 == 0
                                                         ? std::to_string(timeoutMs / 1000) + " s"
                                                         : std::to_string(timeoutMs) + " ms");
            return false;
        }
        // The result does not matter: the next round tries again, and the remaining time decides
        // when to stop.
        waitFor(progress == Progress::kWantWrite ? Wait::kWrite : Wait::kRead, left);
    }
}

int CTlsSession::receive(void* buffer, int count, int timeoutMs) {
    const Poco::Timestamp start;
    for (;;) {
        int error = 0;
        Wait wait;
        {
            std::lock_guard<std::mutex> lock(mLock);
            ERR_clear_error();
            errno = 0;
            size_t received = 0;
            // Reads before any wait, because decrypted bytes may already lie in the library, where
            // poll() cannot see them. With a time-out of 0 this one attempt is all.
            const int result = SSL_read_ex(mSsl, buffer, static_cast<size_t>(count), &received);
            if (result == 1) return static_cast<int>(received);
            wait = classify(result, error);
            if (wait == Wait::kEnd) return kClosed;
            if (wait == Wait::kFail) {
                // Kept before setFailure(), whose calls may change errno.
                const int cause = errno;
                setFailure("TLS receive failed", error);
                if (error == SSL_ERROR_SYSCALL && cause == ECONNRESET) return kReset;
                return kFailed;
            }
        }
        const int left = remainingMs(start, timeoutMs);
        if (left == 0) return kTimedOut;
        waitFor(wait, left);
    }
}

bool CTlsSession::hasPending() const {
    std::lock_guard<std::mutex> lock(mLock);
    // Counts only decrypted bytes held inside the library, not what still waits in the socket. A
    // caller that polls the descriptor needs this, as such bytes do not make it readable.
    return SSL_pending(mSsl) > 0;
}

int CTlsSession::send(const void* data, int count, int timeoutMs) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    int written = 0;
    Poco::Timestamp start;
    while (written < count) {
        // 40000 bytes go out as 16384, 16384 and 7232. After an interrupted write `written` has
        // not moved, so the retry offers the same bytes and length, as the library demands.
        const int piece = std::min(kRecordBytes, count - written);
        int error = 0;
        Wait wait;
        {
            std::lock_guard<std::mutex> lock(mLock);
            ERR_clear_error();
            errno = 0;
            size_t sent = 0;
            const int result =
                SSL_write_ex(mSsl, bytes + written, static_cast<size_t>(piece), &sent);
            if (result == 1) {
                written += static_cast<int>(sent);
                // The time-out starts afresh after each piece, so a long transfer that keeps
                // moving does not run out of time.
                start.update();
                continue;
            }
            wait = classify(result, error);
            if (wait == Wait::kFail || wait == Wait::kEnd) {
                setFailure("TLS send failed", error);
                return written > 0 ? written : kFailed;
            }
        }
        const int left = remainingMs(start, timeoutMs);
        // Gives up when no time is left before the wait or when the wait used it up; a poll that
        // ended early for another reason leads to one more attempt.
        if (left == 0 || (!waitFor(wait, left) && remainingMs(start, timeoutMs) == 0))
            return written > 0 ? written : kTimedOut;
    }
    return written;
}

void CTlsSession::close() {
    std::lock_guard<std::mutex> lock(mLock);
    // One call sends the closing alert and does not wait for the peer's. Before the handshake is
    // done there is no session to end. A failure is ignored, and its errors are cleared so that
    // they do not show up in a later call on this thread.
    if (mEstablished) SSL_shutdown(mSsl);
    ERR_clear_error();
}

std::string CTlsSession::peerSubject() const {
    std::lock_guard<std::mutex> lock(mLock);
    X509* certificate = SSL_get0_peer_certificate(mSsl);
    if (certificate == nullptr) return {};
    // Without the escape flag, letters outside ASCII stay as UTF-8 instead of turning into
    // backslash codes, so allowed subjects must be written in that form. The certificate is
    // borrowed from the session and not freed.
    return nameText(X509_get_subject_name(certificate), XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
}

std::string CTlsSession::peerCommonName() const {
    std::lock_guard<std::mutex> lock(mLock);
    X509* certificate = SSL_get0_peer_certificate(mSsl);
    if (certificate == nullptr) return {};
    char name[256] = {};
    // Negative when the subject has no common name; the empty result then matches no entry by
    // common name.
    if (X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, name,
                                  sizeof name) < 0)
        return {};
    return name;
}

std::string CTlsSession::protocolVersion() const {
    std::lock_guard<std::mutex> lock(mLock);
    return SSL_get_version(mSsl);
}

}  // namespace Tls
}  // namespace TargetAgent
