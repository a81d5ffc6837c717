#ifndef TARGET_AGENT_TESTS_HOST_CLIENT_H
#define TARGET_AGENT_TESTS_HOST_CLIENT_H

#include <cstdint>
#include <string>
#include <vector>

#include "CFrameAssembler.h"
#include "TcpConnection.h"
#include "WaitUntil.h"

namespace TargetAgent {
namespace Testing {

using Frame = Protocol::FrameRecord;

// A host-side test client: connects to the agent's host port, writes and reads frames.
class HostClient {
public:
    HostClient() = default;
    ~HostClient();
    HostClient(const HostClient&) = delete;
    HostClient& operator=(const HostClient&) = delete;

    // Retries until the connection is made or the time-out passes.
    bool connect(unsigned short port, int timeoutMs = kEventTimeoutMs,
                 const std::string& host = "127.0.0.1");
    void close();
    // Goes away with a reset (RST) instead of an orderly close, as a vanishing host does.
    void closeWithReset();
    // After connect(): speaks TLS from now on; false when the handshake fails (tlsFailure()).
    bool startTls(std::shared_ptr<Tls::CTlsContext> context, int timeoutMs = kEventTimeoutMs) {
        return mConnection.startTls(std::move(context), timeoutMs);
    }
    const std::string& tlsFailure() const { return mConnection.tlsFailure(); }
    // The connection itself, for readers of their own (the benchmarks).
    TcpConnection& connection() { return mConnection; }
    bool isOpen() const { return mConnection.isOpen(); }
    int fd() const { return mConnection.fd(); }
    // This end's address as the agent names its peer ("127.0.0.1:40112"); empty when closed.
    std::string localAddress() const;

    bool sendRaw(const std::string& bytes);
    bool sendFrame(int type, const std::string& payload, uint64_t timestamp = 1000,
                   uint32_t versionToken = 4477);
    bool sendHeartbeatRequest();

    // Next complete frame; false on time-out or when the agent closed the connection.
    // Headers that do not parse are counted in badHeaders() and skipped.
    bool readFrame(Frame& frame, int timeoutMs = kEventTimeoutMs);
    // Reads until `count` frames arrived or the time-out passed.
    std::vector<Frame> readFrames(size_t count, int timeoutMs = kEventTimeoutMs);
    // Reads frames until none arrives for quietMs.
    std::vector<Frame> drain(int quietMs = 300);
    // True when the agent closed the connection within the time-out (frames are discarded).
    bool waitClosed(int timeoutMs = kEventTimeoutMs);
    size_t badHeaders() const { return mBadHeaders; }
    uint64_t bytesReceived() const { return mBytesReceived; }

    static std::string encodeFrame(int type, const std::string& payload, uint64_t timestamp = 1000,
                                   uint32_t versionToken = 4477);
    static bool isHeartbeatResponse(const Frame& frame);
    static const std::string& heartbeatRequestPayload();

private:
    // One read into the assembler; 1 data, 0 time-out, -1 closed or error.
    int readSome(int timeoutMs);

    TcpConnection mConnection;
    Protocol::CFrameAssembler mAssembler;
    size_t mBadHeaders = 0;
    uint64_t mBytesReceived = 0;
    bool mPeerClosed = false;
};

// A command-and-control client on port 1235.
class ControlClient {
public:
    bool connect(int timeoutMs = kEventTimeoutMs, const std::string& host = "127.0.0.1");
    bool sendRaw(const std::string& bytes);
    bool sendRequest(uint32_t type, const std::string& payload);
    bool startTls(std::shared_ptr<Tls::CTlsContext> context, int timeoutMs = kEventTimeoutMs) {
        return mConnection.startTls(std::move(context), timeoutMs);
    }
    // True when the agent closed this connection within the time-out (the server never
    // writes to its clients, so anything read is discarded).
    bool waitClosed(int timeoutMs = kEventTimeoutMs);
    void close();
    int fd() const { return mConnection.fd(); }

private:
    TcpConnection mConnection;
};

}  // namespace Testing
}  // namespace TargetAgent

#endif
