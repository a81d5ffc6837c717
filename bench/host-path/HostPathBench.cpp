// The host path, side by side in one run:
//  - reference: a bare loopback writer that sends the frames one send() per frame;
//  - agent: the real target-agent binary with the producer plugin, sending the same frames;
// both read by the same host-side reader that checks every frame (count, order, size).
// Then the heartbeat round trip of the agent, 1000 requests one after the other.
// Then a slow host: it reads at a fixed rate far below the agent's, with the send-queue limit
// against none (Network.SendQueueLimit 0): the agent's peak resident memory, its memory once
// the host has caught up, and the rate the host got, min/median/max over the repeats.
// Then the heartbeat round trip while a backlog of --replay-count records (recorded while no
// host was connected) is replayed to a host that reads as fast as it can.
//
//   host_path_bench [--small-count N] [--large-count N] [--repeat R] [--slow-only]
//                   [--slow-count N] [--slow-mbps M] [--replay-count N] [--monitoring-port P]
//                   [--agent PATH] [--agent-only]
// --monitoring-port switches the agent's health and metrics server on and scrapes /metrics
// every 100 ms while the agent sends; --agent runs another build of the agent; --agent-only
// leaves the reference and the goals out and prints every run of the agent (for comparing
// builds and settings of the agent, run by run).
#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/NullStream.h>
#include <Poco/StreamCopier.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "AgentProcess.h"
#include "CFrameCodec.h"
#include "ConfBuilder.h"
#include "HostClient.h"
#include "ListeningSocket.h"
#include "ProcessStatus.h"
#include "ProducerProgress.h"
#include "TcpConnection.h"

using TargetAgent::Protocol::CFrameCodec;
using TargetAgent::Testing::AgentProcess;
using TargetAgent::Testing::ConfBuilder;
using TargetAgent::Testing::HostClient;
using TargetAgent::Testing::kEventTimeoutMs;
using TargetAgent::Testing::ListeningSocket;
using TargetAgent::Testing::TcpConnection;
using Clock = std::chrono::steady_clock;

