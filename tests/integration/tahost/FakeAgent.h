#ifndef TARGET_AGENT_TESTS_FAKE_AGENT_H
#define TARGET_AGENT_TESTS_FAKE_AGENT_H

#include <string>

#include "CFrameAssembler.h"
#include "ListeningSocket.h"
#include "TcpConnection.h"
#include "WaitUntil.h"

namespace TargetAgent {
namespace Testing {

// Plays the agent's side of the host port, so that a test decides every byte a host tool
// receives and sees every byte it sends.
class FakeAgent {
public:
    explicit FakeAgent(unsigned short port) : mListener(port) {}

    bool listening() const { return mListener.listening(); }
    bool accept(int timeoutMs = kEventTimeoutMs);
    bool send(const std::string& bytes) { return mConnection.sendAll(bytes); }
    // The next frame the host sent; false on time-out or close.
    bool readFrame(Protocol::FrameRecord& frame, int timeoutMs = kEventTimeoutMs);
    void closeConnection() { mConnection.close(); }

private:
    ListeningSocket mListener;
    TcpConnection mConnection;
    Protocol::CFrameAssembler mAssembler;
};

}  // namespace Testing
}  // namespace TargetAgent

#endif
