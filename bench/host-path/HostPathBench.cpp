// The host path, side by side in one run, every stream read by the same host-side reader (1 MiB
// reads) that checks every frame (count, order, size):
//  - loopback limit: one writer of ready-made frames, the bytes of the agent's 64 B frames, in
//    64 KiB batches, in rounds with the agent's 64 B runs, so that their ratio comes from one
//    run;
//  - agent: the real target-agent binary with 1, 2, 4 and 8 instances of the producer plugin
//    (a fresh agent for each count in every round), and one producer at 1 KiB;
//  - hand-over: the least a sender that keeps the plugins' contract does (one thread copies
//    the frames into 64 KiB batches, another writes them), in the same rounds, with the CPU
//    time of its threads;
//  - reference: a bare loopback writer that sends the frames one send() per frame.
// Every figure is given as min / median / max over the runs, with the agent's CPU time per
// message (all its threads, from /proc/<pid>/stat); then the ratios (one producer over the
// loopback limit, N producers over one), the heartbeat round trip when idle (beside a bare
// responder's on the agent's cores, answering from the reading thread or from a second one)
// and while a producer streams at full rate (beside the bare responder's while a loopback writer
// streams), and the goals. `host_path_bench --help` lists the
// options.
//
// --cpus pins the benchmark, and with it the agent it starts, the reader and the writers, to
// those cores (as taskset would: "12-15", "14,15"). --host-cpus LIST moves the host side (the
// reader and the heartbeat pinger) to other cores, as when the host tool runs on another
// machine than the agent; the writers stay on the agent's cores, where the agent would send.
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
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AgentProcess.h"
#include "BenchOptions.h"
#include "CFrameCodec.h"
#include "CTlsContext.h"
#include "ConfBuilder.h"
#include "CoreHandoverProbe.h"
#include "CpuList.h"
#include "EchoResponder.h"
#include "FrameScan.h"
#include "HostClient.h"
#include "HostRunResult.h"
#include "ListeningSocket.h"
#include "ObserverReader.h"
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
const unsigned short kAgentPort = 21090;
const unsigned short kHeartbeatPort = 21091;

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
// --observer-queue-limit: the agent's Network.ObserverQueueLimit in MiB with --hosts: large, so
// that an observer's reader that shares busy cores with the others is not cut off.
uint64_t gObserverQueueLimit = 256;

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

