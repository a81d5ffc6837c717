#ifndef TARGET_AGENT_TESTS_FAKE_AGENT_H
#define TARGET_AGENT_TESTS_FAKE_AGENT_H

#include <string>

#include "CFrameAssembler.h"

namespace TargetAgent {
namespace Testing {

// Plays the agent's side of the host port, so that a test decides every byte a host tool
// receives and sees every byte it sends.
class FakeAgent {
public:
    explicit FakeAgent(unsigned short port);
    ~FakeAgent();
    FakeAgent(const FakeAgent&) = delete;
    FakeAgent& operator=(const FakeAgent&) = delete;

    bool listening() const { return mListenFd >= 0; }
    bool accept(int timeoutMs = 10000);
    bool send(const std::string& bytes);
    // The next frame the host sent; false on time-out or close.
    bool readFrame(Protocol::FrameRecord& frame, int timeoutMs = 10000);
    void closeConnection();

private:
    int mListenFd = -1;
    int mFd = -1;
    Protocol::CFrameAssembler mAssembler;
};

}  // namespace Testing
}  // namespace TargetAgent

#endif
