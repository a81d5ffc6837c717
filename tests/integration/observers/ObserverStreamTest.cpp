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
    // Whether the primary reads from the start; if not, it begins once every observer is
    // served, and they see the rest of the stream as it comes out of the backlog.
    bool primaryReadsAtOnce;
    unsigned short port;
};

void PrintTo(const FanOutCase& param, std::ostream* out) { *out << param.name; }

class ObserverFanOutTest : public ObserverAgentTest,
                           public ::testing::WithParamInterface<FanOutCase> {};

TEST_P(ObserverFanOutTest, EveryObserverGetsThePrimarysFramesFromItsConnectOnByteForByte) {
    const FanOutCase& param = GetParam();
    const size_t kPayload = 64;
    // A primary that reads at once gets a stream that lasts: it and the observers read it
    // until kTail frames past what the primary had read when the last observer was served.
    // That is more than the primary's send queue and the sockets can have taken ahead of it.
    const long kCount = param.primaryReadsAtOnce ? 1000000 : 200000;
    const uint64_t kTail = 300000;
    // Room for the whole stream in every observer's queue: on a loaded machine one reader
    // thread may fall far behind the others, and a cut-off is another test's subject.
    ConfBuilder conf = streamConf(param.port, param.observers + 1, kCount, kPayload);
    conf.setting("Network.ObserverQueueLimit", "256");
    startAgent(param.port, conf.xml());
    HostClient primary;
    ASSERT_TRUE(connectHost(primary));
    const uint64_t end = param.primaryReadsAtOnce ? HostStreamReader::kOpenEnd : kCount - 1;
    std::unique_ptr<HostStreamReader> primaryReader;
    if (param.primaryReadsAtOnce) primaryReader.reset(new HostStreamReader(primary, end));
    // Each observer is read from its calibration message on.
    std::vector<std::unique_ptr<HostClient>> observers;
    std::vector<std::unique_ptr<HostStreamReader>> observerReaders;
    for (int observer = 0; observer < param.observers; ++observer) {
        observers.emplace_back(new HostClient());
        ASSERT_TRUE(connectHost(*observers.back())) << "observer " << observer;
        observerReaders.emplace_back(new HostStreamReader(*observers.back(), end));
    }
    if (param.primaryReadsAtOnce) {
        const uint64_t last = primaryReader->framesSoFar() + kTail;
        ASSERT_LT(last, static_cast<uint64_t>(kCount)) << "the stream ended too soon";
        primaryReader->endAt(last);
        for (const auto& reader : observerReaders) reader->endAt(last);
    } else {
        primaryReader.reset(new HostStreamReader(primary, end));
    }

    const ReceivedStream& primaryGot = primaryReader->result();
    ASSERT_FALSE(primaryGot.sequences.empty()) << primaryGot.failure;
    ASSERT_TRUE(runsOnFrom(primaryGot, 0, primaryGot.sequences.back())) << "the primary";
    for (size_t observer = 0; observer < observerReaders.size(); ++observer) {
        const ReceivedStream& got = observerReaders[observer]->result();
        EXPECT_TRUE(isTailOf(got, primaryGot)) << "observer " << observer;
        // The primary had taken at most its queue's megabyte and what the sockets hold when
        // the observer came: the observer sees most of the stream.
        if (!param.primaryReadsAtOnce) {
            EXPECT_GT(got.sequences.size(), static_cast<size_t>(kCount / 2))
                << "observer " << observer;
        }
    }
    EXPECT_EQ(primary.badHeaders(), 0u);
    for (const auto& observer : observers) EXPECT_EQ(observer->badHeaders(), 0u);
    // The primary's leaving ends a stream that goes on; the observers stay.
    primary.close();
    EXPECT_TRUE(waitForSample("ta_host_connected", 0));
    EXPECT_TRUE(waitForSample("ta_observers_connected", param.observers));
}

INSTANTIATE_TEST_SUITE_P(Observers, ObserverFanOutTest,
                         ::testing::Values(FanOutCase{"Two", 2, false, 21700},
                                           FanOutCase{"Eight", 8, false, 21701},
                                           FanOutCase{"TwoWhileThePrimaryReads", 2, true, 21703},
                                           FanOutCase{"EightWhileThePrimaryReads", 8, true, 21704}),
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
    ASSERT_TRUE(runsOnFrom(primaryGot, 0, kCount - 1)) << "the primary";
    EXPECT_EQ(primaryGot.heartbeatAnswers, primaryGot.heartbeatRequests);
    EXPECT_GT(primaryGot.heartbeatRequests, 0u);
    EXPECT_TRUE(heartbeatAnswered(primary));

    const std::string cutOff = disconnectLine(stalledAddress) +
                               "it fell behind by more than Network.ObserverQueueLimit (1 MiB)";
    ASSERT_TRUE(mAgent.waitForLog(cutOff)) << mAgent.logText();
    EXPECT_TRUE(stalled.waitClosed());
    EXPECT_TRUE(waitForSample("ta_observer_disconnects_total{reason=\"queue_limit\"}", 1));
    EXPECT_TRUE(waitForSample("ta_observers_connected", 0));
    EXPECT_EQ(mAgent.countInLog(disconnectLine(stalledAddress)), 1u) << mAgent.logText();
    // No sample, or 0: the cut-off is not counted as a close as well.
    EXPECT_LE(mMonitor.sample("ta_observer_disconnects_total{reason=\"closed\"}"), 0);
}

// Observers that go in the middle of the stream, half of them with a reset as a vanishing host
// does, while the primary's sender is handing them frames.
TEST_F(ObserverAgentTest, ObserversLeavingMidStreamCostThePrimaryNothing) {
    const unsigned short kPort = 21705;
    const int kObservers = 4;
    // Less than an observer's queue may hold: none of them is cut off for lagging.
    const long kCount = 150000;
    startAgent(kPort, streamConf(kPort, kObservers + 1, kCount, 64).xml());
    HostClient primary;
    ASSERT_TRUE(connectHost(primary));
    std::vector<std::unique_ptr<HostClient>> observers;
    ASSERT_TRUE(connectHosts(observers, kObservers));
    HostStreamReader primaryReader(primary, kCount - 1, 10000);
    for (size_t at = 0; at < observers.size(); ++at) {
        HostClient& observer = *observers[at];
        const std::string address = observer.localAddress();
        ASSERT_EQ(observer.readFrames(1000).size(), 1000u) << "observer " << at;
        if (at % 2 == 0)
            observer.closeWithReset();
        else
            observer.close();
        EXPECT_TRUE(mAgent.waitForLog(disconnectLine(address) + "it closed the connection\n"))
            << "observer " << at << "\n"
            << mAgent.logText();
    }
    const ReceivedStream& primaryGot = primaryReader.result();
    EXPECT_TRUE(runsOnFrom(primaryGot, 0, kCount - 1)) << "the primary";
    EXPECT_EQ(primaryGot.heartbeatAnswers, primaryGot.heartbeatRequests);
    EXPECT_TRUE(waitForSample("ta_observer_disconnects_total{reason=\"closed\"}", kObservers));
    EXPECT_TRUE(waitForSample("ta_observers_connected", 0));
    EXPECT_LE(mMonitor.sample("ta_observer_disconnects_total{reason=\"queue_limit\"}"), 0);
    // The places are free again: a new observer is served.
    HostClient late;
    ASSERT_TRUE(connectHost(late));
    EXPECT_TRUE(observerLogged(late, 2, kObservers + 1));
    EXPECT_TRUE(heartbeatAnswered(late));
}

}  // namespace
}  // namespace Testing
}  // namespace TargetAgent
