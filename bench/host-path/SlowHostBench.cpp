// The host path when the host is slow, against the send-queue limit:
//  - a slow host: it reads at a fixed rate far below the agent's, with the send-queue limit
//    against none (Network.SendQueueLimit 0): the agent's peak resident memory, its memory once
//    the host has caught up, and the rate the host got, min/median/max over the repeats;
//  - the heartbeat round trip while a backlog of --replay-count records (recorded while no
//    host was connected) is replayed to a host that reads as fast as it can.
//
//   host_path_slow_bench [--repeat R] [--slow-count N] [--slow-mbps M] [--replay-count N]
//                        (--help lists them)

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "AgentProcess.h"
#include "BenchOptions.h"
#include "ConfBuilder.h"
#include "FrameScan.h"
#include "HostClient.h"
#include "HostRunResult.h"
#include "ListeningSocket.h"
#include "ProcessStatus.h"
#include "ProducerProgress.h"
#include "ReadPace.h"
#include "TcpConnection.h"

using TargetAgent::Testing::AgentProcess;
using TargetAgent::Testing::ConfBuilder;
using TargetAgent::Testing::HostClient;
using TargetAgent::Testing::kEventTimeoutMs;
using TargetAgent::Testing::ListeningSocket;
using TargetAgent::Testing::ReadPace;
using TargetAgent::Testing::TcpConnection;
using Clock = std::chrono::steady_clock;

