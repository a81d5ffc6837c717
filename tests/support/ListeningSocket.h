#ifndef TARGET_AGENT_TESTS_LISTENING_SOCKET_H
#define TARGET_AGENT_TESTS_LISTENING_SOCKET_H

#include "TcpConnection.h"
#include "WaitUntil.h"

namespace TargetAgent {
namespace Testing {

// A TCP port a test listens on for the life of the object: the agent's side for a host tool
// (a fake agent), a log reader for the agent, or a port kept from the agent so that it finds
// it in use. Address reuse only lets the bind succeed past connections of an earlier agent
// that linger in TIME_WAIT; port reuse is not asked for, so nobody else can listen on the port
// meanwhile.
class ListeningSocket {
public:
    enum class Scope { kLoopback, kAllInterfaces };

    // Port 0 takes a free port; port() tells which.
    explicit ListeningSocket(unsigned short port, Scope scope = Scope::kLoopback);
    ~ListeningSocket();
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;

    bool listening() const { return mFd >= 0; }
    unsigned short port() const { return mPort; }

    // The next connection; a closed one when none arrives within the time-out.
    TcpConnection accept(int timeoutMs = kEventTimeoutMs);
    // Frees the port now. A fixed port must be freed before the agent exits and gives up the
    // fixed-port lock, or the next agent started on the machine finds it taken.
    void close();

private:
    int mFd = -1;
    unsigned short mPort = 0;
};

}  // namespace Testing
}  // namespace TargetAgent

#endif
