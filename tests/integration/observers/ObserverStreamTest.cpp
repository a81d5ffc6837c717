// Observers beside a primary while a plugin streams: each gets the primary's frames from its
// connect on, byte for byte and in the primary's order; one that stops reading is cut off at
// its bound and costs the primary nothing.
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "HostProducer.h"
#include "HostStreamReader.h"
#include "ObserverAgentTest.h"

namespace TargetAgent {
namespace Testing {
namespace {

// The primary's send queue holds about a megabyte: while the primary does not read, the rest
// of the stream waits in the backlog and is written to it, and so to its observers, later.
ConfBuilder streamConf(unsigned short port, int maxHosts, long count, size_t payloadSize) {
    ConfBuilder conf = ObserverAgentTest::hostsConf(port, maxHosts);
    conf.setting("Network.SendQueueLimit", "1");
    HostProducer::addTo(conf, count, payloadSize);
    return conf;
}

struct FanOutCase {
    const char* name;
    int observers;
    unsigned short port;
};

void PrintTo(const FanOutCase& param, std::ostream* out) { *out << param.name; }

class ObserverFanOutTest : public ObserverAgentTest,
                           public ::testing::WithParamInterface<FanOutCase> {};

TEST_P(ObserverFanOutTest, EveryObserverGetsThePrimarysFramesFromItsConnectOnByteForByte) {
    const FanOutCase& param = GetParam();
    const long kCount = 200000;
    const size_t kPayload = 64;
    startAgent(param.port, streamConf(param.port, param.observers + 1, kCount, kPayload).xml());
    HostClient primary;
    ASSERT_TRUE(connectHost(primary));
    // The primary reads nothing until every observer has its calibration message, so that the
    // observers join a stream that is still under way; each is read from then on.
    std::vector<std::unique_ptr<HostClient>> observers;
    std::vector<std::unique_ptr<HostStreamReader>> observerReaders;
    for (int observer = 0; observer < param.observers; ++observer) {
        observers.emplace_back(new HostClient());
        ASSERT_TRUE(connectHost(*observers.back())) << "observer " << observer;
        observerReaders.emplace_back(new HostStreamReader(*observers.back(), kCount - 1));
    }
    HostStreamReader primaryReader(primary, kCount - 1);

    const ReceivedStream& primaryGot = primaryReader.result();
    ASSERT_TRUE(runsOnFrom(primaryGot, 0, kCount - 1)) << "the primary";
    for (size_t observer = 0; observer < observerReaders.size(); ++observer) {
        const ReceivedStream& got = observerReaders[observer]->result();
        EXPECT_TRUE(isTailOf(got, primaryGot)) << "observer " << observer;
        // The primary had taken at most its queue's megabyte and what the sockets hold when
        // the observer came: the observer sees most of the stream.
        EXPECT_GT(got.sequences.size(), static_cast<size_t>(kCount / 2)) << "observer " << observer;
    }
    EXPECT_EQ(primary.badHeaders(), 0u);
    for (const auto& observer : observers) EXPECT_EQ(observer->badHeaders(), 0u);
    EXPECT_TRUE(waitForSample("ta_observers_connected", param.observers));
}

INSTANTIATE_TEST_SUITE_P(Observers, ObserverFanOutTest,
                         ::testing::Values(FanOutCase{"Two", 2, 21700},
                                           FanOutCase{"Eight", 8, 21701}),
                         [](const ::testing::TestParamInfo<FanOutCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ObserverAgentTest, AnObserverThatStopsReadingIsCutOffAndThePrimaryMissesNothing) {
    const unsigned short kPort = 21702;
    const long kCount = 200000;
    const size_t kPayload = 100;
    ConfBuilder conf = streamConf(kPort, 2, kCount, kPayload);
    conf.setting("Network.ObserverQueueLimit", "1");
    startAgent(kPort, conf.xml());
    HostClient primary;
    ASSERT_TRUE(connectHost(primary));
    // The stalled observer never reads, not even its calibration message.
    HostClient stalled;
    ASSERT_TRUE(stalled.connect(mPort));
    const std::string stalledAddress = stalled.localAddress();
    ASSERT_TRUE(observerLogged(stalled, 2, 2));

    HostStreamReader primaryReader(primary, kCount - 1, 20000);
    const ReceivedStream& primaryGot = primaryReader.result();
    EXPECT_TRUE(runsOnFrom(primaryGot, 0, kCount - 1)) << "the primary";
    EXPECT_EQ(primaryGot.heartbeatAnswers, primaryGot.heartbeatRequests);
    EXPECT_GT(primaryGot.heartbeatRequests, 0u);
    EXPECT_TRUE(heartbeatAnswered(primary));

    const std::string cutOff = disconnectLine(stalledAddress) +
                               "it fell behind by more than Network.ObserverQueueLimit (1 MiB)";
    EXPECT_TRUE(mAgent.waitForLog(cutOff)) << mAgent.logText();
    EXPECT_TRUE(stalled.waitClosed());
    EXPECT_TRUE(waitForSample("ta_observer_disconnects_total{reason=\"queue_limit\"}", 1));
    EXPECT_TRUE(waitForSample("ta_observers_connected", 0));
    EXPECT_EQ(mAgent.countInLog(disconnectLine(stalledAddress)), 1u) << mAgent.logText();
    // No sample, or 0: the cut-off is not counted as a close as well.
    EXPECT_LE(mMonitor.sample("ta_observer_disconnects_total{reason=\"closed\"}"), 0);
}

}  // namespace
}  // namespace Testing
}  // namespace TargetAgent
