// The host path, side by side in one run:
//  - reference: a bare loopback writer that sends the frames one send() per frame;
//  - agent: the real target-agent binary with the producer plugin, sending the same frames;
// both read by the same host-side reader (1 MiB reads) that checks every frame (count, order,
// size). Every figure is given as min / median / max over the runs, with the agent's CPU time
// per message (all its threads, from /proc/<pid>/stat). Then one producer against four, the
// heartbeat round trip when idle and while a producer streams at full rate.
//
//   host_path_bench [--cpus LIST] [--runs N] [--small-count N] [--large-count N]
//                   [--only-producers N [--payload BYTES]]   (only that figure, for profiling)
//                   [--agent PATH]   (another build of the agent, to compare with)
//                   [--monitoring-port P]   (the agent's metrics server on, scraped every 100 ms)
//                   [--send-queue-limit MiB]   (the agent's Network.SendQueueLimit)
//                   [--unsent-limit KiB]   (the agent's Network.SocketUnsentLimit)
//                   [--host-mbps M]   (the host reads no faster than M MB/s)
//                   [--only-heartbeats streaming]   (only the heartbeats while streaming)
//                   [--host-cpus LIST]   (the host side on cores of its own)
//                   [--per-run]   (every run's figures, not only min / median / max)
//
// --cpus pins the benchmark, and with it the agent it starts and the reader, to those cores
// (as taskset would: "12-15", "14,15"). --host-cpus LIST moves the host side (the reader and
// the heartbeat pinger, and the reference's writer) to other cores, as when the host tool
// runs on another machine than the agent.
//
// Before every agent run the benchmark times how long a cache line takes between the agent's
// cores and back (the median over all pairs): on a virtual machine the host moves the virtual
// cores between physical ones, and whether they share a cache moves the agent's rate more than
// anything in the agent does.
#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/NullStream.h>
#include <Poco/StreamCopier.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AgentProcess.h"
#include "CFrameCodec.h"
#include "CTlsContext.h"
#include "ConfBuilder.h"
#include "CoreHandoverProbe.h"
#include "CpuList.h"
#include "HostClient.h"
#include "HostRunResult.h"
#include "ListeningSocket.h"
#include "ReadPace.h"
#include "ScratchDir.h"
#include "TcpConnection.h"

using TargetAgent::Protocol::CFrameCodec;
using TargetAgent::Testing::AgentProcess;
using TargetAgent::Testing::ConfBuilder;
using TargetAgent::Testing::HostClient;
using TargetAgent::Testing::kEventTimeoutMs;
using TargetAgent::Testing::ListeningSocket;
using TargetAgent::Testing::ReadPace;
using TargetAgent::Testing::TcpConnection;
using Clock = std::chrono::steady_clock;

