// The host path, side by side in one run:
//  - reference: a bare loopback writer that sends the frames one send() per frame;
//  - agent: the real target-agent binary with the producer plugin, sending the same frames;
// both read by the same host-side reader that checks every frame (count, order, size).
// Then the heartbeat round trip of the agent, 1000 requests one after the other.
//
//   host_path_bench [--small-count N] [--large-count N] [--repeat R] [--monitoring-port P]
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
// to the last, for both paths alike.
RunResult readDataFrames(int fd, uint64_t count, size_t payloadSize) {
    RunResult result;
    std::vector<char> buffer(4 << 20);
    size_t start = 0, end = 0;
    Clock::time_point first, last;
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
        const ssize_t n = ::recv(fd, buffer.data() + end, buffer.size() - end, 0);
        if (n <= 0) {
            result.error = "connection closed after " + std::to_string(expected) + " frames";
            return result;
        }
        end += static_cast<size_t>(n);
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
    std::printf("%s\n", goals ? "all goals met" : "some goals missed");
    return goals ? 0 : 1;
}
