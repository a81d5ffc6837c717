// Heavy traffic from a plugin to the host: every frame arrives, in order, behind the
// calibration message; a host that vanishes in the middle of it costs the agent nothing.
#include <cstdint>
#include <string>

#include "HostAgentFixture.h"

namespace TargetAgent {
namespace Testing {
namespace {

const int kProducerType = 6;

std::string producerConf(unsigned short port, long count, int payloadSize) {
    return ConfBuilder(port)
        .plugin("Producer", AgentProcess::testPluginDir() + "/libhost_producer.so",
                {{"Count", std::to_string(count)},
                 {"PayloadSize", std::to_string(payloadSize)},
                 {"MessageType", std::to_string(kProducerType)}})
        .xml();
}

uint64_t sequenceOf(const Frame& frame) {
    uint64_t sequence = 0;
    for (int byte = 0; byte < 8 && byte < static_cast<int>(frame.payload.size()); ++byte)
        sequence |= static_cast<uint64_t>(static_cast<unsigned char>(frame.payload[byte]))
                    << (8 * byte);
    return sequence;
}

// Reads `count` producer frames and checks that they are the next ones in sequence. With
// `skipReplay`, frames before the burst's first one are what the agent buffered while no
// host was connected (the end of an earlier burst), replayed ahead of the new burst.
::testing::AssertionResult framesInSequence(HostClient& host, uint64_t count, size_t size,
                                            bool skipReplay = false) {
    Frame frame;
    for (uint64_t expected = 0; expected < count; ++expected) {
        if (!host.readFrame(frame))
            return ::testing::AssertionFailure() << "frame " << expected << " missing";
        while (skipReplay && expected == 0 && sequenceOf(frame) != 0)
            if (!host.readFrame(frame))
                return ::testing::AssertionFailure() << "the new burst never started";
        if (frame.header.type() != kProducerType || sequenceOf(frame) != expected ||
            frame.payload.size() != size)
            return ::testing::AssertionFailure()
                   << "frame " << expected << " arrived as type " << frame.header.type()
                   << " sequence " << sequenceOf(frame) << " size " << frame.payload.size();
    }
    return ::testing::AssertionSuccess();
}

TEST_F(HostAgentTest, EveryPluginMessageArrivesInOrderBehindTheCalibration) {
    const long kCount = 200000;
    startAgent(21020, producerConf(21020, kCount, 100));
    HostClient host;
    ASSERT_TRUE(connectHost(host));
    EXPECT_TRUE(framesInSequence(host, kCount, 100));
    EXPECT_EQ(host.badHeaders(), 0u);
}

TEST_F(HostAgentTest, AHostVanishingInTheMiddleOfAPluginBurstLeavesTheAgentServing) {
    startAgent(21021, producerConf(21021, 5000000, 1024));
    for (int round = 0; round < 3; ++round) {
        HostClient host;
        ASSERT_TRUE(connectHost(host)) << "round " << round;
        ASSERT_TRUE(framesInSequence(host, 1000, 1024, true)) << "round " << round;
        host.closeWithReset();
        ASSERT_TRUE(mAgent.running());
    }
    // The next host gets a fresh burst, and its heartbeat answer overtakes the queued frames.
    HostClient host;
    ASSERT_TRUE(connectHost(host));
    ASSERT_TRUE(host.sendHeartbeatRequest());
    Frame frame;
    bool answered = false;
    for (int frames = 0; !answered && frames < 1000000 && host.readFrame(frame); ++frames)
        answered = HostClient::isHeartbeatResponse(frame);
    EXPECT_TRUE(answered);
    EXPECT_EQ(host.badHeaders(), 0u);
}

}  // namespace
}  // namespace Testing
}  // namespace TargetAgent
