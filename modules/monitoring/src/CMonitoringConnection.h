#ifndef TARGET_AGENT_MONITORING_C_MONITORING_CONNECTION_H
#define TARGET_AGENT_MONITORING_C_MONITORING_CONNECTION_H

#include <chrono>
#include <memory>
#include <string>

#include "CTlsContext.h"
#include "CTlsSession.h"

namespace TargetAgent {
namespace Monitoring {

// One client of the health and metrics server: its request is read, answered and the
// connection closed, each step without blocking, all within a deadline. Owns the socket. With
// a TLS context the client first completes a handshake, within a time-out of its own, and the
// request and answer go through the session.
class CMonitoringConnection {
public:
    using Clock = std::chrono::steady_clock;

    // The request head must have arrived within this after the connection was accepted (after
    // the handshake with TLS), and the answer must have gone within as long again.
    static constexpr std::chrono::milliseconds kRequestTime{2000};
    // A request head longer than this is refused (400).
    static constexpr size_t kMaxRequestBytes = 8192;

    // What the serving thread waits for on the socket before it calls again.
    enum class Wait { kRead, kWrite };
    enum class Handshake { kDone, kWaiting, kFailed };

    CMonitoringConnection(int fd, std::string peer,
                          const std::shared_ptr<Tls::CTlsContext>& tls = nullptr,
                          std::chrono::milliseconds handshakeTime = std::chrono::milliseconds(0));
    ~CMonitoringConnection();
    CMonitoringConnection(const CMonitoringConnection&) = delete;
    CMonitoringConnection& operator=(const CMonitoringConnection&) = delete;

    int fd() const { return mFd; }
    const std::string& peer() const { return mPeer; }
    bool answering() const { return !mAnswer.empty(); }
    bool handshaking() const { return mTls && !mTls->established(); }
    Wait waitsFor() const;
    Clock::time_point deadline() const { return mDeadline; }
    Clock::time_point accepted() const { return mAccepted; }
    // Why the handshake failed (after kFailed).
    std::string handshakeFailure() const;

    // One step of the TLS handshake; kDone at once without TLS.
    Handshake continueHandshake();
    // Reads what has arrived. Returns the request line once the head is complete (then the
    // caller answers), and empty otherwise; `closed` when the client has gone.
    std::string readRequest(bool& closed);
    void setAnswer(std::string answer);
    // Writes what the socket takes; true once all of the answer has gone.
    bool writeAnswer(bool& failed);

private:
    // What arrived, without waiting: a count, 0 when the client has gone, -1 for nothing yet.
    long receiveSome(char* buffer, size_t size);
    // What the socket takes, without waiting: a count, 0 for no room, -1 when it failed.
    long sendSome(const char* data, size_t size);

    const int mFd;
    const std::string mPeer;
    std::unique_ptr<Tls::CTlsSession> mTls;  // null for a plain client
    const Clock::time_point mAccepted;
    Clock::time_point mDeadline;
    bool mHandshakeWantsWrite = false;
    std::string mRequest;
    std::string mAnswer;
    size_t mWritten = 0;
};

}  // namespace Monitoring
}  // namespace TargetAgent

#endif
