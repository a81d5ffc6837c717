/*
 * Runs an agent process whose echo plugins send control requests back to a connected host. The
 * constructor only prepares the configuration, so changes to it count until startOnly() writes it
 * out. start() calls startOnly(), waits for the control port and then calls connectHost(), which
 * takes the calibration message so that hostReceives() begins with the frames after it.
 */
#include "EchoAgent.h"

#include "CControlRequestFormat.h"
#include "WaitUntil.h"

namespace TargetAgent {
namespace Testing {

EchoAgent::EchoAgent(unsigned short hostPort) : mHostPort(hostPort), mConf(hostPort) {
    const std::string echo = AgentProcess::pluginDir() + "/libecho.so";
    // One library is configured twice under different names, each instance with its own message
    // type.
    mConf.plugin("echo-seven", echo, {{"MessageType", "7"}})
        .plugin("echo-eight", echo, {{"MessageType", "8"}});
}

EchoAgent::~EchoAgent() {
    // Covers tests that leave early through a failed ASSERT; mStopped keeps an agent from being
    // stopped twice.
    if (!mStopped) stop();
}

::testing::AssertionResult EchoAgent::startOnly() {
    mAgent.writeConf(mConf.xml());
    if (!mAgent.start()) return ::testing::AssertionFailure() << "the agent did not start";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult EchoAgent::start(const std::string& hostAddress) {
    ::testing::AssertionResult started = startOnly();
    if (!started) return started;
    if (!AgentProcess::waitListening(Protocol::CControlRequestFormat::kPort))
        return ::testing::AssertionFailure() << "port 1235 did not open:\n" << mAgent.logText();
    return connectHost(hostAddress);
}

::testing::AssertionResult EchoAgent::connectHost(const std::string& hostAddress) {
    if (!mHost.connect(mHostPort, kEventTimeoutMs, hostAddress))
        return ::testing::AssertionFailure()
               << "no host connection to " << hostAddress << ":" << mHostPort << "\n"
               << mAgent.logText();
    Frame calibration;
    if (!mHost.readFrame(calibration) || calibration.header.type() != 99)
        return ::testing::AssertionFailure() << "the host got no calibration message first";
    return ::testing::AssertionSuccess();
}

int EchoAgent::stop() {
    mStopped = true;
    mHost.close();
    return mAgent.stop();
}

Received EchoAgent::hostReceives(size_t count) {
    Received received;
    for (const Frame& frame : mHost.readFrames(count))
        received.emplace_back(frame.header.type(), frame.payload);
    return received;
}

bool EchoAgent::waitForLog(const std::string& needle, size_t count) const {
    // At least `count`, not exactly: further matching lines do not make the wait fail.
    return waitUntil([&] { return mAgent.countInLog(needle) >= count; });
}

}  // namespace Testing
}  // namespace TargetAgent
