#ifndef TARGET_AGENT_HOST_TOOL_C_HOST_CONNECTION_H
#define TARGET_AGENT_HOST_TOOL_C_HOST_CONNECTION_H

#include <Poco/Net/StreamSocket.h>

#include <cstdint>
#include <memory>
#include <string>

#include "CTlsSession.h"

namespace TargetAgent {
namespace HostTool {

// A TCP connection to one of the agent's ports, with short, interruptible waits; over TLS
// when given a context.
class CHostConnection {
public:
    // Connections made after this speak TLS with `context` (null: plain TCP).
    void useTls(std::shared_ptr<Tls::CTlsContext> context) { mTlsContext = std::move(context); }

    enum ReadResult { kData, kTimeout, kClosed };

    // Throws a connection error naming host, port and the reason.
    void connect(const std::string& host, unsigned short port, int timeoutMs,
                 const std::string& what);
    void close();
    bool isOpen() const { return mOpen; }

    // Waits up to `timeoutMs` for bytes and appends what arrived to `bytes`.
    ReadResult receive(std::string& bytes, int timeoutMs);
    // False when the connection broke.
    bool send(const std::string& bytes);
    // Sends everything, then tells the peer that nothing more follows.
    void sendAndFinish(const std::string& bytes);

    // One frame as a host writes it: length byte, header with all four fields, payload.
    static std::string encodeFrame(int type, const std::string& payload, int64_t timestamp);
    static std::string heartbeatRequest(int64_t timestamp);

private:
    void startTls(const std::string& target, int timeoutMs);
    // Writes everything or throws a connection error.
    void sendAll(const std::string& bytes);

    std::shared_ptr<Tls::CTlsContext> mTlsContext;
    std::unique_ptr<Tls::CTlsSession> mTls;  // of the current connection
    Poco::Net::StreamSocket mSocket;
    bool mOpen = false;
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
