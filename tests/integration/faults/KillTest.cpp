// The agent is killed with SIGKILL while recording, several times, and restarted in the same
// directory. Every file of every killed run must stay readable up to its last complete record
// (only the very last record of a run may be cut short), and no restart may touch them.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <map>
#include <set>

#include "AgentProcess.h"
#include "ConfBuilder.h"
#include "HostSession.h"
#include "ProducerControl.h"
#include "RecordingFiles.h"
#include "SequencePayload.h"

namespace TargetAgent {
namespace Testing {
namespace {

const unsigned short kPort = 21520;
const int kKilledRuns = 3;
const unsigned kRate = 5000;
const unsigned kPadTo = 300;  // ~1.5 MB/s with a 1 MiB limit: a new part about every 0.7 s
const uint64_t kMessagesPerRun = 8000;
const size_t kLargestRecord = 1 + 36 + kPadTo;

// The files of one run, in part order, hold the numbers 0, 1, 2, ... without a hole; only the
// last file may end in a partial record.
void expectReadableRun(const std::vector<std::string>& files, uint64_t atLeast) {
    uint64_t expected = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const DecodedRecording recording = RecordingFiles::decode(files[i]);
        EXPECT_EQ(recording.badHeaders, 0u) << files[i];
        if (i + 1 < files.size())
            EXPECT_EQ(recording.trailingBytes, 0u) << files[i] << " is not the run's last file";
        else
            EXPECT_LT(recording.trailingBytes, kLargestRecord) << files[i];
        for (const Frame& record : recording.records) {
            uint64_t number = 0;
            ASSERT_TRUE(SequencePayload::parse(record.payload, number))
                << files[i] << " at offset " << record.offset;
            ASSERT_EQ(number, expected) << files[i] << " at offset " << record.offset;
            ++expected;
        }
    }
    EXPECT_GE(expected, atLeast) << "the killed run recorded less than it had sent";
}

TEST(faults_Kill, RecordingsOfKilledRunsStayReadable) {
    AgentProcess agent;
    ConfBuilder conf(kPort);
    conf.recorder(true, 1, true, "rec", "recordings/");
    conf.plugin("producer", ProducerControl::library(), ProducerControl::properties(kRate, kPadTo));
    agent.writeConf(conf.xml());
    const std::string dir = agent.path("recordings");

    std::set<std::string> known;
    std::map<std::string, std::string> contents;
    for (int run = 0; run < kKilledRuns; ++run) {
        ::unlink(agent.path(ProducerControl::kProgressFile).c_str());
        ASSERT_TRUE(agent.start({}, kPort)) << "run " << run << " did not start";
        ASSERT_TRUE(ProducerControl::waitFor(
            agent, [](const ProducerProgress& p) { return p.sent >= kMessagesPerRun; }));
        const uint64_t sentBeforeKill = ProducerControl::progress(agent).sent;
        EXPECT_EQ(agent.stop(SIGKILL), 128 + SIGKILL);

        std::vector<std::string> runFiles;
        for (const std::string& file : RecordingFiles::list(dir))
            if (known.insert(file).second) runFiles.push_back(file);
        ASSERT_GE(runFiles.size(), 2u) << "run " << run << " did not roll over";
        SCOPED_TRACE("run " + std::to_string(run));
        expectReadableRun(runFiles, sentBeforeKill);
        for (const std::string& file : runFiles) contents[file] = AgentProcess::readFile(file);
    }

    // A clean run after the kills: it serves a host with its own recording and leaves the
    // files of the killed runs as they were.
    ::unlink(agent.path(ProducerControl::kProgressFile).c_str());
    ASSERT_TRUE(agent.start({}, kPort));
    HostSession host(ProducerControl::kType);
    ASSERT_TRUE(host.open(kPort)) << "no calibration message first after the restarts";
    EXPECT_TRUE(host.heartbeat());
    EXPECT_TRUE(host.readUntil([](const HostTrace& t) { return t.sequence.size() >= 500; }));
    EXPECT_EQ(agent.stop(), 0);
    host.close(false);
    ASSERT_FALSE(host.trace().sequence.empty());
    EXPECT_EQ(host.trace().sequence.front(), 0u) << "the new run's replay did not start at 0";
    EXPECT_TRUE(SequenceCheck::run({host.trace()}, 0).ok())
        << SequenceCheck::run({host.trace()}, 0).problems;

    for (const auto& file : contents)
        EXPECT_TRUE(AgentProcess::readFile(file.first) == file.second)
            << file.first << " was changed by a later run";
}

}  // namespace
}  // namespace Testing
}  // namespace TargetAgent
