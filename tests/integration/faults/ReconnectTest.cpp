// The host vanishes mid-burst and a new one connects, many times over, while a plugin streams.
// Each new host must be served (calibration first, heartbeat answered), the numbered stream must
// reach the hosts without loss or repetition except for the live messages in flight at each
// disconnect, and with recording on every number must be in the recording files.
#include <gtest/gtest.h>

#include "AgentProcess.h"
#include "ConfBuilder.h"
#include "HostSession.h"
#include "ProducerControl.h"
#include "RecordingFiles.h"
#include "SequencePayload.h"
#include "WaitUntil.h"

namespace TargetAgent {
namespace Testing {
namespace {

const int kCycles = 20;
const size_t kFramesPerCycle = 50;
const unsigned kRate = 2000;   // messages per second
const unsigned kPadTo = 1000;  // bytes per payload: a new 1 MiB recording file every ~0.5 s
const uint64_t kOfflineMessages = 200;

struct ReconnectCase {
    const char* name;
    bool recording;
    unsigned short port;
};

// Keeps the test names that CTest lists stable (the default prints the object's bytes).
void PrintTo(const ReconnectCase& param, std::ostream* out) { *out << param.name; }

class faults_HostVanishes : public ::testing::TestWithParam<ReconnectCase> {};

// Every record of every recording file, in file order, must be the next number of the stream.
void expectCompleteRecording(const std::string& dir, uint64_t sent) {
    const std::vector<std::string> files = RecordingFiles::list(dir);
    ASSERT_FALSE(files.empty()) << "no recording files in " << dir;
    uint64_t expected = 0;
    for (const std::string& file : files) {
        const DecodedRecording recording = RecordingFiles::decode(file);
        EXPECT_EQ(recording.badHeaders, 0u) << file;
        EXPECT_EQ(recording.trailingBytes, 0u) << file << " ends in a partial record";
        EXPECT_LE(recording.size, 1u << 20) << file << " exceeds the 1 MiB limit";
        for (const Frame& record : recording.records) {
            uint64_t number = 0;
            ASSERT_TRUE(SequencePayload::parse(record.payload, number))
                << file << " at offset " << record.offset << " holds a foreign record";
            ASSERT_EQ(number, expected) << file << " at offset " << record.offset
                                        << (number > expected ? ": numbers lost" : ": repeated");
            ++expected;
        }
    }
    EXPECT_EQ(expected, sent) << "the recording ends early: " << files.size() << " files";
}

TEST_P(faults_HostVanishes, EveryNextHostIsServedAndNothingKeptIsLost) {
    const ReconnectCase& param = GetParam();
    AgentProcess agent;
    ConfBuilder conf(param.port);
    conf.recorder(param.recording, param.recording ? 1 : 0, true, "rec", "recordings/");
    conf.plugin("producer", ProducerControl::library(), ProducerControl::properties(kRate, kPadTo));
    agent.writeConf(conf.xml());
    ASSERT_TRUE(agent.start({}, param.port)) << agent.stdoutText();

    std::vector<HostTrace> traces;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        HostSession host(ProducerControl::kType);
        ASSERT_TRUE(host.open(param.port)) << "cycle " << cycle << ": the new host got no "
                                           << "calibration message first";
        ASSERT_TRUE(host.heartbeat()) << "cycle " << cycle << ": heartbeat not answered";
        ASSERT_TRUE(host.readUntil([](const HostTrace& trace) {
            return trace.sequence.size() >= kFramesPerCycle;
        })) << "cycle "
            << cycle << ": the stream stopped after " << host.trace().sequence.size();
        // Gone mid-burst, with unread frames in its socket; every other time by reset.
        host.close(cycle % 2 == 1);
        traces.push_back(host.trace());
        ASSERT_TRUE(waitUntil([&] {
            return agent.countInLog("Connection closed") >= size_t(cycle + 1);
        })) << "cycle "
            << cycle << ": the agent did not notice the host going away";
        // Some traffic while no host is there, so that the next host gets a backlog.
        const uint64_t sentAtClose = ProducerControl::progress(agent).sent;
        ASSERT_TRUE(ProducerControl::waitFor(agent, [&](const ProducerProgress& progress) {
            return progress.sent >= sentAtClose + kOfflineMessages;
        }));
    }

    // The last host stops the producer, receives the tail and stays connected while the
    // agent shuts down.
    HostSession last(ProducerControl::kType);
    ASSERT_TRUE(last.open(param.port)) << "the last host got no calibration message first";
    ASSERT_TRUE(last.sendToProducer("stop"));
    ASSERT_TRUE(ProducerControl::waitFor(agent, [](const ProducerProgress& progress) {
        return progress.done;
    })) << "the producer did not get the host's stop message";
    const uint64_t sent = ProducerControl::progress(agent).sent;
    ASSERT_TRUE(last.readUntil([sent](const HostTrace& trace) {
        return !trace.sequence.empty() && trace.sequence.back() + 1 >= sent;
    })) << "the tail of the stream did not arrive: last "
        << (last.trace().sequence.empty() ? 0 : last.trace().sequence.back()) << " of " << sent;
    traces.push_back(last.trace());

    EXPECT_TRUE(agent.running());
    EXPECT_EQ(agent.stop(), 0) << "the agent did not shut down cleanly with a host connected";
    last.close(false);

    const SequenceCheck check = SequenceCheck::run(traces, sent);
    EXPECT_TRUE(check.ok()) << check.problems;
    for (size_t i = 0; i < traces.size(); ++i) {
        EXPECT_EQ(traces[i].foreign, 0u)
            << "connection " << i << " received foreign frames, first: "
            << (traces[i].foreignSamples.empty() ? "" : traces[i].foreignSamples.front());
    }
    RecordProperty("sent", std::to_string(sent));
    RecordProperty("lost_in_flight", std::to_string(check.lostInFlight));
    if (param.recording) expectCompleteRecording(agent.path("recordings"), sent);
}

INSTANTIATE_TEST_SUITE_P(, faults_HostVanishes,
                         ::testing::Values(ReconnectCase{"Recording", true, 21500},
                                           ReconnectCase{"Buffering", false, 21501}),
                         [](const ::testing::TestParamInfo<ReconnectCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace Testing
}  // namespace TargetAgent
