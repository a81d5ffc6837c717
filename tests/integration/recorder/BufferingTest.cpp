#include <Poco/File.h>

#include "RecorderAgent.h"
#include "RecorderTestSupport.h"
#include "WaitUntil.h"

using namespace TargetAgent::Testing;

namespace {

const unsigned short kPort = 21200;
const std::string kCreated = "create temporary file ";

class recorder_buffering : public RecorderAgent {
protected:
    // The agent logs the deletion of a buffer file just before it deletes it.
    static bool fileGoes(const std::string& path) {
        return waitUntil([&] { return !Poco::File(path).exists(); });
    }
};

// While no host is connected the messages go to a temporary file; each new host gets the
// calibration message, then the buffer in order, and the buffer file is deleted. Messages
// sent while a host is connected go out live and are never written.
TEST_F(recorder_buffering, ReplaysEachOfflinePeriodOnceAndDeletesItsFile) {
    startAgent(conf(ConfBuilder(kPort), 5), kPort);
    // The log is written on a thread of its own: its lines are awaited, not assumed.
    ASSERT_TRUE(waitLogCount(kCreated, 1));
    ASSERT_EQ(logArguments(kCreated).size(), 1u);
    const std::string first = logArguments(kCreated)[0];
    EXPECT_EQ(sequencesInFile(first), range(0, 5));

    HostClient host;
    connectHost(host, kPort);
    EXPECT_EQ(receiveSequences(host, 5), range(0, 5));
    ASSERT_TRUE(mAgent.waitForLog("Delete Buffer File " + first));
    EXPECT_TRUE(fileGoes(first));

    sendBatch(3);  // live
    EXPECT_EQ(receiveSequences(host, 3), range(5, 3));
    EXPECT_EQ(mAgent.countInLog(kCreated), 1u);

    unsigned int next = 8;
    for (size_t cycle = 1; cycle <= 2; ++cycle) {
        loseHost(host, cycle);
        ASSERT_TRUE(waitLogCount(kCreated, cycle + 1));
        const std::string buffer = logArguments(kCreated).back();
        sendBatch(4);
        EXPECT_EQ(sequencesInFile(buffer), range(next, 4));
        connectHost(host, kPort);
        EXPECT_EQ(receiveSequences(host, 4), range(next, 4));
        EXPECT_TRUE(host.drain().empty());  // nothing twice
        ASSERT_TRUE(mAgent.waitForLog("Delete Buffer File " + buffer));
        EXPECT_TRUE(fileGoes(buffer));
        next += 4;
    }

    loseHost(host, 3);
    ASSERT_TRUE(waitLogCount(kCreated, 4));
    const std::string last = logArguments(kCreated).back();
    sendBatch(2);
    EXPECT_EQ(mAgent.stop(), 0);
    EXPECT_FALSE(Poco::File(last).exists());  // deleted at the stop
}

// The last replay left no buffer file; the stop must still run through.
TEST_F(recorder_buffering, StopsCleanlyWhileAHostIsConnected) {
    startAgent(conf(ConfBuilder(kPort + 1), 2), kPort + 1);
    HostClient host;
    connectHost(host, kPort + 1);
    EXPECT_EQ(receiveSequences(host, 2), range(0, 2));
    ASSERT_TRUE(mAgent.waitForLog("Delete Buffer File "));
    EXPECT_EQ(mAgent.stop(), 0);
    EXPECT_NE(mAgent.stdoutText().find("Target Agent End Shutdown Phase"), std::string::npos);
    EXPECT_EQ(mAgent.countInLog("exception"), 0u) << mAgent.logText();
}

}  // namespace
