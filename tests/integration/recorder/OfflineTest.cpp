#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/RegularExpression.h>
#include <unistd.h>

#include <map>

#include "RecorderAgent.h"
#include "RecorderTestSupport.h"

using namespace TargetAgent::Testing;

namespace {

const unsigned short kPort = 21210;

class recorder_offline : public RecorderAgent {
protected:
    // The recording files in `dir`, by part number; every name must follow the layout.
    std::map<unsigned int, std::string> partFiles(const std::string& dir) {
        Poco::RegularExpression layout(
            "^rec-[0-9]{2}\\.[0-9]{2}\\.[0-9]{4}-[0-9]{2}\\.[0-9]{2}\\.[0-9]{2}\\.[0-9]{2,3}"
            "-part([0-9]+)\\.bin$");
        std::map<unsigned int, std::string> parts;
        for (Poco::DirectoryIterator it(dir), end; it != end; ++it) {
            std::vector<std::string> groups;
            EXPECT_EQ(layout.split(it.name(), groups), 2) << it.name();
            if (groups.size() == 2) parts[std::stoul(groups[1])] = it.path().toString();
        }
        return parts;
    }
};

// Every message is recorded into named part files that are kept; each connection replays
// exactly what was recorded while the host was away, rollovers included.
TEST_F(recorder_offline, KeepsEveryMessageAndReplaysWhatTheHostMissed) {
    startAgent(conf(ConfBuilder(kPort).recorder(true, 1, true, "rec", "recordings/"), 3, 100),
               kPort);
    HostClient host;
    connectHost(host, kPort);
    EXPECT_EQ(receiveSequences(host, 3), range(0, 3));  // recorded before the first host
    sendBatch(2, 100);
    EXPECT_EQ(receiveSequences(host, 2), range(3, 2));  // live, and recorded
    loseHost(host, 1);

    sendBatch(25, 100000);  // two rollovers while the host is away
    connectHost(host, kPort);
    EXPECT_EQ(receiveSequences(host, 25), range(5, 25));
    EXPECT_TRUE(host.drain().empty());
    loseHost(host, 2);

    connectHost(host, kPort);  // nothing recorded since the loss
    EXPECT_TRUE(host.drain().empty());
    ASSERT_TRUE(waitLogCount("keep recorded file due to offline mode ", 3));
    EXPECT_EQ(mAgent.stop(), 0);

    const auto parts = partFiles(mAgent.path("recordings"));
    ASSERT_EQ(parts.size(), 3u);
    std::vector<unsigned int> all;
    unsigned int expectedPart = 0;
    for (const auto& part : parts) {
        EXPECT_EQ(part.first, expectedPart++);
        EXPECT_LT(Poco::File(part.second).getSize(), 1u << 20);
        EXPECT_EQ(
            mAgent.countInLog("TargetAgent.MessageRecorder: Recording into " + part.second + "\n"),
            1u);
        auto sequences = sequencesInFile(part.second);
        all.insert(all.end(), sequences.begin(), sequences.end());
    }
    EXPECT_EQ(all, range(0, 30));
    EXPECT_EQ(mAgent.countInLog("TargetAgent.MessageRecorder: create new file"), 3u);
    EXPECT_EQ(mAgent.countInLog("Limit of 1 MB was reached: create new file"), 2u);
}

// A last record cut short (the agent was killed while writing it) is not replayed; the
// complete ones before it are.
TEST_F(recorder_offline, DropsATruncatedLastRecordOnReplay) {
    startAgent(conf(ConfBuilder(kPort + 1).recorder(true, 0, true, "rec", "recordings/"), 3, 1000),
               kPort + 1);
    std::string file;
    for (Poco::DirectoryIterator it(mAgent.path("recordings")), end; it != end; ++it)
        file = it.path().toString();
    ASSERT_EQ(sequencesInFile(file), range(0, 3));
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(Poco::File(file).getSize() - 10)), 0);

    HostClient host;
    connectHost(host, kPort + 1);
    EXPECT_EQ(receiveSequences(host, 2), range(0, 2));
    EXPECT_TRUE(host.drain().empty());
    EXPECT_EQ(mAgent.stop(), 0);
}

}  // namespace