namespace {

const int kFirstDataType = 5;
const int kControlType = 3;
const unsigned short kAgentPort = 21090;
const unsigned short kHeartbeatPort = 21091;
const size_t kReadChunk = 1 << 20;

// --agent: another build of the agent to measure (an older one, to compare with), else the
// build tree's.
std::string gAgentBinary;

void useChosenBinary(AgentProcess& process) {
    if (!gAgentBinary.empty()) process.setBinary(gAgentBinary);
}

// --monitoring-port: the agent's health and metrics server on that port (0: off), scraped
// while the benchmark runs, to show what the counters and the server cost.
unsigned short gMonitoringPort = 0;

// --send-queue-limit: the agent's Network.SendQueueLimit in MiB (empty: its default). A
// producer faster than the reader fills the queue up to it; from there on its messages take
// the way through the backlog on disk.
std::string gSendQueueLimit;
// --unsent-limit: the agent's Network.SocketUnsentLimit in KiB (empty: its default).
std::string gUnsentLimit;

// --cpus and --host-cpus: where the agent runs, and where the host side (reader, pinger) runs
// while it reads; by default the host side shares the agent's cores.
std::string gAgentCpus;
// With --tls: the certificates (mutual TLS) and the host's context; empty and null: plain TCP.
std::string gTlsDir;
std::shared_ptr<TargetAgent::Tls::CTlsContext> gTlsClient;
// The certificates and context of --tls, made once.
std::string gTlsPki;
std::shared_ptr<TargetAgent::Tls::CTlsContext> gTlsContext;

void addTls(ConfBuilder& conf) {
    if (gTlsDir.empty()) return;
    conf.setting("Tls.CertificateFile", gTlsDir + "/agent.pem")
        .setting("Tls.PrivateKeyFile", gTlsDir + "/agent.key")
        .setting("Tls.ClientCaFile", gTlsDir + "/ca.pem");
}

// Connects as the host, over TLS with --tls.
bool connectHost(HostClient& host, unsigned short port) {
    if (!host.connect(port)) return false;
    return !gTlsClient || host.startTls(gTlsClient);
}
std::string gHostCpus;
bool pinTo(const std::string& list);

// --per-run: each run's figures as well as the spread.
bool gPerRun = false;

// --host-mbps: the host reads no faster than this many MB/s (0: as fast as it can), as a host
// behind a slower link would.
double gHostBytesPerSecond = 0;

// The median handover round trip between the agent's cores, right now.
double agentCoresHandoverNs() {
    std::vector<int> cores;
    if (!parseCpuList(gAgentCpus, cores)) return -1;
    return CoreHandoverProbe(cores).medianRoundTripNs();
}

// The calling thread (and the threads it starts) on the host's cores while it lives; back on
// the agent's afterwards, so that the next agent starts there.
class HostSideCores {
public:
    HostSideCores() {
        if (!gHostCpus.empty()) pinTo(gHostCpus);
    }
    ~HostSideCores() {
        if (!gHostCpus.empty()) pinTo(gAgentCpus);
    }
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
        if (mPort != 0) std::printf("(%d scrapes answered)\n", mScrapes.load());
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
                // between two agents nobody listens
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    const unsigned short mPort;
    std::atomic<bool> mStop{false};
    std::atomic<int> mScrapes{0};
    std::thread mThread;
};

// Heartbeat answers seen by the reader, for the pinger that waits for them. The round trip
// is timed where a host tool sees the answer: by the reader, when it comes to that frame.
class HeartbeatWatch {
public:
    // The pinger, right before it sends a request.
    void sending() {
        change([this] { mSent = Clock::now(); });
    }
    void answered() {
        const Clock::time_point seen = Clock::now();
        change([&] {
            ++mAnswers;
            mMilliseconds.push_back(
                std::chrono::duration<double, std::milli>(seen - mSent).count());
        });
    }
    void streamEnded() {
        change([this] { mEnded = true; });
    }
    bool ended() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEnded;
    }
    uint64_t answers() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mAnswers;
    }
    std::vector<double> roundTripsMs() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mMilliseconds;
    }
    // False when the stream ended first.
    bool waitForAnswerAfter(uint64_t seen) {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait(lock, [&] { return mAnswers > seen || mEnded; });
        return mAnswers > seen;
    }

private:
    template <typename Change>
    void change(Change what) {
        std::lock_guard<std::mutex> lock(mMutex);
        what();
        mChanged.notify_all();
    }
    std::mutex mMutex;
    std::condition_variable mChanged;
    uint64_t mAnswers = 0;
    bool mEnded = false;
    Clock::time_point mSent;
    std::vector<double> mMilliseconds;
};

struct FrameFields {
    int64_t length = -1;
    int64_t type = -1;
};

