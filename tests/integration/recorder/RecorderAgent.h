#ifndef TARGET_AGENT_TESTS_RECORDER_AGENT_H
#define TARGET_AGENT_TESTS_RECORDER_AGENT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AgentProcess.h"
#include "ConfBuilder.h"
#include "HostClient.h"
#include "RecorderProducer.h"
#include "WaitUntil.h"

namespace TargetAgent {
namespace Testing {

// An agent with the recorder_producer plugin (message type 7), driven through the
// command-and-control port, and a host that checks what it receives.
class RecorderAgent : public ::testing::Test {
protected:
    static constexpr int kType = RecorderProducer::kType;

    // conf.xml with the producer plugin added (StartCount/Size as given).
    std::string conf(ConfBuilder builder, unsigned long startCount = 0, unsigned long size = 16);
    void startAgent(const std::string& xml, unsigned short port);

    // Has the plugin send `count` messages of `size` bytes; waits until it has sent them.
    void sendBatch(unsigned long count, unsigned long size = 16);
    bool waitSent(unsigned long total, int timeoutMs = kEventTimeoutMs);
    bool waitLogCount(const std::string& needle, size_t count, int timeoutMs = kEventTimeoutMs);
    // Text following each occurrence of needle up to the end of its line.
    std::vector<std::string> logArguments(const std::string& needle) const;

    // Connects a host and checks that the calibration message comes first.
    void connectHost(HostClient& host, unsigned short port);
    // Sequence numbers of the next `count` frames (all of the producer's type).
    std::vector<unsigned int> receiveSequences(HostClient& host, size_t count);
    // Closes the host and waits until the agent has handled the loss (the `nth` one).
    void loseHost(HostClient& host, size_t nth);

    AgentProcess mAgent;
    unsigned long mSent = 0;
};

}  // namespace Testing
}  // namespace TargetAgent

#endif