namespace {

const int kDataType = 5;
const unsigned short kAgentPort = 21090;
const unsigned short kHeartbeatPort = 21091;
const unsigned short kSlowHostPort = 21092;
const unsigned short kReplayPort = 21093;

// The host side: reads the stream with the host-path benchmark's reader and checks that the
// data frames arrive complete, in sequence and of the announced size. Timing runs from the
// first data frame to the last, for both paths alike. With `bytesPerSecond`, the host reads no
// faster than that.
RunResult readDataFrames(TcpConnection& connection, uint64_t count, size_t payloadSize,
                         double bytesPerSecond = 0) {
    RunResult result;
    ReadPace pace(bytesPerSecond);
    uint64_t expected = 0;
    auto onFrame = [&](const FrameScan::Frame& frame) {
        if (frame.type != kDataType) return FrameScan::Step::More;
        const uint64_t sequence = FrameScan::littleEndian(frame.payload, 8);
        if (sequence != expected || frame.length != payloadSize) {
            result.error = "frame " + std::to_string(expected) + " arrived as " +
                           std::to_string(sequence) + " with " + std::to_string(frame.length) +
                           " bytes";
            return FrameScan::Step::Fail;
        }
        if (expected == 0) result.firstFrame = Clock::now();
        ++expected;
        result.bytes += frame.wireBytes;
        return expected == count ? FrameScan::Step::Done : FrameScan::Step::More;
    };
    const int waitMs = 10000;
    const FrameScan::End end =
        count == 0 ? FrameScan::End::Done
                   : FrameScan::scanFrames(connection, pace, waitMs, onFrame, [] { return false; });
    return result.finish(end == FrameScan::End::Done, expected,
                         FrameScan::shortEnd(end, expected, waitMs));
}

struct SlowHostRun {
    RunResult delivered;
    double peakMiB = 0;   // VmHWM of the agent over the run
    double afterMiB = 0;  // VmRSS once the host has received everything
};

SlowHostRun slowHostOnce(uint64_t limitMiB, uint64_t count, size_t payloadSize, double mbps) {
    SlowHostRun run;
    AgentProcess process;
    process.writeConf(ConfBuilder(kSlowHostPort)
                          .level("PRIO_WARNING")
                          .setting("Network.SendQueueLimit", std::to_string(limitMiB))
                          .plugin("Producer", TA_PRODUCER_PLUGIN,
                                  {{"Count", std::to_string(count)},
                                   {"PayloadSize", std::to_string(payloadSize)},
                                   {"MessageType", std::to_string(kDataType)}})
                          .xml());
    if (!process.start({}, kSlowHostPort)) {
        run.delivered.error = "the agent did not start";
        return run;
    }
    HostClient host;
    if (!host.connect(kSlowHostPort)) {
        run.delivered.error = "cannot connect to the agent";
        return run;
    }
    run.delivered = readDataFrames(host.connection(), count, payloadSize, mbps * 1e6);
    run.peakMiB = TargetAgent::Testing::processStatusKiB(process.pid(), "VmHWM") / 1024.0;
    // The sender gives the memory back once its queue is empty, right after the last write.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    run.afterMiB = TargetAgent::Testing::processStatusKiB(process.pid(), "VmRSS") / 1024.0;
    process.stop();
    return run;
}

// min/median/max of a figure over the runs.
std::string spread(std::vector<double> values, const char* format) {
    std::sort(values.begin(), values.end());
    char text[128];
    std::snprintf(text, sizeof text, format, values.front(), values[values.size() / 2],
                  values.back());
    return text;
}

bool slowHost(uint64_t count, size_t payloadSize, double mbps, int repeat) {
    std::printf("slow host reading %.0f MB/s, %llu frames of %zu B, %d runs (min/median/max)\n",
                mbps, static_cast<unsigned long long>(count), payloadSize, repeat);
    bool ok = true;
    for (uint64_t limitMiB : {uint64_t(8), uint64_t(64), uint64_t(0)}) {
        std::vector<double> peak, after, rate;
        for (int i = 0; i < repeat; ++i) {
            const SlowHostRun run = slowHostOnce(limitMiB, count, payloadSize, mbps);
            if (!run.delivered.ok) {
                std::printf("SendQueueLimit %3llu MiB: FAILED: %s\n",
                            static_cast<unsigned long long>(limitMiB), run.delivered.error.c_str());
                ok = false;
                break;
            }
            peak.push_back(run.peakMiB);
            after.push_back(run.afterMiB);
            rate.push_back(run.delivered.megabytesPerSecond());
        }
        if (peak.empty()) continue;
        std::printf(
            "SendQueueLimit %3llu MiB: peak RSS %s MiB, RSS after %s MiB, delivered %s MB/s\n",
            static_cast<unsigned long long>(limitMiB), spread(peak, "%.0f/%.0f/%.0f").c_str(),
            spread(after, "%.0f/%.0f/%.0f").c_str(), spread(rate, "%.1f/%.1f/%.1f").c_str());
    }
    std::printf("\n");
    return ok;
}

struct ReplayProbe {
    bool ok = false;
    std::string error;
    std::vector<double> milliseconds;  // heartbeat round trips while the replay went on
    double replaySeconds = 0;
};

// Reads the replay as fast as it can and sends a heartbeat request every 10 ms (one at a
// time), until every record has arrived.
ReplayProbe probeReplay(HostClient& host, uint64_t count) {
    ReplayProbe probe;
    TargetAgent::Testing::Frame frame;
    uint64_t received = 0;
    bool waiting = false;
    Clock::time_point sent, lastRequest;
    const Clock::time_point began = Clock::now();
    // The answer to the last request counts too, however late it comes.
    while (received < count || waiting) {
        const Clock::time_point now = Clock::now();
        if (!waiting && received < count && now - lastRequest >= std::chrono::milliseconds(10)) {
            if (!host.sendHeartbeatRequest()) break;
            waiting = true;
            sent = lastRequest = now;
        }
        if (!host.readFrame(frame, 10000)) {
            probe.error = "the replay stopped after " + std::to_string(received) + " records";
            return probe;
        }
        if (HostClient::isHeartbeatResponse(frame)) {
            probe.milliseconds.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
            waiting = false;
        } else if (frame.header.type() == 7) {
            ++received;
        }
    }
    probe.replaySeconds = std::chrono::duration<double>(Clock::now() - began).count();
    probe.ok = received == count && !probe.milliseconds.empty();
    if (!probe.ok)
        probe.error = std::to_string(received) + " records and " +
                      std::to_string(probe.milliseconds.size()) + " heartbeat answers";
    return probe;
}

ReplayProbe replayOnce(uint64_t limitMiB, uint64_t count) {
    AgentProcess process;
    const std::string progressFile = "producer-progress.txt";
    process.writeConf(ConfBuilder(kReplayPort)
                          .level("PRIO_WARNING")
                          .setting("Network.SendQueueLimit", std::to_string(limitMiB))
                          .plugin("Producer", TA_SEQUENCE_PLUGIN,
                                  {{"Type", "7"},
                                   {"Rate", "0"},
                                   {"Count", std::to_string(count)},
                                   {"PadTo", "100"},
                                   {"ProgressFile", progressFile}})
                          .xml());
    ReplayProbe probe;
    if (!process.start({}, kReplayPort)) {
        probe.error = "the agent did not start";
        return probe;
    }
    // The whole backlog is recorded before the host connects.
    if (!TargetAgent::Testing::waitUntil([&] {
            return TargetAgent::Testing::ProducerProgress::read(process.path(progressFile)).done;
        })) {
        probe.error = "the producer did not finish";
        return probe;
    }
    HostClient host;
    TargetAgent::Testing::Frame calibration;
    if (!host.connect(kReplayPort) || !host.readFrame(calibration)) {
        probe.error = "cannot connect to the agent";
        return probe;
    }
    probe = probeReplay(host, count);
    process.stop();
    return probe;
}

bool heartbeatDuringReplay(uint64_t count, int repeat) {
    std::printf(
        "heartbeat round trip while %llu records of 100 B are replayed, %d runs "
        "(min/median/max over the runs)\n",
        static_cast<unsigned long long>(count), repeat);
    bool ok = true;
    for (uint64_t limitMiB : {uint64_t(64), uint64_t(0)}) {
        std::vector<double> medians, worst, seconds;
        for (int i = 0; i < repeat; ++i) {
            ReplayProbe probe = replayOnce(limitMiB, count);
            if (!probe.ok) {
                std::printf("SendQueueLimit %3llu MiB: FAILED: %s\n",
                            static_cast<unsigned long long>(limitMiB), probe.error.c_str());
                ok = false;
                break;
            }
            std::sort(probe.milliseconds.begin(), probe.milliseconds.end());
            medians.push_back(probe.milliseconds[probe.milliseconds.size() / 2]);
            worst.push_back(probe.milliseconds.back());
            seconds.push_back(probe.replaySeconds);
        }
        if (medians.empty()) continue;
        std::printf(
            "SendQueueLimit %3llu MiB: heartbeat median %s ms, slowest %s ms; replay %s s\n",
            static_cast<unsigned long long>(limitMiB), spread(medians, "%.2f/%.2f/%.2f").c_str(),
            spread(worst, "%.1f/%.1f/%.1f").c_str(), spread(seconds, "%.2f/%.2f/%.2f").c_str());
    }
    std::printf("\n");
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    using Kind = BenchOptions::Kind;
    BenchOptions options(
        "The host path when the host is slow: the agent's memory against the send-queue limit,\n"
        "and the heartbeat round trip while a recorded backlog is replayed.",
        {
            {"--repeat", Kind::Number, "R", "repeats of every figure (3)"},
            {"--slow-count", Kind::Number, "N", "1 KiB messages the slow host reads (200000)"},
            {"--slow-mbps", Kind::Number, "M", "the slow host's read rate in MB/s (50)"},
            {"--replay-count", Kind::Number, "N", "records in the replayed backlog (1000000)"},
        });
    int exitStatus = 0;
    if (!options.accept(argc, argv, exitStatus)) return exitStatus;
    const int repeat = static_cast<int>(options.number("--repeat", 3));
    const uint64_t slowCount = options.number("--slow-count", 200000);
    const double slowMbps = static_cast<double>(options.number("--slow-mbps", 50));
    const uint64_t replayCount = options.number("--replay-count", 1000000);
    if (repeat < 1 || slowCount < 1 || slowMbps <= 0 || replayCount < 1) {
        std::fprintf(stderr, "%s: the repeats, counts and rate must be at least 1\n", argv[0]);
        return 2;
    }
    const bool slow = slowHost(slowCount, 1024, slowMbps, repeat);
    const bool replay = heartbeatDuringReplay(replayCount, repeat);
    std::printf("%s\n", slow && replay ? "all goals met" : "some goals missed");
    return slow && replay ? 0 : 1;
}