// The header fields the reader needs, decoded by hand as a lean host tool would: every field
// of the agent's headers is a varint.
bool decodeHeader(const unsigned char* at, size_t size, FrameFields& fields) {
    const unsigned char* end = at + size;
    auto varint = [&](uint64_t& value) {
        value = 0;
        for (int shift = 0; at < end && shift < 64; shift += 7) {
            const unsigned char byte = *at++;
            value |= static_cast<uint64_t>(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) return true;
        }
        return false;
    };
    fields = FrameFields();
    while (at < end) {
        uint64_t tag = 0, value = 0;
        if (!varint(tag) || (tag & 7) != 0 || !varint(value)) return false;
        if (tag >> 3 == 1) fields.length = static_cast<int32_t>(value);
        if (tag >> 3 == 2) fields.type = static_cast<int32_t>(value);
    }
    return fields.length >= 0 && fields.type >= 0;
}

// The host side: reads frames in 1 MiB chunks and checks that the data frames of every
// producer (one message type each) arrive complete, in sequence and of the announced size.
// Timing runs from the first data frame to the last, for both paths alike.
RunResult readDataFrames(TcpConnection& connection, uint64_t countPerProducer, int producers,
                         size_t payloadSize, HeartbeatWatch* heartbeats = nullptr) {
    RunResult result;
    std::vector<char> buffer(4 * kReadChunk);
    size_t start = 0, end = 0;
    Clock::time_point first, last;
    std::vector<uint64_t> expected(static_cast<size_t>(producers), 0);
    const uint64_t total = countPerProducer * static_cast<uint64_t>(producers);
    uint64_t received = 0;
    ReadPace pace(gHostBytesPerSecond);
    while (received < total) {
        if (buffer.size() - end < kReadChunk) {
            std::memmove(buffer.data(), buffer.data() + start, end - start);
            end -= start;
            start = 0;
        }
        const long n = connection.receive(buffer.data() + end, pace.readSize(kReadChunk), 10000);
        if (n == 0) {
            result.error = "no data for 10 s after " + std::to_string(received) + " frames";
            return result;
        }
        if (n < 0) {
            result.error = "connection closed after " + std::to_string(received) + " frames";
            return result;
        }
        end += static_cast<size_t>(n);
        pace.read(static_cast<size_t>(n));
        while (end - start >= 1) {
            const unsigned char* at = reinterpret_cast<unsigned char*>(buffer.data()) + start;
            const size_t headerSize = at[0];
            if (end - start < 1 + headerSize) break;
            FrameFields header;
            if (!decodeHeader(at + 1, headerSize, header)) {
                result.error = "bad header after " + std::to_string(received) + " frames";
                return result;
            }
            const size_t length = static_cast<size_t>(header.length);
            if (end - start < 1 + headerSize + length) break;
            const unsigned char* payload = at + 1 + headerSize;
            const int producer = header.type - kFirstDataType;
            if (producer >= 0 && producer < producers) {
                uint64_t sequence = 0;
                for (int byte = 0; byte < 8; ++byte)
                    sequence |= static_cast<uint64_t>(payload[byte]) << (8 * byte);
                uint64_t& next = expected[static_cast<size_t>(producer)];
                if (sequence != next || length != payloadSize) {
                    result.error = "frame " + std::to_string(next) + " of type " +
                                   std::to_string(header.type) + " arrived as " +
                                   std::to_string(sequence) + " with " + std::to_string(length) +
                                   " bytes";
                    return result;
                }
                if (received == 0) first = Clock::now();
                ++next;
                ++received;
                result.bytes += 1 + headerSize + length;
            } else if (heartbeats != nullptr && header.type == kControlType && length == 2 &&
                       payload[0] == 0x08 && payload[1] == 0x0B) {
                heartbeats->answered();
            }
            start += 1 + headerSize + length;
            if (received == total) break;
        }
        if (start == end) start = end = 0;
    }
    last = Clock::now();
    result.ok = true;
    result.frames = received;
    result.seconds = std::chrono::duration<double>(last - first).count();
    return result;
}