namespace {

const int kDataType = 5;
const unsigned short kAgentPort = 21090;
const unsigned short kHeartbeatPort = 21091;
const unsigned short kSlowHostPort = 21092;
const unsigned short kReplayPort = 21093;

// How the agent runs: which binary, and with the metrics server scraped or not.
struct AgentSetup {
    std::string binary;                 // empty: the one of this build
    unsigned short monitoringPort = 0;  // 0: no health and metrics server
    bool agentOnly = false;             // no reference, no goals: every run printed
};

// Scrapes /metrics every 100 ms on a thread of its own while it lives, as a monitoring system
// would (more often than one usually does).
class Scraper {
public:
    explicit Scraper(unsigned short port) : mPort(port) {
        if (mPort != 0) mThread = std::thread([this] { run(); });
    }
    ~Scraper() {
        mStop = true;
        if (mThread.joinable()) mThread.join();
        if (mPort != 0) std::printf("  (%d scrapes answered)\n", mScrapes.load());
    }

private:
    void run() {
        while (!mStop) {
            try {
                Poco::Net::HTTPClientSession session("127.0.0.1", mPort);
                Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/metrics");
                session.sendRequest(request);
                Poco::Net::HTTPResponse response;
                Poco::NullOutputStream discard;
                Poco::StreamCopier::copyStream(session.receiveResponse(response), discard);
                if (response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK) ++mScrapes;
            } catch (const Poco::Exception&) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    const unsigned short mPort;
    std::atomic<bool> mStop{false};
    std::atomic<int> mScrapes{0};
    std::thread mThread;
};

struct RunResult {
    bool ok = false;
    std::string error;
    uint64_t frames = 0;
    uint64_t bytes = 0;  // frame bytes on the wire, headers included
    double seconds = 0;
    double messagesPerSecond() const { return seconds > 0 ? (frames - 1) / seconds : 0; }
    double megabytesPerSecond() const { return seconds > 0 ? bytes / seconds / 1e6 : 0; }
};

// The host side: reads frames in large chunks and checks that the data frames arrive
// complete, in sequence and of the announced size. Timing runs from the first data frame
// to the last, for both paths alike. With `bytesPerSecond`, the host reads no faster than that.
RunResult readDataFrames(int fd, uint64_t count, size_t payloadSize, double bytesPerSecond = 0) {
    RunResult result;
    std::vector<char> buffer(4 << 20);
    size_t start = 0, end = 0;
    Clock::time_point first, last;
    const Clock::time_point began = Clock::now();
    uint64_t received = 0;
    uint64_t expected = 0;
    while (expected < count) {
        if (end == buffer.size()) {
            std::memmove(buffer.data(), buffer.data() + start, end - start);
            end -= start;
            start = 0;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) {
            result.error = "no data for 10 s after " + std::to_string(expected) + " frames";
            return result;
        }
        const size_t room = buffer.size() - end;
        const ssize_t n = ::recv(fd, buffer.data() + end,
                                 bytesPerSecond > 0 ? std::min<size_t>(room, 64 << 10) : room, 0);
        if (n <= 0) {
            result.error = "connection closed after " + std::to_string(expected) + " frames";
            return result;
        }
        end += static_cast<size_t>(n);
        received += static_cast<uint64_t>(n);
        if (bytesPerSecond > 0)
            std::this_thread::sleep_until(
                began + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(received / bytesPerSecond)));
        while (end - start >= 1) {
            const unsigned char* at = reinterpret_cast<unsigned char*>(buffer.data()) + start;
            const size_t headerSize = at[0];
            if (end - start < 1 + headerSize) break;
            TargetAgent::Protocol::Frame::Header header;
            if (!CFrameCodec::parseHeader(at + 1, static_cast<int>(headerSize), header)) {
                result.error = "bad header after " + std::to_string(expected) + " frames";
                return result;
            }
            const size_t length = static_cast<size_t>(CFrameCodec::payloadLength(header));
            if (end - start < 1 + headerSize + length) break;
            if (header.type() == kDataType) {
                uint64_t sequence = 0;
                for (int byte = 0; byte < 8; ++byte)
                    sequence |= static_cast<uint64_t>(at[1 + headerSize + byte]) << (8 * byte);
                if (sequence != expected || length != payloadSize) {
                    result.error = "frame " + std::to_string(expected) + " arrived as " +
                                   std::to_string(sequence) + " with " + std::to_string(length) +
                                   " bytes";
                    return result;
                }
                if (expected == 0) first = Clock::now();
                ++expected;
                result.bytes += 1 + headerSize + length;
                if (expected == count) break;
            }
            start += 1 + headerSize + length;
        }
        if (start == end) start = end = 0;
    }
    last = Clock::now();
    result.ok = true;
    result.frames = expected;
    result.seconds = std::chrono::duration<double>(last - first).count();
    return result;
}

std::string frameHeader(size_t payloadSize) {
    TargetAgent::Protocol::Frame::Header header;
    header.set_length(static_cast<int32_t>(payloadSize));
    header.set_type(static_cast<TargetAgent::Protocol::CommonDefinitions::MessageType>(kDataType));
    header.set_timestamp(12345678);  // as many varint bytes as an up-time stamp
    header.set_versiontoken(4477);
    unsigned char bytes[CFrameCodec::kHeaderBufferSize];
    const int size = CFrameCodec::encodeHeader(header, bytes, sizeof bytes);
    return std::string(reinterpret_cast<char*>(bytes), static_cast<size_t>(size));
}

// The reference: a bare loopback writer, one send() per frame, TCP_NODELAY on.
RunResult runReference(uint64_t count, size_t payloadSize) {
    ListeningSocket listener(0);
    const unsigned short port = listener.port();
    std::thread writer([port, count, payloadSize] {
        TcpConnection connection = TcpConnection::connect("127.0.0.1", port, kEventTimeoutMs);
        std::string frame = frameHeader(payloadSize) + std::string(payloadSize, '\x5A');
        const size_t payloadAt = frame.size() - payloadSize;
        for (uint64_t sequence = 0; sequence < count; ++sequence) {
            for (int byte = 0; byte < 8; ++byte)
                frame[payloadAt + byte] = static_cast<char>(sequence >> (8 * byte));
            if (!connection.sendAll(frame)) return;
        }
    });
    TcpConnection reader = listener.accept();
    RunResult result = readDataFrames(reader.fd(), count, payloadSize);
    writer.join();
    return result;
}

RunResult runAgentOnce(uint64_t count, size_t payloadSize) {
    HostClient host;
    RunResult result;
    if (!host.connect(kAgentPort)) {
        result.error = "cannot connect to the agent";
        return result;
    }
    return readDataFrames(host.fd(), count, payloadSize);
}

RunResult median(std::vector<RunResult> runs) {
    for (const RunResult& run : runs)
        if (!run.ok) return run;
    std::sort(runs.begin(), runs.end(), [](const RunResult& a, const RunResult& b) {
        return a.messagesPerSecond() < b.messagesPerSecond();
    });
    return runs[runs.size() / 2];
}

void printRun(const char* path, size_t payloadSize, const RunResult& run) {
    if (!run.ok) {
        std::printf("%-9s %5zu B  FAILED: %s\n", path, payloadSize, run.error.c_str());
        return;
    }
    std::printf("%-9s %5zu B  %12.0f msg/s  %9.1f MB/s  (%llu frames checked)\n", path, payloadSize,
                run.messagesPerSecond(), run.megabytesPerSecond(),
                static_cast<unsigned long long>(run.frames));
}

bool compare(uint64_t count, size_t payloadSize, int repeat, double goal, const AgentSetup& setup) {
    std::vector<RunResult> reference, agent;
    for (int i = 0; i < repeat && !setup.agentOnly; ++i)
        reference.push_back(runReference(count, payloadSize));

    AgentProcess process;
    if (!setup.binary.empty()) process.setBinary(setup.binary);
    ConfBuilder conf(kAgentPort);
    conf.level("PRIO_WARNING")
        .plugin("Producer", TA_PRODUCER_PLUGIN,
                {{"Count", std::to_string(count)},
                 {"PayloadSize", std::to_string(payloadSize)},
                 {"MessageType", std::to_string(kDataType)}});
    if (setup.monitoringPort != 0)
        conf.setting("Monitoring.HttpPort", std::to_string(setup.monitoringPort));
    process.writeConf(conf.xml());
    if (!process.start({}, kAgentPort)) {
        std::printf("the agent did not start: %s\n", process.stdoutText().c_str());
        return false;
    }
    {
        const Scraper scraper(setup.monitoringPort);
        for (int i = 0; i < repeat; ++i) agent.push_back(runAgentOnce(count, payloadSize));
    }
    process.stop();
    if (setup.agentOnly) {
        for (const RunResult& run : agent) printRun("agent run", payloadSize, run);
        return true;
    }

    const RunResult referenceRun = median(reference), agentRun = median(agent);
    printRun("reference", payloadSize, referenceRun);
    printRun("agent", payloadSize, agentRun);
    if (!referenceRun.ok || !agentRun.ok) return false;
    const double ratio = agentRun.messagesPerSecond() / referenceRun.messagesPerSecond();
    std::printf("ratio agent/reference %5zu B: %.2f (goal >= %.1f)\n\n", payloadSize, ratio, goal);
    return ratio >= goal;
}

bool heartbeatRoundTrip(int requests, const AgentSetup& setup) {
    AgentProcess process;
    if (!setup.binary.empty()) process.setBinary(setup.binary);
    process.writeConf(ConfBuilder(kHeartbeatPort).level("PRIO_WARNING").xml());
    if (!process.start({}, kHeartbeatPort)) return false;
    HostClient host;
    TargetAgent::Testing::Frame frame;
    if (!host.connect(kHeartbeatPort) || !host.readFrame(frame)) return false;
    std::vector<double> milliseconds;
    for (int i = 0; i < requests; ++i) {
        const Clock::time_point sent = Clock::now();
        if (!host.sendHeartbeatRequest() || !host.readFrame(frame) ||
            !HostClient::isHeartbeatResponse(frame))
            return false;
        milliseconds.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    }
    process.stop();
    std::sort(milliseconds.begin(), milliseconds.end());
    const double medianMs = milliseconds[milliseconds.size() / 2];
    const double p99Ms = milliseconds[milliseconds.size() * 99 / 100];
    std::printf(
        "heartbeat round trip over %d requests: median %.3f ms, p99 %.3f ms "
        "(goals < 0.1 ms, < 1 ms)\n",
        requests, medianMs, p99Ms);
    return medianMs < 0.1 && p99Ms < 1.0;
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
    run.delivered = readDataFrames(host.fd(), count, payloadSize, mbps * 1e6);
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

uint64_t argument(int argc, char** argv, const char* name, uint64_t fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::strtoull(argv[i + 1], nullptr, 10);
    return fallback;
}

std::string textArgument(int argc, char** argv, const char* name) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t smallCount = argument(argc, argv, "--small-count", 1000000);
    const uint64_t largeCount = argument(argc, argv, "--large-count", 200000);
    const int repeat = static_cast<int>(argument(argc, argv, "--repeat", 3));
    const uint64_t slowCount = argument(argc, argv, "--slow-count", 200000);
    const double slowMbps = static_cast<double>(argument(argc, argv, "--slow-mbps", 50));
    const uint64_t replayCount = argument(argc, argv, "--replay-count", 1000000);
    bool slowOnly = false;
    for (int i = 1; i < argc; ++i) slowOnly = slowOnly || std::strcmp(argv[i], "--slow-only") == 0;
    if (slowOnly) {
        const bool slow = slowHost(slowCount, 1024, slowMbps, repeat);
        return heartbeatDuringReplay(replayCount, repeat) && slow ? 0 : 1;
    }
    AgentSetup setup;
    setup.binary = textArgument(argc, argv, "--agent");
    setup.monitoringPort =
        static_cast<unsigned short>(argument(argc, argv, "--monitoring-port", 0));
    for (int i = 1; i < argc; ++i)
        setup.agentOnly = setup.agentOnly || !std::strcmp(argv[i], "--agent-only");
    std::printf("host path, loopback, median of %d runs; MB/s counts whole frames%s\n\n", repeat,
                setup.monitoringPort != 0 ? "; metrics server on, scraped every 100 ms" : "");
    bool goals = compare(smallCount, 64, repeat, 3.0, setup);
    goals = compare(largeCount, 1024, repeat, 1.5, setup) && goals;
    goals = heartbeatRoundTrip(1000, setup) && goals;
    if (!setup.agentOnly) {
        goals = slowHost(slowCount, 1024, slowMbps, repeat) && goals;
        goals = heartbeatDuringReplay(replayCount, repeat) && goals;
    }
    std::printf("%s\n", goals ? "all goals met" : "some goals missed");
    return goals ? 0 : 1;
}
