/*
 * Keeps a running total, mSent, in step with the producer, so that a test goes on only once its
 * messages are reported as sent. conf sets the total that startAgent waits for, so it has to run
 * before the start; sendBatch then raises it. What happens to a host connection is followed
 * through the agent's log.
 */
#include "RecorderAgent.h"

#include "RecorderProducer.h"
#include "RecorderTestSupport.h"
#include "WaitUntil.h"

namespace TargetAgent {
namespace Testing {

std::string RecorderAgent::conf(ConfBuilder builder, unsigned long startCount, unsigned long size) {
    mSent = startCount;
    return RecorderProducer::addTo(builder, startCount, size).xml();
}

void RecorderAgent::startAgent(const std::string& xml, unsigned short port) {
    mAgent.writeConf(xml);
    ASSERT_TRUE(mAgent.start({}, port)) << mAgent.stdoutText() << mAgent.logText();
    ASSERT_TRUE(waitSent(mSent)) << mAgent.logText();
}

void RecorderAgent::sendBatch(unsigned long count, unsigned long size) {
    ASSERT_TRUE(RecorderProducer::requestBatch(count, size));
    // The wait is for the total, not the batch: after a start count of 3, a batch of 2 waits for
    // 5.
    mSent += count;
    ASSERT_TRUE(waitSent(mSent)) << "the producer did not report " << mSent;
}

bool RecorderAgent::waitSent(unsigned long total, int timeoutMs) {
    return RecorderProducer::waitSent(mAgent, total, timeoutMs);
}

bool RecorderAgent::waitLogCount(const std::string& needle, size_t count, int timeoutMs) {
    return waitUntil([&] { return mAgent.countInLog(needle) >= count; }, timeoutMs);
}

std::vector<std::string> RecorderAgent::logArguments(const std::string& needle) const {
    std::vector<std::string> arguments;
    const std::string log = mAgent.logText();
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) {
        const size_t begin = at + needle.size();
        // On a last line without a newline, find gives npos, and substr cuts the huge length at
        // the end of the log.
        arguments.push_back(log.substr(begin, log.find('\n', begin) - begin));
    }
    return arguments;
}

void RecorderAgent::connectHost(HostClient& host, unsigned short port) {
    ASSERT_TRUE(host.connect(port));
    Frame first;
    ASSERT_TRUE(host.readFrame(first));
    EXPECT_EQ(first.header.type(), 99);
    EXPECT_EQ(first.header.length(), 0);
}

std::vector<unsigned int> RecorderAgent::receiveSequences(HostClient& host, size_t count) {
    std::vector<unsigned int> sequences;
    for (const Frame& frame : host.readFrames(count)) {
        EXPECT_EQ(frame.header.type(), kType);
        sequences.push_back(sequenceOf(frame.payload));
    }
    return sequences;
}

void RecorderAgent::loseHost(HostClient& host, size_t nth) {
    host.close();
    // Earlier losses stay counted, so a second loss needs nth 2; with 1 the first one's line would
    // end the wait at once.
    ASSERT_TRUE(waitLogCount("Connection closed", nth)) << mAgent.logText();
}

}  // namespace Testing
}  // namespace TargetAgent
