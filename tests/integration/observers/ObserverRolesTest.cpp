// Who gets what with several hosts: heartbeat answers go to the host that asked, the primary
// keeps its backlog replay and an observer stays an observer when the primary leaves, and a
// host beyond Network.MaxHosts waits unserved until one leaves; what an observer sends reaches
// the plugins unless observers only watch.
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ObserverAgentTest.h"
#include "RecorderProducer.h"
#include "RecorderTestSupport.h"

namespace TargetAgent {
namespace Testing {
namespace {

const std::string kClosedReason = "it closed the connection";

std::vector<unsigned int> sequencesOf(const std::vector<Frame>& frames) {
    std::vector<unsigned int> sequences;
    for (const Frame& frame : frames)
        sequences.push_back(frame.header.type() == RecorderProducer::kType
                                ? sequenceOf(frame.payload)
                                : static_cast<unsigned int>(-1));
    return sequences;
}

std::vector<std::string> bytesOf(const std::vector<Frame>& frames) {
    std::vector<std::string> bytes;
    for (const Frame& frame : frames) bytes.push_back(frame.raw);
    return bytes;
}

// Frames until the producer's frame `last` has come (or none comes in time).
std::vector<Frame> framesUpTo(HostClient& host, unsigned int last) {
    std::vector<Frame> frames;
    Frame frame;
    while (host.readFrame(frame)) {
        frames.push_back(frame);
        if (frame.header.type() == RecorderProducer::kType && sequenceOf(frame.payload) == last)
            break;
    }
    return frames;
}

TEST_F(ObserverAgentTest, EachHeartbeatRequestIsAnsweredToTheHostThatSentItAlone) {
    startAgent(21710, hostsConf(21710, 3).xml());
    std::vector<std::unique_ptr<HostClient>> hosts;
    ASSERT_TRUE(connectHosts(hosts, 3));
    ASSERT_TRUE(observerLogged(*hosts[1], 2, 3));
    ASSERT_TRUE(observerLogged(*hosts[2], 3, 3));
    EXPECT_TRUE(waitForSample("ta_observers_connected", 2));

    HostClient& primary = *hosts[0];
    for (int request = 0; request < 10; ++request)
        for (size_t observer = 1; observer < hosts.size(); ++observer)
            ASSERT_TRUE(heartbeatAnswered(*hosts[observer]))
                << "observer " << observer << ", request " << request;
    EXPECT_TRUE(getsNothing(primary)) << "the primary got an observer's answer";
    // All at once: each gets one answer, its own.
    for (const auto& host : hosts) ASSERT_TRUE(host->sendHeartbeatRequest());
    for (size_t at = 0; at < hosts.size(); ++at) {
        Frame answer;
        ASSERT_TRUE(hosts[at]->readFrame(answer)) << "host " << at;
        EXPECT_TRUE(HostClient::isHeartbeatResponse(answer)) << "host " << at;
    }
    for (size_t at = 0; at < hosts.size(); ++at) EXPECT_TRUE(getsNothing(*hosts[at])) << at;

    // The observers leave; the primary is served on.
    for (size_t observer = 1; observer < hosts.size(); ++observer) {
        const std::string address = hosts[observer]->localAddress();
        hosts[observer]->close();
        EXPECT_TRUE(mAgent.waitForLog(disconnectLine(address) + kClosedReason + "\n"))
            << mAgent.logText();
    }
    EXPECT_TRUE(waitForSample("ta_observer_disconnects_total{reason=\"closed\"}", 2));
    EXPECT_TRUE(waitForSample("ta_observers_connected", 0));
    EXPECT_TRUE(heartbeatAnswered(primary));
    EXPECT_EQ(mAgent.countInLog("Observer host "), 4u) << mAgent.logText();
    EXPECT_EQ(mAgent.countInLog("Connection established"), 3u);
}

TEST_F(ObserverAgentTest, ThePrimarysReplayIsUnchangedAndObserversStayObserversWithoutAPrimary) {
    const unsigned short kPort = 21711;
    const unsigned long kBuffered = 500, kLive = 300, kMeanwhile = 40;
    const unsigned long kSize = 40;
    ConfBuilder conf = hostsConf(kPort, 3);
    RecorderProducer::addTo(conf, kBuffered, kSize);
    startAgent(kPort, conf.xml());
    ASSERT_TRUE(RecorderProducer::waitSent(mAgent, kBuffered));

    HostClient primary;
    HostClient observer;
    ASSERT_TRUE(connectHost(primary));
    ASSERT_TRUE(connectHost(observer));
    ASSERT_TRUE(RecorderProducer::requestBatch(kLive, kSize));
    // The primary gets the backlog, then the live messages, as it would alone.
    const std::vector<Frame> primaryGot = primary.readFrames(kBuffered + kLive);
    EXPECT_EQ(sequencesOf(primaryGot), range(0, kBuffered + kLive));
    EXPECT_TRUE(getsNothing(primary));
    // The observer gets what the primary was written from its connect on: at least the live
    // messages, the same bytes.
    const std::vector<Frame> observerGot = framesUpTo(observer, kBuffered + kLive - 1);
    ASSERT_FALSE(observerGot.empty());
    ASSERT_GE(primaryGot.size(), observerGot.size());
    EXPECT_LE(sequencesOf(observerGot).front(), kBuffered);
    EXPECT_EQ(bytesOf(observerGot),
              bytesOf(std::vector<Frame>(primaryGot.end() - observerGot.size(), primaryGot.end())));

    // The primary leaves: the observer is not promoted; what the plugin sends now is kept for
    // the next primary and the observer gets nothing but its heartbeat answers.
    primary.close();
    ASSERT_TRUE(waitForSample("ta_host_connected", 0));
    EXPECT_TRUE(heartbeatAnswered(observer));
    ASSERT_TRUE(RecorderProducer::requestBatch(kMeanwhile, kSize));
    ASSERT_TRUE(RecorderProducer::waitSent(mAgent, kBuffered + kLive + kMeanwhile));
    EXPECT_TRUE(getsNothing(observer));
    EXPECT_TRUE(heartbeatAnswered(observer));
    EXPECT_EQ(mMonitor.sample("ta_observers_connected"), 1);

    // The next host is the primary: it gets the replay, and the observer sees it too.
    HostClient next;
    ASSERT_TRUE(connectHost(next));
    const std::vector<Frame> replayed = next.readFrames(kMeanwhile);
    ASSERT_EQ(sequencesOf(replayed), range(kBuffered + kLive, kMeanwhile));
    EXPECT_EQ(bytesOf(observer.readFrames(kMeanwhile)), bytesOf(replayed));
    EXPECT_TRUE(waitForSample("ta_host_connected", 1));
    EXPECT_EQ(mMonitor.sample("ta_observers_connected"), 1);
    EXPECT_TRUE(heartbeatAnswered(next));
    EXPECT_TRUE(heartbeatAnswered(observer));
    EXPECT_EQ(mAgent.countInLog("Observer host " + next.localAddress()), 0u) << mAgent.logText();
}

struct BoundCase {
    const char* name;
    size_t leaving;  // 0: the primary, 1: the observer
    unsigned short port;
};

void PrintTo(const BoundCase& param, std::ostream* out) { *out << param.name; }

class ObserverBoundTest : public ObserverAgentTest,
                          public ::testing::WithParamInterface<BoundCase> {};

TEST_P(ObserverBoundTest, AHostBeyondMaxHostsWaitsUnservedUntilOneLeaves) {
    const BoundCase& param = GetParam();
    ConfBuilder conf = hostsConf(param.port, 2);
    RecorderProducer::addTo(conf);
    startAgent(param.port, conf.xml());
    std::vector<std::unique_ptr<HostClient>> hosts;
    ASSERT_TRUE(connectHosts(hosts, 2));
    ASSERT_TRUE(observerLogged(*hosts[1], 2, 2));

    HostClient third;
    ASSERT_TRUE(third.connect(mPort)) << "the attempt waits in the listen backlog";
    EXPECT_TRUE(getsNothing(third, 700)) << "a third host must not be served";
    EXPECT_TRUE(heartbeatAnswered(*hosts[0]));
    EXPECT_TRUE(heartbeatAnswered(*hosts[1]));

    hosts[param.leaving]->close();
    Frame calibration;
    ASSERT_TRUE(third.readFrame(calibration));
    EXPECT_EQ(calibration.header.type(), 99);
    EXPECT_EQ(calibration.header.length(), 0);
    EXPECT_TRUE(heartbeatAnswered(third));
    // An observer beside the primary when the observer left; the primary when the primary did.
    HostClient& staying = *hosts[1 - param.leaving];
    if (param.leaving == 1) {
        EXPECT_TRUE(observerLogged(third, 2, 2));
    }
    ASSERT_TRUE(waitForSample("ta_host_connected", 1));
    EXPECT_TRUE(waitForSample("ta_observers_connected", 1));

    // One of the two is the primary: a plugin message reaches both, the same bytes.
    ASSERT_TRUE(RecorderProducer::requestBatch(3));
    const std::vector<Frame> thirdGot = third.readFrames(3);
    EXPECT_EQ(sequencesOf(thirdGot), range(0, 3));
    EXPECT_EQ(bytesOf(staying.readFrames(3)), bytesOf(thirdGot));
    EXPECT_EQ(mAgent.countInLog("Observer host " + third.localAddress() + " connected"),
              param.leaving == 1 ? 1u : 0u)
        << mAgent.logText();
}

INSTANTIATE_TEST_SUITE_P(Leaving, ObserverBoundTest,
                         ::testing::Values(BoundCase{"TheObserver", 1, 21712},
                                           BoundCase{"ThePrimary", 0, 21713}),
                         [](const ::testing::TestParamInfo<BoundCase>& info) {
                             return std::string(info.param.name);
                         });

struct PluginMessagesCase {
    const char* name;
    const char* setting;  // Network.ObserverMessagesToPlugins; none when null
    bool delivered;
    unsigned short port;
};

void PrintTo(const PluginMessagesCase& param, std::ostream* out) { *out << param.name; }

class ObserverToPluginsTest : public ObserverAgentTest,
                              public ::testing::WithParamInterface<PluginMessagesCase> {};

TEST_P(ObserverToPluginsTest, AnObserversMessagesGoToThePluginsUnlessObserversOnlyWatch) {
    const PluginMessagesCase& param = GetParam();
    ConfBuilder conf = hostsConf(param.port, 2);
    if (param.setting != nullptr) conf.setting("Network.ObserverMessagesToPlugins", param.setting);
    RecorderProducer::addTo(conf);
    startAgent(param.port, conf.xml());
    ASSERT_TRUE(RecorderProducer::waitSent(mAgent, 0));
    HostClient primary;
    HostClient observer;
    ASSERT_TRUE(connectHost(primary));
    ASSERT_TRUE(connectHost(observer));

    // The command, then a heartbeat request: once the answer is in, the command was handled.
    ASSERT_TRUE(observer.sendFrame(RecorderProducer::kType, "send 3 16"));
    ASSERT_TRUE(observer.sendHeartbeatRequest());
    std::vector<Frame> observerGot;
    Frame frame;
    while (observer.readFrame(frame) && !HostClient::isHeartbeatResponse(frame))
        observerGot.push_back(frame);
    ASSERT_TRUE(HostClient::isHeartbeatResponse(frame)) << "no answer";
    if (param.delivered) {
        ASSERT_TRUE(RecorderProducer::waitSent(mAgent, 3));
        const std::vector<Frame> primaryGot = primary.readFrames(3);
        EXPECT_EQ(sequencesOf(primaryGot), range(0, 3));
        const std::vector<Frame> rest = observer.readFrames(3 - observerGot.size());
        observerGot.insert(observerGot.end(), rest.begin(), rest.end());
        EXPECT_EQ(bytesOf(observerGot), bytesOf(primaryGot));
    } else {
        EXPECT_TRUE(observerGot.empty());
        // The primary's own command is the plugin's first.
        ASSERT_TRUE(primary.sendFrame(RecorderProducer::kType, "send 2 16"));
        EXPECT_EQ(sequencesOf(primary.readFrames(2)), range(0, 2));
        EXPECT_EQ(sequencesOf(observer.readFrames(2)), range(0, 2));
    }
    EXPECT_TRUE(getsNothing(primary));
}

INSTANTIATE_TEST_SUITE_P(Observers, ObserverToPluginsTest,
                         ::testing::Values(PluginMessagesCase{"ByDefault", nullptr, true, 21714},
                                           PluginMessagesCase{"WhenTheyOnlyWatch", "off", false,
                                                              21715}),
                         [](const ::testing::TestParamInfo<PluginMessagesCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace Testing
}  // namespace TargetAgent
