// Peers that send as fast as they can and read nothing: a host flooding heartbeat requests,
// command-and-control clients flooding them while the host reads nothing. The agent's memory
// must stay within the send-queue limit and a little more, what it cannot answer is counted,
// and a host whose receive window stays shut is given up whatever it sends.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "AgentProcess.h"
#include "CControlRequestFormat.h"
#include "ConfBuilder.h"
#include "HostClient.h"
#include "MonitoringClient.h"
#include "ProcessStatus.h"
#include "ProducerControl.h"
#include "SocketFlood.h"
#include "WaitUntil.h"

namespace TargetAgent {
namespace Testing {
namespace {

const int kLimitMiB = 8;
// What the agent may hold beyond the send-queue limit: its own code, threads and buffers.
[[maybe_unused]] const uint64_t kHeadroomKiB = 16 * 1024;  // not checked in sanitized builds
// Long enough for the agent of before to grow by far more than the bound (about 20 MB/s from
// one host, 80 MB/s from eight clients), short enough for a quick test.
const std::chrono::milliseconds kFloodTime{4000};

class faults_Flood : public ::testing::Test {
protected:
    void startAgent(unsigned short port, unsigned short monitoringPort,
                    const std::string& deadHostTimeout = "30", int limitMiB = kLimitMiB,
                    unsigned producerRate = 0, unsigned producerCount = 0) {
        mPort = port;
        mMonitoringPort = monitoringPort;
        mLimitMiB = limitMiB;
        ConfBuilder conf(port);
        if (producerRate > 0)
            conf.plugin("producer", ProducerControl::library(),
                        ProducerControl::properties(producerRate, 0, producerCount));
        conf.setting("Network.SendQueueLimit", std::to_string(limitMiB));
        conf.setting("Network.DeadHostTimeout", deadHostTimeout);
        conf.setting("Monitoring.HttpPort", std::to_string(monitoringPort));
        mAgent.writeConf(conf.xml());
        ASSERT_TRUE(mAgent.start({}, port)) << mAgent.stdoutText();
    }

    void connectHost(HostClient& host) {
        ASSERT_TRUE(host.connect(mPort));
        Frame calibration;
        ASSERT_TRUE(host.readFrame(calibration));
        ASSERT_EQ(calibration.header.type(), 99);
    }

    // The agent's peak resident memory stays within the limit and the headroom.
    void expectPeakWithinBound(const char* what) {
        const uint64_t peakKiB = processStatusKiB(mAgent.pid(), "VmHWM");
        ASSERT_GT(peakKiB, 0u);
        std::cout << what << ": agent peak resident memory " << peakKiB << " KiB\n";
        RecordProperty("peak_kib", std::to_string(peakKiB));
#ifndef TA_SANITIZED_BUILD
        EXPECT_LE(peakKiB, uint64_t(mLimitMiB) * 1024 + kHeadroomKiB) << what;
#endif
    }

    // A host that reads (again) has its heartbeat answered.
    static void expectHeartbeatAnswered(HostClient& host) {
        host.drain();
        ASSERT_TRUE(host.sendHeartbeatRequest());
        Frame frame;
        bool answered = false;
        while (!answered && host.readFrame(frame))
            answered = HostClient::isHeartbeatResponse(frame);
        EXPECT_TRUE(answered);
    }
    // The next host is served.
    void expectServedAgain() {
        HostClient next;
        connectHost(next);
        expectHeartbeatAnswered(next);
    }

    AgentProcess mAgent;
    unsigned short mPort = 0;
    unsigned short mMonitoringPort = 0;
    int mLimitMiB = kLimitMiB;
};

const std::string& heartbeatRequests() {
    static const std::string chunk =
        repeatedTo(HostClient::encodeFrame(3, HostClient::heartbeatRequestPayload()), 64 * 1024);
    return chunk;
}

TEST_F(faults_Flood, AHostThatAsksForHeartbeatsAndReadsNothingCostsABoundedAmountOfMemory) {
    startAgent(21560, 21561);
    HostClient host;
    connectHost(host);
    const uint64_t sent = floodSockets({host.fd()}, heartbeatRequests(), kFloodTime);
    std::cout << "host sent " << sent << " bytes of heartbeat requests\n";
    expectPeakWithinBound("heartbeat flood from the host");
    // What could not be answered is counted.
    const MonitoringClient monitor(mMonitoringPort);
    EXPECT_GT(monitor.sample("ta_heartbeats_dropped_total"), 0);
    EXPECT_LE(monitor.sample("ta_send_queue_bytes"), kLimitMiB * 1024.0 * 1024.0);
    host.closeWithReset();
    ASSERT_TRUE(mAgent.waitForLog("Connection closed"));
    expectServedAgain();
    EXPECT_EQ(mAgent.stop(), 0);
}

TEST_F(faults_Flood, CommandAndControlClientsFloodingWhileTheHostReadsNothingCostBoundedMemory) {
    startAgent(21562, 21563);
    HostClient host;
    connectHost(host);
    const std::string request =
        Protocol::CControlRequestFormat::frame("length: 2 type: 3", std::string("\x08\x03", 2));
    std::vector<ControlClient> clients(8);
    std::vector<int> fds;
    for (ControlClient& client : clients) {
        ASSERT_TRUE(client.connect());
        fds.push_back(client.fd());
    }
    const uint64_t sent = floodSockets(fds, repeatedTo(request, 64 * 1024), kFloodTime);
    std::cout << "8 command-and-control clients sent " << sent << " bytes of heartbeat requests\n";
    expectPeakWithinBound("command-and-control flood");
    // The host reads again: its heartbeats are answered.
    expectHeartbeatAnswered(host);
    for (ControlClient& client : clients) client.close();
    EXPECT_EQ(mAgent.stop(), 0);
}

// The limit bounds what the waiting records take in memory, not their frames' bytes: tiny
// records (a frame of about 20 bytes takes about 70 in memory) cannot hold several times it.
TEST_F(faults_Flood, TinyPluginMessagesForAHostThatReadsNothingStayWithinTheLimit) {
    const unsigned kCount = 2000000;
    const int kTinyLimitMiB = 16;
    startAgent(21566, 21567, "30", kTinyLimitMiB, 1000000, kCount);
    HostClient host;
    connectHost(host);
    ASSERT_TRUE(mAgent.waitForLog("go to the backlog"));
    ASSERT_TRUE(ProducerControl::waitFor(mAgent, [](const ProducerProgress& p) { return p.done; }));
    expectPeakWithinBound("tiny plugin messages");
    EXPECT_LE(MonitoringClient(mMonitoringPort).sample("ta_send_queue_bytes"),
              kTinyLimitMiB * 1024.0 * 1024.0);
    host.closeWithReset();
    EXPECT_EQ(mAgent.stop(), 0);
}

TEST_F(faults_Flood, AHostWhoseWindowStaysShutIsGivenUpWhateverItSends) {
    startAgent(21564, 21565, "2");
    HostClient host;
    connectHost(host);
    const char* const kGivenUp = "The host has taken no data for";
    floodSockets({host.fd()}, heartbeatRequests(), std::chrono::milliseconds(kEventTimeoutMs),
                 [this, kGivenUp] { return mAgent.logText().find(kGivenUp) != std::string::npos; });
    ASSERT_TRUE(mAgent.waitForLog(kGivenUp, 1)) << "the host was never given up";
    ASSERT_TRUE(mAgent.waitForLog("Connection closed"));
    host.close();
    expectServedAgain();
    EXPECT_EQ(mAgent.stop(), 0);
}

}  // namespace
}  // namespace Testing
}  // namespace TargetAgent
