#ifndef TARGET_AGENT_TLS_C_TLS_SESSION_H
#define TARGET_AGENT_TLS_C_TLS_SESSION_H

#include <memory>
#include <mutex>
#include <string>

#include "CTlsContext.h"

typedef struct ssl_st SSL;

namespace TargetAgent {
namespace Tls {

// TLS over one connected socket, which it switches to non-blocking mode and does not own. One
// thread may receive while another sends: the calls into the library take turns under a lock
// that is never held while waiting for the socket, so a receiver waiting for the peer never
// holds up the sender.
class CTlsSession {
public:
    enum class Progress { kDone, kWantRead, kWantWrite, kFailed };
    // Results of receive() and send() besides a count of bytes.
    static constexpr int kClosed = 0;
    static constexpr int kFailed = -1;
    static constexpr int kTimedOut = -2;  // nothing within the time-out (none: would block)
    static constexpr int kReset = -3;

    CTlsSession(std::shared_ptr<CTlsContext> context, int fd);
    ~CTlsSession();
    CTlsSession(const CTlsSession&) = delete;
    CTlsSession& operator=(const CTlsSession&) = delete;

    // One step of the handshake without waiting; after kFailed, failure() says why.
    Progress advanceHandshake();
    // The whole handshake, waiting at most `timeoutMs` for the peer.
    bool handshake(int timeoutMs);
    bool established() const { return mEstablished; }
    const std::string& failure() const { return mFailure; }

    // At most `count` bytes; waits up to `timeoutMs` (0: not at all, negative: for ever).
    // Returns the count, kClosed when the peer ended the session, kTimedOut, kReset or kFailed
    // (failure() says why).
    int receive(void* buffer, int count, int timeoutMs);
    // Bytes that arrived and wait to be received.
    bool hasPending() const;
    // Writes all `count` bytes in records of at most 16 KiB, waiting up to `timeoutMs` for room
    // each time the socket has none. Returns `count`, or the bytes written before the time-out
    // or failure, or kTimedOut / kFailed when it wrote none. After a time-out the next call
    // must begin with the bytes not written.
    int send(const void* data, int count, int timeoutMs);
    // Tells the peer the session ends (without waiting for its answer).
    void close();

    // The verified peer certificate's subject (RFC 2253) and common name; empty without one.
    std::string peerSubject() const;
    std::string peerCommonName() const;
    std::string protocolVersion() const;
    int fd() const { return mFd; }

private:
    enum class Wait { kNone, kRead, kWrite, kEnd, kFail };
    // Runs one library call under the lock; says what to wait for before trying again.
    Wait classify(int result, int& error);
    bool waitFor(Wait wait, int timeoutMs) const;
    void setFailure(const std::string& what, int error);
    bool checkPeer();

    std::shared_ptr<CTlsContext> mContext;
    SSL* mSsl;
    const int mFd;
    mutable std::mutex mLock;
    bool mEstablished = false;
    std::string mFailure;
};

}  // namespace Tls
}  // namespace TargetAgent

#endif