// utime + stime of the whole process (every thread), in seconds.
double processCpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t afterName = text.rfind(')');
    if (afterName == std::string::npos) return 0;
    std::istringstream fields(text.substr(afterName + 2));
    std::string field;
    // Fields 3..13 come before utime (14) and stime (15).
    for (int index = 3; index <= 13; ++index) fields >> field;
    unsigned long long user = 0, system = 0;
    fields >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::string frameHeader(size_t payloadSize) {
    unsigned char bytes[CFrameCodec::kHeaderBufferSize];
    // As many varint bytes in the timestamp as an up-time stamp.
    const int size = CFrameCodec::encodeHeader(static_cast<int32_t>(payloadSize), kFirstDataType,
                                               12345678, 4477, bytes, sizeof bytes);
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
    const HostSideCores hostSide;  // the writer stays where it started, with the agent's cores
    TcpConnection reader = listener.accept();
    RunResult result = readDataFrames(reader, count, 1, payloadSize);
    writer.join();
    return result;
}

// An agent with `producers` instances of the producer plugin, each sending `countPerProducer`
// messages of its own type on every host connection.
class ProducingAgent {
public:
    ProducingAgent(uint64_t countPerProducer, int producers, size_t payloadSize)
        : mCount(countPerProducer), mProducers(producers), mPayloadSize(payloadSize) {
        ConfBuilder conf(kAgentPort);
        conf.level("PRIO_WARNING");
        for (int producer = 0; producer < producers; ++producer)
            conf.plugin("Producer" + std::to_string(producer), TA_PRODUCER_PLUGIN,
                        {{"Count", std::to_string(countPerProducer)},
                         {"PayloadSize", std::to_string(payloadSize)},
                         {"MessageType", std::to_string(kFirstDataType + producer)}});
        if (gMonitoringPort != 0)
            conf.setting("Monitoring.HttpPort", std::to_string(gMonitoringPort));
        if (!gSendQueueLimit.empty()) conf.setting("Network.SendQueueLimit", gSendQueueLimit);
        if (!gUnsentLimit.empty()) conf.setting("Network.SocketUnsentLimit", gUnsentLimit);
        addTls(conf);
        mProcess.writeConf(conf.xml());
        useChosenBinary(mProcess);
        mStarted = mProcess.start({}, kAgentPort);
        if (!mStarted) std::printf("the agent did not start: %s\n", mProcess.stdoutText().c_str());
    }
    ~ProducingAgent() { mProcess.stop(); }

    bool started() const { return mStarted; }

    // One host connection: everything the producers send, checked.
    RunResult run(HeartbeatWatch* heartbeats = nullptr,
                  const std::function<void(HostClient&)>& whileReading = nullptr) {
        const HostSideCores hostSide;
        HostClient host;
        RunResult result;
        const double cpuBefore = processCpuSeconds(mProcess.pid());
        if (!connectHost(host, kAgentPort)) {
            result.error = "cannot connect to the agent";
            return result;
        }
        std::thread side;
        if (whileReading) side = std::thread([&] { whileReading(host); });
        result = readDataFrames(host.connection(), mCount, mProducers, mPayloadSize, heartbeats);
        if (heartbeats != nullptr) heartbeats->streamEnded();
        result.cpuSeconds = processCpuSeconds(mProcess.pid()) - cpuBefore;
        if (side.joinable()) side.join();
        return result;
    }

private:
    AgentProcess mProcess;
    uint64_t mCount;
    int mProducers;
    size_t mPayloadSize;
    bool mStarted = false;
};

struct Spread {
    double min = 0, median = 0, max = 0;
};

Spread spreadOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    if (values.empty()) return Spread();
    return {values.front(), values[values.size() / 2], values.back()};
}

struct Series {
    std::vector<RunResult> runs;
    bool ok() const {
        for (const RunResult& run : runs)
            if (!run.ok) return false;
        return !runs.empty();
    }
    Spread rate() const { return spreadOf(pick(&RunResult::messagesPerSecond)); }
    Spread megabytes() const { return spreadOf(pick(&RunResult::megabytesPerSecond)); }
    Spread cpu() const { return spreadOf(pick(&RunResult::cpuMicrosecondsPerMessage)); }
    Spread handover() const { return spreadOf(pick(&RunResult::handoverRoundTripNs)); }

private:
    std::vector<double> pick(double (RunResult::*figure)() const) const {
        std::vector<double> values;
        for (const RunResult& run : runs) values.push_back((run.*figure)());
        return values;
    }
};