// The host side: reads the stream and checks that the data frames of every producer (one
// message type each) arrive complete, in sequence and of the announced size. Timing runs from
// the first data frame to the last, for both paths alike.
RunResult readDataFrames(TcpConnection& connection, uint64_t countPerProducer, int producers,
                         size_t payloadSize, HeartbeatWatch* heartbeats = nullptr) {
    RunResult result;
    std::vector<uint64_t> expected(static_cast<size_t>(producers), 0);
    const uint64_t total = countPerProducer * static_cast<uint64_t>(producers);
    uint64_t received = 0;
    ReadPace pace(gHostBytesPerSecond);
    auto onFrame = [&](const FrameScan::Frame& frame) {
        const int producer = frame.type - kFirstDataType;
        if (producer >= 0 && producer < producers) {
            const uint64_t sequence = FrameScan::littleEndian(frame.payload, 8);
            uint64_t& next = expected[static_cast<size_t>(producer)];
            if (sequence != next || frame.length != payloadSize) {
                result.error = "frame " + std::to_string(next) + " of type " +
                               std::to_string(frame.type) + " arrived as " +
                               std::to_string(sequence) + " with " + std::to_string(frame.length) +
                               " bytes";
                return FrameScan::Step::Fail;
            }
            if (received == 0) result.firstFrame = Clock::now();
            ++next;
            ++received;
            result.bytes += frame.wireBytes;
            if (received == total) return FrameScan::Step::Done;
        } else if (heartbeats != nullptr && FrameScan::isHeartbeatAnswer(frame)) {
            heartbeats->answered();
        }
        return FrameScan::Step::More;
    };
    const int waitMs = 10000;
    const FrameScan::End end =
        total == 0 ? FrameScan::End::Done
                   : FrameScan::scanFrames(connection, pace, waitMs, onFrame, [] { return false; });
    return result.finish(end == FrameScan::End::Done, received,
                         FrameScan::shortEnd(end, received, waitMs));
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

// As many whole frames as fit in 64 KiB in each send().
size_t framesPerBatch(size_t payloadSize) {
    const size_t frameSize = frameHeader(payloadSize).size() + payloadSize;
    return std::max<size_t>(1, 64 * 1024 / frameSize);
}

// A frame with the agent's bytes (same header fields and sizes) and a filler payload.
std::string readyFrame(size_t payloadSize) {
    return frameHeader(payloadSize) + std::string(payloadSize, '\x5A');
}

// The sequence number, little-endian, at the start of the payload of the frame at `frame`.
void numberFrame(char* frame, size_t payloadAt, uint64_t sequence) {
    for (int byte = 0; byte < 8; ++byte)
        frame[payloadAt + byte] = static_cast<char>(sequence >> (8 * byte));
}

// A bare loopback writer of ready-made frames, `framesPerSend` frames in each send(); only each
// frame's sequence number is written into the batch before it goes.
void writeFrames(unsigned short port, uint64_t count, size_t payloadSize, size_t framesPerSend) {
    TcpConnection connection = TcpConnection::connect("127.0.0.1", port, kEventTimeoutMs);
    const std::string frame = readyFrame(payloadSize);
    std::string batch;
    for (size_t i = 0; i < framesPerSend; ++i) batch += frame;
    const size_t payloadAt = frame.size() - payloadSize;
    for (uint64_t sequence = 0; sequence < count;) {
        const size_t frames =
            static_cast<size_t>(std::min<uint64_t>(framesPerSend, count - sequence));
        for (size_t index = 0; index < frames; ++index, ++sequence)
            numberFrame(&batch[index * frame.size()], payloadAt, sequence);
        if (frames < framesPerSend) batch.resize(frames * frame.size());
        if (!connection.sendAll(batch)) return;
    }
}

// Reads `connections` connections that come to `listener`, each with a reader of its own on
// the host side's cores, `count` frames from each; the first connection's run comes first.
std::vector<RunResult> readConnections(ListeningSocket& listener, int connections, uint64_t count,
                                       size_t payloadSize) {
    const HostSideCores hostSide;
    std::vector<TcpConnection> readers;
    for (int i = 0; i < connections; ++i) readers.push_back(listener.accept());
    std::vector<RunResult> results(static_cast<size_t>(connections));
    std::vector<std::thread> others;  // started here, so on the host side's cores
    for (size_t i = 1; i < readers.size(); ++i)
        others.emplace_back(
            [&, i] { results[i] = readDataFrames(readers[i], count, 1, payloadSize); });
    results[0] = readDataFrames(readers[0], count, 1, payloadSize);
    for (std::thread& reader : others) reader.join();
    return results;
}

// `connections` such writers at once, each to a connection of its own: what the wire itself
// charges for every further host. The writers stay where they started, on the agent's cores.
std::vector<RunResult> runLoopbackWriters(uint64_t count, size_t payloadSize, size_t framesPerSend,
                                          int connections) {
    ListeningSocket listener(0);
    std::vector<std::thread> writers;
    for (int i = 0; i < connections; ++i)
        writers.emplace_back(writeFrames, listener.port(), count, payloadSize, framesPerSend);
    std::vector<RunResult> results = readConnections(listener, connections, count, payloadSize);
    for (std::thread& writer : writers) writer.join();
    return results;
}

// The least a sender that keeps the plugins' contract does, with nothing else of the agent:
// one producing thread copies every frame (header and payload) into 64 KiB batches, as a
// plugin's send copies its payload before it returns, and a writing thread per connection
// writes every batch, as each host's sender does; a batch is filled again once every writer
// has written it. Unlike the agent it makes the producer wait when all batches are full. Its
// CPU time is that of its threads (the kernel's loopback delivery included, as the agent's).
class HandOverWriters {
public:
    HandOverWriters(unsigned short port, uint64_t count, size_t payloadSize, int connections)
        : mCount(count),
          mPayloadSize(payloadSize),
          mFramesPerBatch(framesPerBatch(payloadSize)),
          mWritten(static_cast<size_t>(connections), 0) {
        for (size_t writer = 0; writer < mWritten.size(); ++writer)
            mThreads.emplace_back([this, port, writer] { write(port, writer); });
        mThreads.emplace_back([this] { produce(); });
    }
    ~HandOverWriters() { join(); }

    // Waits for every thread; the CPU seconds they used in all.
    double join() {
        for (std::thread& thread : mThreads)
            if (thread.joinable()) thread.join();
        return mCpuSeconds;
    }

private:
    static const size_t kBatches = 64;

    void produce() {
        const std::string frame = readyFrame(mPayloadSize);
        const size_t payloadAt = frame.size() - mPayloadSize;
        for (uint64_t sequence = 0, made = 0; sequence < mCount; ++made) {
            {
                std::unique_lock<std::mutex> lock(mMutex);
                mChanged.wait(lock, [&] { return made < leastWritten() + kBatches; });
            }
            std::string& batch = mBatches[made % kBatches];
            batch.clear();
            for (size_t index = 0; index < mFramesPerBatch && sequence < mCount;
                 ++index, ++sequence) {
                batch.append(frame);
                numberFrame(&batch[batch.size() - frame.size()], payloadAt, sequence);
            }
            const std::lock_guard<std::mutex> lock(mMutex);
            mMade = made + 1;
            mChanged.notify_all();
        }
        const std::lock_guard<std::mutex> lock(mMutex);
        mDone = true;
        mChanged.notify_all();
        mCpuSeconds += threadCpuSeconds();
    }

    // Under mMutex: the calling thread's CPU time so far.
    static double threadCpuSeconds() {
        timespec used{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
        return static_cast<double>(used.tv_sec) + 1e-9 * static_cast<double>(used.tv_nsec);
    }

    void write(unsigned short port, size_t writer) {
        TcpConnection connection = TcpConnection::connect("127.0.0.1", port, kEventTimeoutMs);
        for (uint64_t next = 0;; ++next) {
            {
                std::unique_lock<std::mutex> lock(mMutex);
                mChanged.wait(lock, [&] { return next < mMade || mDone; });
                if (next == mMade) {
                    mCpuSeconds += threadCpuSeconds();
                    return;
                }
            }
            const bool sent = connection.sendAll(mBatches[next % kBatches]);
            const std::lock_guard<std::mutex> lock(mMutex);
            mWritten[writer] = sent ? next + 1 : mCount;  // a failed writer holds none back
            mChanged.notify_all();
            if (!sent) {
                mCpuSeconds += threadCpuSeconds();
                return;
            }
        }
    }

    // Under mMutex: the batches every writer has written.
    uint64_t leastWritten() const { return *std::min_element(mWritten.begin(), mWritten.end()); }

    const uint64_t mCount;
    const size_t mPayloadSize;
    const size_t mFramesPerBatch;
    std::string mBatches[kBatches];
    std::mutex mMutex;
    std::condition_variable mChanged;
    uint64_t mMade = 0;  // batches filled
    bool mDone = false;
    std::vector<uint64_t> mWritten;  // per writer
    double mCpuSeconds = 0;          // of the threads that have ended, under mMutex
    std::vector<std::thread> mThreads;
};

// The first connection's run comes first; its CPU time is the hand-over's per connection, like
// the agent's per host.
std::vector<RunResult> runHandOverWriters(uint64_t count, size_t payloadSize, int connections) {
    ListeningSocket listener(0);
    HandOverWriters writers(listener.port(), count, payloadSize, connections);
    std::vector<RunResult> results = readConnections(listener, connections, count, payloadSize);
    results.front().cpuSeconds = writers.join() / connections;
    return results;
}

RunResult runLoopbackWriter(uint64_t count, size_t payloadSize, size_t framesPerSend) {
    return runLoopbackWriters(count, payloadSize, framesPerSend, 1).front();
}

// The reference: one send() per frame, TCP_NODELAY on.
RunResult runReference(uint64_t count, size_t payloadSize) {
    return runLoopbackWriter(count, payloadSize, 1);
}

// The loopback limit: whole 64 KiB batches.
RunResult runLoopbackLimit(uint64_t count, size_t payloadSize) {
    return runLoopbackWriter(count, payloadSize, framesPerBatch(payloadSize));
}

// One counted burst with several hosts: what the primary and each observer saw, and the
// agent's CPU time from the primary's connect until the last observer had the whole burst.
struct HostsRun {
    RunResult primary;
    std::vector<RunResult> observers;
    double cpuSeconds = -1;
    double handoverNs = -1;
    std::vector<std::string> cutOffs;  // the agent's log lines of observers it cut off
    std::string setUpFailure;          // before the counted burst

    // The first failure, empty when every host got the whole burst.
    std::string error() const {
        if (!setUpFailure.empty()) return setUpFailure;
        if (!primary.ok) return "primary: " + primary.error;
        for (size_t i = 0; i < observers.size(); ++i)
            if (!observers[i].ok)
                return "observer " + std::to_string(i + 1) + ": " + observers[i].error;
        return "";
    }
    bool ok() const { return error().empty(); }
    uint64_t framesDelivered() const {
        uint64_t frames = primary.frames;
        for (const RunResult& observer : observers) frames += observer.frames;
        return frames;
    }
    // Over all hosts, from the first data frame any of them read to the last.
    double framesPerSecond() const {
        Clock::time_point first = primary.firstFrame, last = primary.lastFrame;
        for (const RunResult& observer : observers) {
            first = std::min(first, observer.firstFrame);
            last = std::max(last, observer.lastFrame);
        }
        const double seconds = std::chrono::duration<double>(last - first).count();
        return seconds > 0 ? static_cast<double>(framesDelivered()) / seconds : 0;
    }
    double primaryRate() const { return primary.messagesPerSecond(); }
    double cpuMicrosecondsPerFrame() const {
        return cpuSeconds * 1e6 / static_cast<double>(framesDelivered());
    }
    // How long after the primary's the last observer's first and last frames came, in ms.
    double observersLateStartMs() const { return latestObserverMs(&RunResult::firstFrame); }
    double observersLateEndMs() const { return latestObserverMs(&RunResult::lastFrame); }
    double slowestObserverRate() const {
        double slowest = 0;
        for (size_t i = 0; i < observers.size(); ++i)
            if (i == 0 || observers[i].messagesPerSecond() < slowest)
                slowest = observers[i].messagesPerSecond();
        return slowest;
    }

private:
    double latestObserverMs(Clock::time_point RunResult::*moment) const {
        double latest = 0;
        for (size_t i = 0; i < observers.size(); ++i) {
            const double ms =
                std::chrono::duration<double, std::milli>(observers[i].*moment - primary.*moment)
                    .count();
            if (i == 0 || ms > latest) latest = ms;
        }
        return latest;
    }
};

// An agent with `producers` instances of the producer plugin, each sending `countPerProducer`
// messages of its own type on every host connection.
class ProducingAgent {
public:
    // `maxHosts` > 0: the agent serves that many hosts at once, a primary and observers.
    ProducingAgent(uint64_t countPerProducer, int producers, size_t payloadSize, int maxHosts = 0)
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
        if (maxHosts > 0)
            conf.setting("Network.MaxHosts", std::to_string(maxHosts))
                .setting("Network.ObserverQueueLimit", std::to_string(gObserverQueueLimit));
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

    // One primary connection while `observers` are connected (before it, so that they see
    // the whole burst): the primary's run, then each observer's run of the same burst.
    HostsRun runBeside(const std::vector<std::unique_ptr<ObserverReader>>& observers) {
        const HostSideCores hostSide;
        std::vector<size_t> runsBefore;
        for (const auto& observer : observers) runsBefore.push_back(observer->runs());
        HostsRun run;
        const double cpuBefore = processCpuSeconds(mProcess.pid());
        HostClient host;
        if (!connectHost(host, kAgentPort)) {
            run.primary.error = "cannot connect to the agent";
            return run;
        }
        run.primary = readDataFrames(host.connection(), mCount, mProducers, mPayloadSize);
        for (size_t i = 0; i < observers.size(); ++i)
            run.observers.push_back(observers[i]->waitForRun(runsBefore[i], 10000));
        run.cpuSeconds = processCpuSeconds(mProcess.pid()) - cpuBefore;
        return run;
    }

    std::string logText() const { return mProcess.logText(); }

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

// The 64 B figures taken in rounds: each round the loopback limit, then a fresh agent for each
// producer count in turn (only one agent may run at a time: its fixed ports), so that every
// ratio compares runs taken seconds apart on the same cores. A fresh agent's first run warms
// it (its allocator's pages, the sockets) and is not counted.
struct ProducerSeries {
    int producers = 0;
    Series series;
};

struct Rounds {
    Series loopback;
    Series handOver;                     // one producing thread, one writer
    std::vector<ProducerSeries> agents;  // in the order of the producer counts asked for
};

RunResult warmAgentRun(int producers, uint64_t count) {
    ProducingAgent agent(count / static_cast<uint64_t>(producers), producers, 64);
    RunResult failed;
    failed.error = "agent did not start";
    if (!agent.started()) return failed;
    const RunResult warmUp = agent.run();
    if (!warmUp.ok) return warmUp;
    // While the agent waits for its host, its cores are free for the probe.
    const double handoverNs = agentCoresHandoverNs();
    RunResult result = agent.run();
    result.handoverNs = handoverNs;
    return result;
}

Rounds roundsOf(uint64_t count, uint64_t loopbackCount, const std::vector<int>& producerCounts,
                int runs) {
    Rounds rounds;
    for (int producers : producerCounts) rounds.agents.push_back({producers, Series()});
    for (int round = 0; round < runs; ++round) {
        rounds.loopback.runs.push_back(runLoopbackLimit(loopbackCount, 64));
        rounds.handOver.runs.push_back(runHandOverWriters(loopbackCount, 64, 1).front());
        for (ProducerSeries& agent : rounds.agents)
            agent.series.runs.push_back(warmAgentRun(agent.producers, count));
    }
    return rounds;
}

// Round by round, the first series' rate over the second's: min / median / max.
Spread roundRatios(const Series& over, const Series& under) {
    std::vector<double> ratios;
    for (size_t i = 0; i < over.runs.size() && i < under.runs.size(); ++i)
        if (under.runs[i].messagesPerSecond() > 0)
            ratios.push_back(over.runs[i].messagesPerSecond() / under.runs[i].messagesPerSecond());
    return spreadOf(ratios);
}

double ratioOfMedians(const Series& over, const Series& under) {
    const double median = under.rate().median;
    return median > 0 ? over.rate().median / median : 0;
}

void printRatio(const char* label, const Series& over, const Series& under) {
    const Spread rounds = roundRatios(over, under);
    std::printf("  %-34s %.2f of the medians; round by round %.2f %.2f %.2f\n", label,
                ratioOfMedians(over, under), rounds.min, rounds.median, rounds.max);
}

double bytesPerFrame(const Series& series) {
    uint64_t bytes = 0, frames = 0;
    for (const RunResult& run : series.runs) bytes += run.bytes, frames += run.frames;
    return frames > 0 ? static_cast<double>(bytes) / static_cast<double>(frames) : 0;
}

std::string producersLabel(int producers) {
    return std::to_string(producers) + (producers == 1 ? " producer" : " producers");
}

// The rounds' series and their ratios; false when a run failed.
bool printRounds(const Rounds& rounds) {
    bool ok = printSeries("loopback limit", 64, rounds.loopback);
    ok = printSeries("hand-over", 64, rounds.handOver) && ok;
    for (const ProducerSeries& agent : rounds.agents)
        ok = printSeries(("agent, " + producersLabel(agent.producers)).c_str(), 64, agent.series) &&
             ok;
    if (!ok || rounds.agents.empty()) return ok;
    const ProducerSeries& base = rounds.agents.front();
    std::printf("ratios of the 64 B rates:\n");
    printRatio((producersLabel(base.producers) + " / loopback limit").c_str(), base.series,
               rounds.loopback);
    printRatio("hand-over / loopback limit", rounds.handOver, rounds.loopback);
    for (size_t i = 1; i < rounds.agents.size(); ++i)
        printRatio(
            (producersLabel(rounds.agents[i].producers) + " / " + producersLabel(base.producers))
                .c_str(),
            rounds.agents[i].series, base.series);
    std::printf("  frame bytes: loopback %.1f, agent %.1f on average\n",
                bytesPerFrame(rounds.loopback), bytesPerFrame(base.series));
    return true;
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

// Heartbeat requests one after the other, each as soon as the last one's answer came.
Latencies heartbeatRoundTrips(HostClient& host, int requests) {
    TargetAgent::Testing::Frame frame;
    std::vector<double> milliseconds;
    for (int i = 0; i < requests; ++i) {
        const Clock::time_point sent = Clock::now();
        if (!host.sendHeartbeatRequest() || !host.readFrame(frame) ||
            !HostClient::isHeartbeatResponse(frame))
            return Latencies();
        milliseconds.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    }
    return latenciesOf(milliseconds);
}

Latencies idleHeartbeats(int requests) {
    AgentProcess process;
    if (!startIdleAgent(process)) return Latencies();
    const HostSideCores hostSide;
    HostClient host;
    TargetAgent::Testing::Frame calibration;
    if (!connectHost(host, kHeartbeatPort) || !host.readFrame(calibration)) return Latencies();
    const Latencies latencies = heartbeatRoundTrips(host, requests);
    process.stop();
    return latencies;
}

// The same requests to a bare responder on the agent's cores (plain TCP even with --tls).
Latencies echoHeartbeats(EchoResponder::Answer answer, int requests) {
    const EchoResponder responder(answer);
    const HostSideCores hostSide;
    HostClient host;
    if (!host.connect(responder.port())) return Latencies();
    return heartbeatRoundTrips(host, requests);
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

// The idle round trips of the agent and of the bare responders, one after the other.
struct IdleHeartbeats {
    Latencies agent, direct, handedOver;
    bool ok() const { return agent.ok && direct.ok && handedOver.ok; }
};

IdleHeartbeats idleHeartbeatRound() {
    IdleHeartbeats idle;
    idle.agent = idleHeartbeats(1000);
    idle.direct = echoHeartbeats(EchoResponder::Answer::Direct, 1000);
    idle.handedOver = echoHeartbeats(EchoResponder::Answer::HandedOver, 1000);
    std::printf("heartbeat round trip, idle: p50 %.3f ms, p99 %.3f ms (%zu requests)\n",
                idle.agent.medianMs, idle.agent.p99Ms, idle.agent.samples);
    std::printf(
        "  a bare responder on the agent's cores: answering from the reading thread p50 %.3f ms, "
        "p99 %.3f ms; from a second thread p50 %.3f ms, p99 %.3f ms\n",
        idle.direct.medianMs, idle.direct.p99Ms, idle.handedOver.medianMs, idle.handedOver.p99Ms);
    return idle;
}

// The bare responder (answering from a second thread) while a loopback writer streams `frames`
// frames of 64 B from the agent's cores, one request a millisecond as to the agent: what two
// busy threads on those cores cost an answer by themselves. A floor for the agent's figure, whose
// answer also waits behind the frames in its socket.
Latencies echoWhileStreaming(uint64_t frames) {
    ListeningSocket listener(0);
    const EchoResponder responder(EchoResponder::Answer::HandedOver);
    std::thread writer(writeFrames, listener.port(), frames, size_t(64), framesPerBatch(64));
    std::atomic<bool> ended{false};
    std::thread reader([&] {
        readConnections(listener, 1, frames, 64);
        ended = true;
    });
    std::vector<double> milliseconds;
    {
        const HostSideCores hostSide;
        HostClient host;
        TargetAgent::Testing::Frame answer;
        // Starts once the stream runs.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (bool open = host.connect(responder.port()); open && !ended;) {
            const Clock::time_point sent = Clock::now();
            open = host.sendHeartbeatRequest() && host.readFrame(answer) &&
                   HostClient::isHeartbeatResponse(answer);
            if (open)
                milliseconds.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    writer.join();
    reader.join();
    return latenciesOf(milliseconds);
}

// The round trips while one producer streams, and the bare responder's while a writer does.
struct StreamingHeartbeats {
    Latencies agent, bare;
    bool ok() const { return agent.ok && bare.ok; }
};

// One stream of 64 B messages (five times `smallCount`, for enough requests) with heartbeats,
// then the bare responder beside a loopback writer of about as long; printed.
StreamingHeartbeats streamingHeartbeatRound(uint64_t smallCount) {
    RunResult stream;
    StreamingHeartbeats round;
    round.agent = streamingHeartbeats(smallCount * 5, 64, stream);
    round.bare = echoWhileStreaming(smallCount * 20);
    std::printf(
        "heartbeat round trip while 64 B stream at %.0f msg/s: p50 %.3f ms, "
        "p99 %.3f ms (%zu requests)\n",
        stream.messagesPerSecond(), round.agent.medianMs, round.agent.p99Ms, round.agent.samples);
    std::printf(
        "  a bare responder on the agent's cores while a loopback writer streams from them: "
        "p50 %.3f ms, p99 %.3f ms (%zu requests)\n",
        round.bare.medianMs, round.bare.p99Ms, round.bare.samples);
    return round;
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
int coreCount(const std::string& list);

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

// The agent's log lines of the observers it cut off, when it closed one's connection.
std::vector<std::string> cutOffLines(
    const ProducingAgent& agent, const std::vector<std::unique_ptr<ObserverReader>>& observers) {
    std::vector<std::string> lines;
    bool cutOff = false;
    for (const auto& observer : observers) cutOff = observer->closedByAgent() || cutOff;
    if (!cutOff) return lines;
    std::istringstream log(agent.logText());
    for (std::string line; std::getline(log, line);)
        if (line.find("Observer host") != std::string::npos &&
            line.find("fell behind") != std::string::npos)
            lines.push_back(line);
    return lines;
}

// With --hosts: one measurement with `hosts` hosts. A fresh agent with Network.MaxHosts `hosts`
// streams a first burst to the primary, which warms it; while that burst runs the observers
// connect, after the primary, each joining the stream wherever it is. The primary leaves; once
// each observer has read all that was copied to it, the primary connects again: the counted
// burst, which every observer sees from its first message.
HostsRun hostsRun(int hosts, int producers, uint64_t count, size_t payloadSize) {
    HostsRun run;
    ProducingAgent agent(count / static_cast<uint64_t>(producers), producers, payloadSize, hosts);
    if (!agent.started()) {
        run.setUpFailure = "agent did not start";
        return run;
    }
    ObserverReader::Stream stream;
    stream.producers = producers;
    stream.firstType = kFirstDataType;
    stream.countPerProducer = count / static_cast<uint64_t>(producers);
    stream.payloadSize = payloadSize;
    stream.bytesPerSecond = gHostBytesPerSecond;
    std::vector<std::unique_ptr<ObserverReader>> observers;
    std::string joinFailure;
    const RunResult warmUp = agent.run(nullptr, [&](HostClient&) {
        for (int i = 1; i < hosts && joinFailure.empty(); ++i) {
            observers.emplace_back(new ObserverReader(stream));
            if (!observers.back()->connect(kAgentPort, 10000))
                joinFailure = "observer " + std::to_string(i) + " was not served";
        }
    });
    if (!warmUp.ok || !joinFailure.empty())
        run.setUpFailure = warmUp.ok ? joinFailure : "warm-up: " + warmUp.error;
    for (size_t i = 0; i < observers.size() && run.setUpFailure.empty(); ++i)
        if (!observers[i]->drain(10000))
            run.setUpFailure =
                "observer " + std::to_string(i + 1) +
                (observers[i]->closedByAgent() ? " was cut off by the agent in the warm-up burst"
                                               : " did not catch up after the warm-up burst");
    if (run.setUpFailure.empty()) {
        // While the agent waits for its host, its cores are free for the probe.
        const double handoverNs = agentCoresHandoverNs();
        run = agent.runBeside(observers);
        run.handoverNs = handoverNs;
    }
    run.cutOffs = cutOffLines(agent, observers);
    return run;
}

struct HostsSeries {
    int hosts = 0;
    std::vector<HostsRun> runs;
    // In the same rounds, the first connection of as many bare loopback writers as hosts, and
    // of a producer handing over to as many writers.
    Series loopback;
    Series handOver;

    Spread of(double (HostsRun::*figure)() const) const {
        std::vector<double> values;
        for (const HostsRun& run : runs) values.push_back((run.*figure)());
        return spreadOf(values);
    }
    // The primaries' runs, for the ratios of their rates.
    Series primaries() const {
        Series series;
        for (const HostsRun& run : runs) series.runs.push_back(run.primary);
        return series;
    }
};

std::string hostsLabel(int hosts) {
    return std::to_string(hosts) + (hosts == 1 ? " host" : " hosts");
}

std::string connectionsLabel(int connections) {
    return std::to_string(connections) + (connections == 1 ? " connection" : " connections");
}

// `runs` rounds, in each for each host count in turn as many bare loopback writers of 64 KiB
// batches, a producer handing over to as many writers (both four times the frames: they are
// faster), then a fresh agent.
std::vector<HostsSeries> hostsRounds(const std::vector<int>& hostCounts, int producers,
                                     uint64_t count, size_t payloadSize, int runs) {
    std::vector<HostsSeries> all;
    for (int hosts : hostCounts) all.push_back({hosts, {}, {}, {}});
    for (int round = 0; round < runs; ++round)
        for (HostsSeries& series : all) {
            series.loopback.runs.push_back(runLoopbackWriters(4 * count, payloadSize,
                                                              framesPerBatch(payloadSize),
                                                              series.hosts)
                                               .front());
            series.handOver.runs.push_back(
                runHandOverWriters(4 * count, payloadSize, series.hosts).front());
            series.runs.push_back(hostsRun(series.hosts, producers, count, payloadSize));
        }
    return all;
}

void printHostsRuns(const HostsSeries& series) {
    for (size_t index = 0; index < series.runs.size(); ++index) {
        const HostsRun& run = series.runs[index];
        std::printf(
            "    run %2zu  primary msg/s %9.0f   all hosts frames/s %10.0f   CPU us/msg/host %.3f",
            index + 1, run.primaryRate(), run.framesPerSecond(), run.cpuMicrosecondsPerFrame());
        if (!run.observers.empty())
            std::printf(
                "   slowest observer msg/s %9.0f   last observer later by %.1f ms at "
                "the start, %.1f ms at the end",
                run.slowestObserverRate(), run.observersLateStartMs(), run.observersLateEndMs());
        std::printf("   handover ns %.0f\n", run.handoverNs);
    }
}

// One payload and producer count: every host count's figures, then the primary's rate with
// more hosts over its rate with the first count; false when a run failed.
bool printHostsRounds(const std::vector<HostsSeries>& all, int producers, size_t payloadSize) {
    std::printf("%zu B, %s:\n", payloadSize, producersLabel(producers).c_str());
    bool ok = true;
    for (const HostsSeries& series : all) {
        for (const HostsRun& run : series.runs)
            for (const std::string& line : run.cutOffs)
                std::printf("  %s: an observer was cut off: %s\n", hostsLabel(series.hosts).c_str(),
                            line.c_str());
        std::string failure;
        for (const HostsRun& run : series.runs)
            if (failure.empty()) failure = run.error();
        if (!failure.empty()) {
            std::printf("  %-8s FAILED: %s\n", hostsLabel(series.hosts).c_str(), failure.c_str());
            ok = false;
            continue;
        }
        const Spread primary = series.of(&HostsRun::primaryRate);
        const Spread total = series.of(&HostsRun::framesPerSecond);
        const Spread cpu = series.of(&HostsRun::cpuMicrosecondsPerFrame);
        std::printf(
            "  %-8s primary msg/s %9.0f %9.0f %9.0f   all hosts frames/s %10.0f %10.0f %10.0f"
            "   CPU us/msg/host %.3f %.3f %.3f",
            hostsLabel(series.hosts).c_str(), primary.min, primary.median, primary.max, total.min,
            total.median, total.max, cpu.min, cpu.median, cpu.max);
        if (series.hosts > 1) {
            const Spread slowest = series.of(&HostsRun::slowestObserverRate);
            const Spread lateEnd = series.of(&HostsRun::observersLateEndMs);
            std::printf(
                "   slowest observer msg/s %9.0f %9.0f %9.0f   its end later by ms "
                "%.1f %.1f %.1f",
                slowest.min, slowest.median, slowest.max, lateEnd.min, lateEnd.median, lateEnd.max);
        }
        std::printf("\n");
        if (gPerRun) printHostsRuns(series);
        ok = printSeries(("  loopback, " + connectionsLabel(series.hosts)).c_str(), payloadSize,
                         series.loopback) &&
             ok;
        ok = printSeries(("  hand-over, " + connectionsLabel(series.hosts)).c_str(), payloadSize,
                         series.handOver) &&
             ok;
    }
    if (!ok || all.size() < 2) return ok;
    std::printf("  ratios of the first connection's rate (the primary's):\n");
    const HostsSeries& base = all.front();
    for (size_t i = 1; i < all.size(); ++i) {
        const std::string over = hostsLabel(all[i].hosts) + " / " + hostsLabel(base.hosts);
        printRatio(("  agent, " + over).c_str(), all[i].primaries(), base.primaries());
        printRatio(("  loopback, " + over).c_str(), all[i].loopback, base.loopback);
        printRatio(("  hand-over, " + over).c_str(), all[i].handOver, base.handOver);
    }
    return true;
}

// --hosts: for each payload and producer count, the rounds of every host count, then the goal:
// one observer costs the primary less than a fifth of its rate.
int compareHosts(const std::vector<int>& hostCounts, const std::vector<int>& producerCounts,
                 const std::vector<size_t>& payloads, uint64_t smallCount, uint64_t largeCount,
                 int runs) {
    std::printf(
        "several hosts: a primary and observers (Network.MaxHosts the host count, "
        "Network.ObserverQueueLimit %llu MiB); the observers are connected before "
        "each counted burst; CPU is the agent's per message per host\n",
        static_cast<unsigned long long>(gObserverQueueLimit));
    bool ok = true;
    struct Goal {
        std::string label;
        bool met;
    };
    std::vector<Goal> goals;
    for (size_t payloadSize : payloads)
        for (int producers : producerCounts) {
            const uint64_t count = payloadSize >= 1024 ? largeCount : smallCount;
            const std::vector<HostsSeries> all =
                hostsRounds(hostCounts, producers, count, payloadSize, runs);
            ok = printHostsRounds(all, producers, payloadSize) && ok;
            const HostsSeries* one = nullptr;
            const HostsSeries* two = nullptr;
            for (const HostsSeries& series : all) {
                if (series.hosts == 1 && one == nullptr) one = &series;
                if (series.hosts == 2 && two == nullptr) two = &series;
            }
            if (one != nullptr && two != nullptr && ok) {
                // The same ratio of bare writers says what a second connection costs by itself,
                // that of the hand-over what it costs any sender that keeps the contract.
                char wire[128];
                std::snprintf(wire, sizeof wire,
                              " (2 connections / 1: loopback %.2f, hand-over %.2f)",
                              ratioOfMedians(two->loopback, one->loopback),
                              ratioOfMedians(two->handOver, one->handOver));
                goals.push_back({std::to_string(payloadSize) + " B, " + producersLabel(producers) +
                                     ": primary with 2 hosts >= 0.8 of 1 host's (medians)" + wire,
                                 ratioOfMedians(two->primaries(), one->primaries()) >= 0.8});
            }
        }
    if (!ok) {
        std::printf("some runs failed\n");
        return 1;
    }
    if (goals.empty()) return 0;
    std::printf("goals (%d agent cores):\n", coreCount(gAgentCpus));
    bool met = true;
    for (const Goal& goal : goals) met = check(goal.met, goal.label.c_str()) && met;
    std::printf("%s\n", met ? "all goals met" : "some goals missed");
    return met ? 0 : 1;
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

// The options, each with its line of help.
BenchOptions benchOptions() {
    using Kind = BenchOptions::Kind;
    return BenchOptions(
        "The host path over loopback: the agent's rates against the loopback limit (ready-made\n"
        "frames in 64 KiB batches), a hand-over (one thread copies the frames into batches,\n"
        "another writes them) and a one-send()-per-frame writer, 1 to 8 producers, heartbeat\n"
        "round trips beside a bare responder's; min / median / max over the runs. Run it in a\n"
        "network namespace of its own\n"
        "(tests/support/run-in-network-namespace): the agent's ports are fixed.",
        {
            {"--cpus", Kind::Text, "LIST",
             "the agent, the reader and the rest on these cores (12-15, 13,14)"},
            {"--host-cpus", Kind::Text, "LIST",
             "the host side (reader, pinger) on these cores instead"},
            {"--runs", Kind::Number, "N",
             "runs per series, the 64 B ones in alternating rounds (5)"},
            {"--small-count", Kind::Number, "N",
             "64 B messages per agent run, all producers together (2000000)"},
            {"--large-count", Kind::Number, "N", "1 KiB messages per agent run (400000)"},
            {"--loopback-count", Kind::Number, "N",
             "frames per loopback-limit run (4 x --small-count)"},
            {"--producers", Kind::Text, "LIST",
             "producer counts of the 64 B rounds, the first the ratios' base (1,2,4,8)"},
            {"--only-producers", Kind::Number, "N",
             "only the agent series with N producers (for profiling)"},
            {"--payload", Kind::Number, "BYTES",
             "the payload size of --only-producers (64), of --hosts (64 and 1024)"},
            {"--only-heartbeats", Kind::Text, "idle|streaming",
             "only the heartbeats, idle or while one producer streams, --runs times"},
            {"--agent", Kind::Text, "PATH", "another build of the agent, to compare with"},
            {"--monitoring-port", Kind::Number, "P",
             "the agent's metrics server on port P, scraped every 100 ms"},
            {"--send-queue-limit", Kind::Text, "MiB", "the agent's Network.SendQueueLimit"},
            {"--unsent-limit", Kind::Text, "KiB", "the agent's Network.SocketUnsentLimit"},
            {"--host-mbps", Kind::Number, "M", "the host reads no faster than M MB/s"},
            {"--hosts", Kind::Text, "LIST",
             "only the series of these host counts: a primary, the rest observers (1,2,8)"},
            {"--observer-queue-limit", Kind::Number, "MiB",
             "the agent's Network.ObserverQueueLimit with --hosts (256)"},
            {"--tls", Kind::Flag, "", "the agent's figures over mutual TLS beside plain TCP"},
            {"--per-run", Kind::Flag, "", "every run's figures, not only min / median / max"},
        });
}

// "1,2,4,8": false unless every entry is a count from 1 to 64.
bool parseCounts(const std::string& list, std::vector<int>& counts) {
    counts.clear();
    std::istringstream parts(list);
    std::string part;
    while (std::getline(parts, part, ',')) {
        char* end = nullptr;
        const long count = std::strtol(part.c_str(), &end, 10);
        if (part.empty() || *end != '\0' || count < 1 || count > 64) return false;
        counts.push_back(static_cast<int>(count));
    }
    return !counts.empty();
}

int coreCount(const std::string& list) {
    std::vector<int> cores;
    return parseCpuList(list, cores) ? static_cast<int>(cores.size()) : 0;
}

// What --hosts asks for.
struct HostsChoice {
    std::vector<int> counts;
    std::vector<size_t> payloads;
};

// False, with the reason on standard error, when the options do not make a --hosts run.
bool chooseHosts(const BenchOptions& options, const char* program, HostsChoice& choice) {
    if (!parseCounts(options.text("--hosts"), choice.counts)) {
        std::fprintf(stderr, "%s: --hosts takes counts from 1 to 64 (1,2,8)\n", program);
        return false;
    }
    choice.payloads = options.has("--payload")
                          ? std::vector<size_t>{options.number("--payload", 64)}
                          : std::vector<size_t>{64, 1024};
    if (choice.payloads.front() < 12) {
        std::fprintf(stderr, "%s: --hosts needs payloads of 12 bytes or more\n", program);
        return false;
    }
    gObserverQueueLimit = options.number("--observer-queue-limit", gObserverQueueLimit);
    if (gObserverQueueLimit < 1) {
        std::fprintf(stderr, "%s: --observer-queue-limit takes 1 MiB or more\n", program);
        return false;
    }
    if (options.has("--tls") || options.has("--only-producers") ||
        options.has("--only-heartbeats")) {
        std::fprintf(stderr,
                     "%s: --hosts runs series of its own, over plain TCP: not with --tls, "
                     "--only-producers or --only-heartbeats\n",
                     program);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    BenchOptions options = benchOptions();
    int exitStatus = 0;
    if (!options.accept(argc, argv, exitStatus)) return exitStatus;
    std::vector<int> producerCounts;
    if (!parseCounts(options.text("--producers", "1,2,4,8"), producerCounts)) {
        std::fprintf(stderr, "%s: --producers takes counts from 1 to 64 (1,2,4,8)\n", argv[0]);
        return 2;
    }
    const std::string cpus = options.text("--cpus");
    if (!cpus.empty() && !pinTo(cpus)) {
        std::fprintf(stderr, "cannot pin to cores %s\n", cpus.c_str());
        return 2;
    }
    gAgentCpus = cpus.empty() ? allowedCpus() : cpus;
    gHostCpus = options.text("--host-cpus");
    if (!gHostCpus.empty() && (!pinTo(gHostCpus) || !pinTo(gAgentCpus))) {
        std::fprintf(stderr, "cannot pin to cores %s\n", gHostCpus.c_str());
        return 2;
    }
    gAgentBinary = options.text("--agent");
    gHostBytesPerSecond = 1e6 * static_cast<double>(options.number("--host-mbps", 0));
    gPerRun = options.has("--per-run");
    gMonitoringPort = static_cast<unsigned short>(options.number("--monitoring-port", 0));
    gSendQueueLimit = options.text("--send-queue-limit");
    gUnsentLimit = options.text("--unsent-limit");
    const Scraper scraper(gMonitoringPort);
    const uint64_t smallCount = options.number("--small-count", 2000000);
    const uint64_t largeCount = options.number("--large-count", 400000);
    const uint64_t loopbackCount = options.number("--loopback-count", 4 * smallCount);
    const int runs = static_cast<int>(options.number("--runs", 5));
    if (runs < 1 || smallCount < 64 || largeCount < 1 || loopbackCount < 1) {
        std::fprintf(stderr, "%s: --runs and the counts must be at least 1 (64 B: 64)\n", argv[0]);
        return 2;
    }
    HostsChoice hosts;
    if (options.has("--hosts") && !chooseHosts(options, argv[0], hosts)) return 2;
    std::printf(
        "host path, loopback, cores %s%s%s, %d runs each: min median max; "
        "MB/s counts whole frames\n\n",
        cpus.empty() ? "(all)" : cpus.c_str(), gHostCpus.empty() ? "" : ", host side on ",
        gHostCpus.c_str(), runs);

    // A primary and observers: only these series.
    if (options.has("--hosts"))
        return compareHosts(hosts.counts,
                            options.has("--producers") ? producerCounts : std::vector<int>{1},
                            hosts.payloads, smallCount, largeCount, runs);

    // Over mutual TLS beside plain TCP.
    if (options.has("--tls")) {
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
    const int onlyProducers = static_cast<int>(options.number("--only-producers", 0));
    const size_t onlyPayload = options.number("--payload", 64);
    if (onlyProducers > 0)
        return printSeries("agent", onlyPayload,
                           agentSeries(smallCount, onlyProducers, onlyPayload, runs))
                   ? 0
                   : 1;

    // For tuning: only the heartbeat round trips, idle or while one producer streams, `runs`
    // times.
    const std::string onlyHeartbeats = options.text("--only-heartbeats");
    if (onlyHeartbeats == "streaming" || onlyHeartbeats == "idle") {
        for (int i = 0; i < runs; ++i) {
            if (onlyHeartbeats == "idle" ? !idleHeartbeatRound().ok()
                                         : !streamingHeartbeatRound(smallCount).ok())
                return 1;
        }
        return 0;
    }
    if (!onlyHeartbeats.empty()) {
        std::fprintf(stderr, "%s: --only-heartbeats takes \"idle\" or \"streaming\"\n", argv[0]);
        return 2;
    }

    const Series reference = referenceSeries(smallCount / 4, 64, runs);
    const Rounds rounds = roundsOf(smallCount, loopbackCount, producerCounts, runs);
    const Series referenceLarge = referenceSeries(largeCount / 4, 1024, runs);
    const Series large = agentSeries(largeCount, 1, 1024, runs);
    bool ok = printSeries("reference", 64, reference);
    ok = printRounds(rounds) && ok;
    ok = printSeries("reference", 1024, referenceLarge) && ok;
    ok = printSeries("agent, 1 producer", 1024, large) && ok;

    const IdleHeartbeats idle = idleHeartbeatRound();
    const StreamingHeartbeats busy = streamingHeartbeatRound(smallCount);
    std::printf("\n");
    if (!ok || !idle.ok() || !busy.ok()) {
        std::printf("some runs failed\n");
        return 1;
    }

    // The goals, in ratios where the machine moves the rates: the 64 B figures of one
    // producer against the loopback limit of the same rounds, more producers against one.
    const Series* one = nullptr;
    const Series* four = nullptr;
    for (const ProducerSeries& agent : rounds.agents) {
        if (agent.producers == 1 && one == nullptr) one = &agent.series;
        if (agent.producers == 4 && four == nullptr) four = &agent.series;
    }
    const bool eightCores = coreCount(gAgentCpus) >= 8;
    std::printf("goals (%d agent cores):\n", coreCount(gAgentCpus));
    bool goals = true;
    if (one != nullptr) {
        goals = check(ratioOfMedians(*one, rounds.loopback) >= 0.33,
                      "64 B, 1 producer: median >= 0.33 of the loopback limit's") &&
                goals;
        goals = check(one->rate().min >= 6e6, "64 B, 1 producer: >= 6 M msg/s, every run") && goals;
        goals =
            check(one->cpu().median <= 0.12, "64 B, 1 producer: agent CPU <= 0.12 us/msg") && goals;
        const Spread handover = one->handover();
        if (handover.min > 0 && handover.max > 2 * handover.min)
            std::printf(
                "    (the cores' handover round trip ranged %.0f-%.0f ns over these runs)\n",
                handover.min, handover.max);
    }
    if (one != nullptr && four != nullptr)
        goals = check(ratioOfMedians(*four, *one) >= (eightCores ? 1.5 : 1.0),
                      eightCores ? "64 B, 4 producers: >= 1.5x one producer (medians)"
                                 : "64 B, 4 producers: >= 1.0x one producer (medians)") &&
                goals;
    goals = check(large.megabytes().min >= 1000, "1 KiB: >= 1 GB/s of frames, every run") && goals;
    goals = check(busy.agent.p99Ms < (eightCores ? 1.0 : 2.0),
                  eightCores ? "heartbeat while streaming: p99 < 1 ms"
                             : "heartbeat while streaming: p99 < 2 ms") &&
            goals;
    if (busy.bare.p99Ms >= (eightCores ? 1.0 : 2.0))
        std::printf("    (the bare responder's p99 beside a streaming writer was %.3f ms here)\n",
                    busy.bare.p99Ms);
    goals = check(idle.agent.medianMs < 0.1, "heartbeat idle: p50 < 0.1 ms") && goals;
    if (idle.handedOver.medianMs >= 0.1)
        std::printf("    (a bare answer handed to a second thread took p50 %.3f ms here)\n",
                    idle.handedOver.medianMs);
    std::printf("%s\n", goals ? "all goals met" : "some goals missed");
    return goals ? 0 : 1;
}
