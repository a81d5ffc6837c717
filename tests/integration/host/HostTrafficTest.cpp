// Heavy traffic from a plugin to the host: every frame arrives, in order, behind the
// calibration message; a host that vanishes in the middle of it costs the agent nothing.
#include <sys/ioctl.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "HostAgentFixture.h"
#include "HostProducer.h"
#include "ReadPace.h"

namespace TargetAgent {
namespace Testing {
namespace {

const int kProducerType = HostProducer::kType;

std::string producerConf(unsigned short port, long count, size_t payloadSize) {
    ConfBuilder conf(port);
    return HostProducer::addTo(conf, count, payloadSize).xml();
}

uint64_t sequenceOf(const Frame& frame) { return HostProducer::sequenceOf(frame); }
uint64_t burstOf(const Frame& frame) { return HostProducer::burstOf(frame); }

// Reads `count` producer frames and checks that they are the next ones in sequence. With
// `skipEarlierBursts`, frames before the burst's first one are what the agent buffered while no
// host was connected (the end of an earlier burst), replayed ahead of the new burst; and once
// the new burst has begun, a frame of an earlier one may still come: its producer had checked
// that its connection lasted just before the host vanished, and the agent hands the message to
// the host connected when it arrives. At most `strays` of those are skipped.
::testing::AssertionResult framesInSequence(HostClient& host, uint64_t count, size_t size,
                                            bool skipEarlierBursts = false, int strays = 0) {
    Frame frame;
    uint64_t burst = 0;
    for (uint64_t expected = 0; expected < count; ++expected) {
        if (!host.readFrame(frame))
            return ::testing::AssertionFailure() << "frame " << expected << " missing";
        while (skipEarlierBursts && expected == 0 && sequenceOf(frame) != 0)
            if (!host.readFrame(frame))
                return ::testing::AssertionFailure() << "the new burst never started";
        if (expected == 0) burst = burstOf(frame);
        while (skipEarlierBursts && expected > 0 && burstOf(frame) != burst && strays-- > 0)
            if (!host.readFrame(frame))
                return ::testing::AssertionFailure() << "frame " << expected << " missing";
        if (frame.header.type() != kProducerType || sequenceOf(frame) != expected ||
            frame.payload.size() != size)
            return ::testing::AssertionFailure()
                   << "frame " << expected << " arrived as type " << frame.header.type()
                   << " sequence " << sequenceOf(frame) << " of burst " << burstOf(frame)
                   << " (expected burst " << burst << ") size " << frame.payload.size();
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
        // One message of each earlier burst may have been on its way when its host vanished.
        ASSERT_TRUE(framesInSequence(host, 1000, 1024, true, round)) << "round " << round;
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

// Behind a slow link the kernel would keep megabytes of frames that the heartbeat answer cannot
// overtake; the agent leaves it only a little of what it has not sent, and the answer goes
// ahead of the rest in the agent's own queue.
TEST_F(HostAgentTest, AHeartbeatAnswerWaitsOnlyBehindTheFewFramesInTheSocketsWhenTheHostLags) {
    const size_t kPayload = 1024;
    startAgent(21022, producerConf(21022, 60000, kPayload));
    HostClient host;
    ASSERT_TRUE(connectHost(host));
    // The host reads nothing until its socket holds frames and the agent has had time to fill
    // what the kernel lets it: the lagging host.
    ASSERT_TRUE(waitUntil([&] {
        int unread = 0;
        return ::ioctl(host.fd(), FIONREAD, &unread) == 0 && unread >= 16 * 1024;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(host.sendHeartbeatRequest());
    // It goes on lagging, reading about 64 KiB every 10 ms, so that what reaches it before the
    // answer is what the sockets held, whenever the agent gets to the request.
    ReadPace pace(64 * 1024 * 100);
    uint64_t readBefore = host.bytesReceived();
    Frame frame;
    uint64_t bytesAhead = 0;
    bool answered = false;
    while (!answered && host.readFrame(frame)) {
        answered = HostClient::isHeartbeatResponse(frame);
        if (!answered) bytesAhead += frame.payload.size();
        pace.read(static_cast<size_t>(host.bytesReceived() - readBefore));
        readBefore = host.bytesReceived();
    }
    ASSERT_TRUE(answered);
    // The host's receive buffer, the agent's 64 KiB and the write under way (up to 512 of these
    // frames; two, when the agent is slow to get to the request): 0.25-0.75 MB, against the
    // 4 MB and more of a send buffer the kernel has grown.
    EXPECT_LT(bytesAhead, 2u * 1024u * 1024u);
}

}  // namespace
}  // namespace Testing
}  // namespace TargetAgent