void printRuns(const Series& series) {
    for (size_t index = 0; index < series.runs.size(); ++index) {
        const RunResult& run = series.runs[index];
        std::printf("    run %2zu  msg/s %9.0f   MB/s %7.1f", index + 1, run.messagesPerSecond(),
                    run.megabytesPerSecond());
        if (run.cpuSeconds >= 0) std::printf("   CPU us/msg %.2f", run.cpuMicrosecondsPerMessage());
        if (run.handoverNs >= 0) std::printf("   handover ns %.0f", run.handoverNs);
        std::printf("\n");
    }
}

bool printSeries(const char* label, size_t payloadSize, const Series& series) {
    for (const RunResult& run : series.runs)
        if (!run.ok) {
            std::printf("%-22s %5zu B  FAILED: %s\n", label, payloadSize, run.error.c_str());
            return false;
        }
    const Spread rate = series.rate(), megabytes = series.megabytes();
    std::printf("%-22s %5zu B  msg/s %9.0f %9.0f %9.0f   MB/s %7.1f %7.1f %7.1f", label,
                payloadSize, rate.min, rate.median, rate.max, megabytes.min, megabytes.median,
                megabytes.max);
    if (series.runs.front().cpuSeconds >= 0) {
        const Spread cpu = series.cpu();
        std::printf("   CPU us/msg %.2f %.2f %.2f   max/min %.2f", cpu.min, cpu.median, cpu.max,
                    rate.max / rate.min);
    }
    if (series.runs.front().handoverNs >= 0) {
        const Spread handover = series.handover();
        std::printf("   handover ns %.0f %.0f %.0f", handover.min, handover.median, handover.max);
    }
    std::printf("\n");
    if (gPerRun) printRuns(series);
    return true;
}

Series agentSeries(uint64_t count, int producers, size_t payloadSize, int runs) {
    Series series;
    ProducingAgent agent(count / static_cast<uint64_t>(producers), producers, payloadSize);
    if (!agent.started()) {
        RunResult failed;
        failed.error = "agent did not start";
        series.runs.push_back(failed);
        return series;
    }
    for (int i = 0; i < runs; ++i) {
        // While the agent waits for its host, its cores are free for the probe.
        const double handoverNs = agentCoresHandoverNs();
        series.runs.push_back(agent.run());
        series.runs.back().handoverNs = handoverNs;
    }
    return series;
}

Series referenceSeries(uint64_t count, size_t payloadSize, int runs) {
    Series series;
    for (int i = 0; i < runs; ++i) series.runs.push_back(runReference(count, payloadSize));
    return series;
}

struct Latencies {
    bool ok = false;
    double medianMs = 0, p99Ms = 0;
    size_t samples = 0;
};

Latencies latenciesOf(std::vector<double> milliseconds) {
    Latencies latencies;
    if (milliseconds.empty()) return latencies;
    std::sort(milliseconds.begin(), milliseconds.end());
    latencies.ok = true;
    latencies.samples = milliseconds.size();
    latencies.medianMs = milliseconds[milliseconds.size() / 2];
    latencies.p99Ms = milliseconds[milliseconds.size() * 99 / 100];
    return latencies;
}

// An agent without plugins on the heartbeat port (over TLS with --tls); false when it does not
// start.
bool startIdleAgent(AgentProcess& process) {
    ConfBuilder conf(kHeartbeatPort);
    conf.level("PRIO_WARNING");
    addTls(conf);
    process.writeConf(conf.xml());
    useChosenBinary(process);
    return process.start({}, kHeartbeatPort);
}

Latencies idleHeartbeats(int requests) {
    AgentProcess process;
    if (!startIdleAgent(process)) return Latencies();
    const HostSideCores hostSide;
    HostClient host;
    TargetAgent::Testing::Frame frame;
    if (!connectHost(host, kHeartbeatPort) || !host.readFrame(frame)) return Latencies();
    std::vector<double> milliseconds;
    for (int i = 0; i < requests; ++i) {
        const Clock::time_point sent = Clock::now();
        if (!host.sendHeartbeatRequest() || !host.readFrame(frame) ||
            !HostClient::isHeartbeatResponse(frame))
            return Latencies();
        milliseconds.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    }
    process.stop();
    return latenciesOf(milliseconds);
}

// Heartbeat requests one after the other, a millisecond apart, while one producer streams:
// the reader of the stream notices the answers.
Latencies streamingHeartbeats(uint64_t count, size_t payloadSize, RunResult& stream) {
    ProducingAgent agent(count, 1, payloadSize);
    if (!agent.started()) return Latencies();
    HeartbeatWatch watch;
    auto pinger = [&](HostClient& host) {
        // Starts once the stream runs.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        while (!watch.ended()) {
            const uint64_t before = watch.answers();
            watch.sending();
            if (!host.sendHeartbeatRequest() || !watch.waitForAnswerAfter(before)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    stream = agent.run(&watch, [&](HostClient& host) { pinger(host); });
    return stream.ok ? latenciesOf(watch.roundTripsMs()) : Latencies();
}

// One stream of 64 B messages (five times `smallCount`, for enough requests) with heartbeats,
// printed.
Latencies streamingHeartbeatRound(uint64_t smallCount) {
    RunResult stream;
    const Latencies busy = streamingHeartbeats(smallCount * 5, 64, stream);
    std::printf(
        "heartbeat round trip while 64 B stream at %.0f msg/s: median %.3f ms, "
        "p99 %.3f ms (%zu requests)\n",
        stream.messagesPerSecond(), busy.medianMs, busy.p99Ms, busy.samples);
    return busy;
}

// Connection set-up: from connect() to the calibration message, `count` times, in ms.
Spread connectionSetup(int count) {
    AgentProcess process;
    if (!startIdleAgent(process)) return Spread();
    const HostSideCores hostSide;
    std::vector<double> milliseconds;
    for (int i = 0; i < count; ++i) {
        HostClient host;
        TargetAgent::Testing::Frame calibration;
        const Clock::time_point start = Clock::now();
        if (!connectHost(host, kHeartbeatPort) || !host.readFrame(calibration)) return Spread();
        milliseconds.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        host.close();
        // The next host is served once the agent has seen this one go.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    process.stop();
    return spreadOf(milliseconds);
}

bool check(bool met, const char* goal);

// With --tls: the agent's figures over mutual TLS beside plain TCP, one after the other.
int compareTls(uint64_t smallCount, uint64_t largeCount, int runs) {
    struct Figures {
        Series small, large;
        Latencies idle, busy;
        Spread setup;
    } figures[2];
    for (int tls = 0; tls < 2; ++tls) {
        gTlsDir = tls ? gTlsPki : "";
        gTlsClient = tls ? gTlsContext : nullptr;
        Figures& f = figures[tls];
        f.small = agentSeries(smallCount, 1, 64, runs);
        f.large = agentSeries(largeCount, 1, 1024, runs);
        f.idle = idleHeartbeats(1000);
        RunResult stream;
        f.busy = streamingHeartbeats(smallCount * 5, 64, stream);
        f.setup = connectionSetup(100);
    }
    bool ok = true;
    for (int tls = 0; tls < 2; ++tls) {
        const Figures& f = figures[tls];
        const char* path = tls ? "agent over TLS" : "agent, plain";
        ok = printSeries(path, 64, f.small) && ok;
        ok = printSeries(path, 1024, f.large) && ok;
        std::printf(
            "%s: heartbeat idle median %.3f ms p99 %.3f ms; while streaming 64 B median "
            "%.3f ms p99 %.3f ms; connect to calibration min %.3f median %.3f max %.3f "
            "ms\n",
            path, f.idle.medianMs, f.idle.p99Ms, f.busy.medianMs, f.busy.p99Ms, f.setup.min,
            f.setup.median, f.setup.max);
        ok = ok && f.idle.ok && f.busy.ok && f.setup.max > 0;
    }
    if (!ok) {
        std::printf("some runs failed\n");
        return 1;
    }
    std::printf("goals:\n");
    bool goals = check(figures[1].small.rate().median >= 0.5 * figures[0].small.rate().median,
                       "64 B, 1 producer over TLS: at least half the plain rate (medians)");
    goals =
        check(figures[1].large.megabytes().min >= 500, "1 KiB over TLS: >= 500 MB/s, every run") &&
        goals;
    std::printf("%s\n", goals ? "all goals met" : "some goals missed");
    return goals ? 0 : 1;
}

std::string argument(int argc, char** argv, const char* name, const std::string& fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
    return fallback;
}

uint64_t number(int argc, char** argv, const char* name, uint64_t fallback) {
    const std::string text = argument(argc, argv, name, "");
    return text.empty() ? fallback : std::strtoull(text.c_str(), nullptr, 10);
}

// "12-15" or "14,15" or "0-3,8": false when the list does not parse or cannot be applied.
bool pinTo(const std::string& list) {
    std::vector<int> cores;
    if (!parseCpuList(list, cores)) return false;
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    for (int core : cores) CPU_SET(core, &cpus);
    return ::sched_setaffinity(0, sizeof cpus, &cpus) == 0;
}

// The cores this thread may run on, as a list pinTo() takes.
std::string allowedCpus() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0) return "";
    std::string list;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &cpus)) list += (list.empty() ? "" : ",") + std::to_string(cpu);
    return list;
}

bool check(bool met, const char* goal) {
    std::printf("  %-70s %s\n", goal, met ? "met" : "MISSED");
    return met;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string cpus = argument(argc, argv, "--cpus", "");
    if (!cpus.empty() && !pinTo(cpus)) {
        std::fprintf(stderr, "cannot pin to cores %s\n", cpus.c_str());
        return 2;
    }
    gAgentCpus = cpus.empty() ? allowedCpus() : cpus;
    gHostCpus = argument(argc, argv, "--host-cpus", "");
    if (!gHostCpus.empty() && (!pinTo(gHostCpus) || !pinTo(gAgentCpus))) {
        std::fprintf(stderr, "cannot pin to cores %s\n", gHostCpus.c_str());
        return 2;
    }
    gAgentBinary = argument(argc, argv, "--agent", "");
    gHostBytesPerSecond = 1e6 * static_cast<double>(number(argc, argv, "--host-mbps", 0));
    gPerRun = std::find(argv + 1, argv + argc, std::string("--per-run")) != argv + argc;
    gMonitoringPort = static_cast<unsigned short>(number(argc, argv, "--monitoring-port", 0));
    gSendQueueLimit = argument(argc, argv, "--send-queue-limit", "");
    gUnsentLimit = argument(argc, argv, "--unsent-limit", "");
    const Scraper scraper(gMonitoringPort);
    const uint64_t smallCount = number(argc, argv, "--small-count", 2000000);
    const uint64_t largeCount = number(argc, argv, "--large-count", 400000);
    const int runs = static_cast<int>(number(argc, argv, "--runs", 5));
    std::printf(
        "host path, loopback, cores %s%s%s, %d runs each: min median max; "
        "MB/s counts whole frames\n\n",
        cpus.empty() ? "(all)" : cpus.c_str(), gHostCpus.empty() ? "" : ", host side on ",
        gHostCpus.c_str(), runs);

    // Over mutual TLS beside plain TCP.
    if (std::find(argv + 1, argv + argc, std::string("--tls")) != argv + argc) {
        const TargetAgent::Testing::ScratchDir scratch("ta-bench-tls");
        gTlsPki = scratch.path() + "/pki";
        const std::string command = std::string(TA_MAKE_TEST_PKI) + " '" + gTlsPki + "'";
        if (std::system(command.c_str()) != 0) return 2;
        TargetAgent::Tls::ClientCredentials host;
        host.caFile = gTlsPki + "/ca.pem";
        host.certificateFile = gTlsPki + "/host.pem";
        host.privateKeyFile = gTlsPki + "/host.key";
        host.serverName = "agent";
        gTlsContext = TargetAgent::Tls::CTlsContext::forClient(host);
        return compareTls(smallCount, largeCount, runs);
    }

    // For profiling: only the agent series with that many producers (--payload bytes).
    const int onlyProducers = static_cast<int>(number(argc, argv, "--only-producers", 0));
    const size_t onlyPayload = number(argc, argv, "--payload", 64);
    if (onlyProducers > 0)
        return printSeries("agent", onlyPayload,
                           agentSeries(smallCount, onlyProducers, onlyPayload, runs))
                   ? 0
                   : 1;

    // For tuning: only the heartbeat round trip while one producer streams, `runs` times.
    if (argument(argc, argv, "--only-heartbeats", "") == "streaming") {
        for (int i = 0; i < runs; ++i) streamingHeartbeatRound(smallCount);
        return 0;
    }

    const Series reference = referenceSeries(smallCount / 4, 64, runs);
    const Series small = agentSeries(smallCount, 1, 64, runs);
    const Series fourSmall = agentSeries(smallCount, 4, 64, runs);
    const Series referenceLarge = referenceSeries(largeCount / 4, 1024, runs);
    const Series large = agentSeries(largeCount, 1, 1024, runs);
    bool ok = printSeries("reference", 64, reference);
    ok = printSeries("agent, 1 producer", 64, small) && ok;
    ok = printSeries("agent, 4 producers", 64, fourSmall) && ok;
    ok = printSeries("reference", 1024, referenceLarge) && ok;
    ok = printSeries("agent, 1 producer", 1024, large) && ok;

    const Latencies idle = idleHeartbeats(1000);
    std::printf("heartbeat round trip, idle: median %.3f ms, p99 %.3f ms (%zu requests)\n",
                idle.medianMs, idle.p99Ms, idle.samples);
    const Latencies busy = streamingHeartbeatRound(smallCount);
    std::printf("\n");
    if (!ok || !idle.ok || !busy.ok) {
        std::printf("some runs failed\n");
        return 1;
    }
    std::printf("goals:\n");
    bool goals = check(small.rate().min / 1e6 >= 2.0, "64 B, 1 producer: >= 2 M msg/s, every run");
    goals = check(small.rate().max <= 1.5 * small.rate().min,
                  "64 B, 1 producer: slowest run within 1.5x of the fastest") &&
            goals;
    const Spread handover = small.handover();
    if (handover.min > 0 && handover.max > 2 * handover.min)
        std::printf("    (the cores' handover round trip ranged %.0f-%.0f ns over these runs)\n",
                    handover.min, handover.max);
    goals = check(small.cpu().max <= 0.8, "64 B, 1 producer: agent CPU <= 0.8 us/msg") && goals;
    goals = check(large.megabytes().min >= 1000, "1 KiB: >= 1 GB/s of frames, every run") && goals;
    goals = check(fourSmall.rate().median >= small.rate().median,
                  "64 B, 4 producers: total at least the one-producer figure (medians)") &&
            goals;
    goals = check(busy.p99Ms < 1.0, "heartbeat while streaming: p99 < 1 ms") && goals;
    goals = check(idle.medianMs < 0.1, "heartbeat idle: median < 0.1 ms") && goals;
    std::printf("%s\n", goals ? "all goals met" : "some goals missed");
    return goals ? 0 : 1;
}
