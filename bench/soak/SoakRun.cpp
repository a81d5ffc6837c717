/*
 * Puts one agent process under load from three threads: the calling thread serves one host after
 * another, a second samples resources, and a third opens and closes control clients. They share
 * the atomic counters and the mFinished flag, while the traces and heartbeat counts stay with the
 * calling thread and mSamples belongs to the sampler until it is joined. The agent has to be up
 * before the threads start, and both must be joined before the final sample, the stop and the
 * report. The traces collected per host are what the closing sequence check works on.
 */
#include "SoakRun.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "ConfBuilder.h"
#include "HostClient.h"
#include "HostSession.h"
#include "ProducerControl.h"

namespace TargetAgent {
namespace Soak {

using Testing::ProducerControl;
using Testing::ProducerProgress;

namespace {
using Clock = std::chrono::steady_clock;

long long nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// Converts to whole microseconds first, so that a fraction such as 0.25 s becomes 250000 and is
// not cut to zero.
void sleepSeconds(double seconds) {
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(seconds * 1e6)));
}
}  // namespace

bool SoakOptions::parse(int argc, char** argv, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        // Takes the argument after the option and moves i onto it, so that the loop does not read
        // it as an option itself. With no argument left it sets error and returns null, which
        // makes the branch condition false and lets the chain fall through to the final else.
        auto value = [&](const char* what) -> const char* {
            if (i + 1 >= argc) {
                error = name + " needs " + what;
                return nullptr;
            }
            return argv[++i];
        };
        const char* text = nullptr;
        if (name == "--recording") {
            recording = true;
        } else if (name == "--keep") {
            keepDir = true;
        } else if (name == "--duration" && (text = value("seconds"))) {
            durationSeconds = std::atoi(text);
        } else if (name == "--rate" && (text = value("messages per second"))) {
            rate = static_cast<unsigned>(std::atoi(text));
        } else if (name == "--pad" && (text = value("bytes"))) {
            padTo = static_cast<unsigned>(std::atoi(text));
        } else if (name == "--host-on" && (text = value("seconds"))) {
            hostOnSeconds = std::atof(text);
        } else if (name == "--host-off" && (text = value("seconds"))) {
            hostOffSeconds = std::atof(text);
        } else if (name == "--control-period" && (text = value("seconds"))) {
            controlPeriodSeconds = std::atof(text);
        } else if (name == "--samples" && (text = value("count"))) {
            samples = std::atoi(text);
        } else if (name == "--port" && (text = value("port"))) {
            port = static_cast<unsigned short>(std::atoi(text));
        } else if (name == "--level" && (text = value("a PRIO_ level"))) {
            level = text;
        } else {
            // An option that lacks its value ends up here too; the test keeps its more exact
            // message from being replaced.
            if (error.empty()) error = "unknown option " + name;
            return false;
        }
        // The caller has to pass in an empty error: text left from earlier would end the parsing
        // at the first option.
        if (!error.empty()) return false;
    }
    // atoi and atof return 0 for text that does not start with a number, so such input for these
    // four settings is refused here as well. samples must not be 0 because sampleResources()
    // divides by it. A host-off time of 0 is accepted and makes the next host follow without a
    // pause.
    if (durationSeconds <= 0 || samples <= 0 || hostOnSeconds <= 0 || controlPeriodSeconds <= 0) {
        error = "durations and counts must be positive";
        return false;
    }
    return true;
}

std::string SoakOptions::usage() {
    return "usage: ta_soak [--duration S] [--rate N] [--pad N] [--recording] [--host-on S]\n"
           "               [--host-off S] [--control-period S] [--samples N] [--port P]\n"
           "               [--level PRIO_...] [--keep]\n";
}

SoakRun::SoakRun(const SoakOptions& options) : mOptions(options) {}

// Meaningful only once run() has set mStartNs; before that the result is the raw reading of the
// clock.
double SoakRun::elapsedSeconds() const { return (nowNs() - mStartNs) / 1e9; }

// Runs on its own thread until mFinished is set. Connections alternate between a heartbeat request
// and a ping, so the default period of 0.25 s gives at most four clients and two pings a second. A
// failed connect is not counted and leaves the alternation where it was.
void SoakRun::churnControlClients() {
    uint64_t count = 0;
    while (!mFinished) {
        Testing::ControlClient client;
        if (client.connect(2000)) {
            // One request per client: two in one read would make the server drop the second.
            if (count++ % 2 == 0) {
                client.sendRequest(3, Testing::HostClient::heartbeatRequestPayload());
            } else if (client.sendRequest(ProducerControl::kType, "ping")) {
                // Counts only pings whose send succeeded, since the report sets this number
                // against the echoes that the hosts saw.
                ++mPingsSent;
            }
            ++mControlClients;
        }
        client.close();
        sleepSeconds(mOptions.controlPeriodSeconds);
    }
}

// Runs on its own thread and wakes every 50 ms instead of sleeping a whole interval, so that it
// notices mFinished soon and does not hold up the join in run(). With the defaults, 180 s over 12
// samples puts a row at 0, 15, 30 s and so on.
void SoakRun::sampleResources() {
    const double interval = static_cast<double>(mOptions.durationSeconds) / mOptions.samples;
    double next = 0;
    while (!mFinished) {
        if (elapsedSeconds() >= next) {
            mSamples.push_back({elapsedSeconds(), ProcStats::sample(mAgent.pid()),
                                ProducerControl::progress(mAgent).sent, mReceived.load(),
                                mHosts.load(), mControlClients.load()});
            // Adding to the planned time, not to the current one, keeps a late sample from
            // shifting all the later ones.
            next += interval;
        }
        sleepSeconds(0.05);
    }
}

// Takes one host from connection to close and files its trace. False means that the host could not
// be opened or, for the last one, that the end of the stream did not arrive; either makes the soak
// fail. mReceived grows only after a host has closed, so the received column of the table moves in
// steps and trails the produced one.
bool SoakRun::serveOneHost(bool last) {
    Testing::HostSession host(ProducerControl::kType);
    if (!host.open(mOptions.port)) {
        std::fprintf(stderr, "soak: host %llu got no calibration message first\n",
                     static_cast<unsigned long long>(mHosts.load()));
        return false;
    }
    ++mHosts;
    ++mHeartbeatsSent;
    if (host.heartbeat()) ++mHeartbeatsAnswered;
    bool complete = true;
    if (!last) {
        const auto until = Clock::now() + std::chrono::microseconds(
                                              static_cast<long long>(mOptions.hostOnSeconds * 1e6));
        // The condition ignores the trace and looks only at the clock, so the host keeps reading
        // for its whole stay. The timeout lies 5 s beyond that, 8000 ms for a stay of 3 s, so it
        // does not cut the stay short.
        host.readUntil([&](const Testing::HostTrace&) { return Clock::now() >= until; },
                       static_cast<int>(mOptions.hostOnSeconds * 1000) + 5000);
        // mHosts has already been raised for this host, so the first passes false, the second
        // true, and so on; a run with several hosts goes through both ways of closing.
        host.close(mHosts % 2 == 0);
    } else {
        // The last host stops the producer and takes the tail of the stream.
        host.sendToProducer("stop");
        complete =
            ProducerControl::waitFor(mAgent, [](const ProducerProgress& p) { return p.done; });
        // Read only after the wait for done: while the producer is still sending, the count could
        // grow and the target below would be too low.
        const uint64_t sent = ProducerControl::progress(mAgent).sent;
        // Sequence numbers count from 0: after 500 messages the last one is 499, and 499 + 1 >=
        // 500 ends the read. The test for an empty sequence must come first, because back() needs
        // an element. If the producer never reported done, the read is skipped.
        complete =
            complete && host.readUntil(
                            [sent](const Testing::HostTrace& trace) {
                                return !trace.sequence.empty() && trace.sequence.back() + 1 >= sent;
                            },
                            30000);
        host.close(false);
    }
    mReceived += host.trace().sequence.size();
    // Stored even when the tail is incomplete, so that the report still accounts for what this
    // host received.
    mTraces.push_back(host.trace());
    return complete;
}

// Returns 2 when the agent does not start, 1 when the soak ran but a check failed, and 0
// otherwise.
int SoakRun::run() {
    Testing::ConfBuilder conf(mOptions.port);
    conf.level(mOptions.level);
    conf.recorder(mOptions.recording, mOptions.recording ? 1 : 0, true, "soak", "recordings/");
    conf.plugin("producer", ProducerControl::library(),
                ProducerControl::properties(mOptions.rate, mOptions.padTo));
    mAgent.writeConf(conf.xml());
    if (mOptions.keepDir) setenv("TA_KEEP_TEST_DIRS", "1", 1);
    std::printf("soak: agent in %s, port %u, %d s\n", mAgent.workDir().c_str(), mOptions.port,
                mOptions.durationSeconds);
    // When stdout goes to a pipe or a file it is buffered in blocks, and this line would otherwise
    // appear only much later.
    std::fflush(stdout);
    if (!mAgent.start({}, mOptions.port)) {
        std::fprintf(stderr, "soak: the agent did not start:\n%s", mAgent.stdoutText().c_str());
        return 2;
    }
    // Must be set before the sampler exists: the thread reads it without a lock, and starting the
    // thread afterwards is what makes the value visible to it.
    mStartNs = nowNs();
    std::thread sampler([this] { sampleResources(); });
    std::thread control([this] { churnControlClients(); });

    bool served = true;
    // The time is checked only between hosts, so a host in progress finishes its stay and its
    // pause, and the last host comes on top of the duration.
    while (served && elapsedSeconds() < mOptions.durationSeconds) {
        served = serveOneHost(false);
        sleepSeconds(mOptions.hostOffSeconds);
    }
    const bool tailComplete = served && serveOneHost(true);
    // Reached after a failed host as well: both threads have to end and be joined, since
    // destroying a joinable std::thread terminates the program.
    mFinished = true;
    control.join();
    sampler.join();
    // Taken after the join, so that mSamples never has two writers, and before stop(), while /proc
    // still lists the agent.
    mSamples.push_back({elapsedSeconds(), ProcStats::sample(mAgent.pid()),
                        ProducerControl::progress(mAgent).sent, mReceived.load(), mHosts.load(),
                        mControlClients.load()});
    const ProducerProgress progress = ProducerControl::progress(mAgent);
    const int exitCode = mAgent.stop();
    printReport(exitCode, progress.sent, progress.offline);
    const Testing::SequenceCheck check = Testing::SequenceCheck::run(mTraces, progress.sent);
    // Each condition can fail the run by itself. The heartbeat counters need no atomics because
    // only this thread touches them.
    const bool ok = served && tailComplete && check.ok() && exitCode == 0 &&
                    mHeartbeatsAnswered == mHeartbeatsSent;
    return ok ? 0 : 1;
}

// Reads mSamples without a lock, so the sampler must have been joined. It repeats the sequence
// check that run() makes on the same traces and count, which keeps the printed verdict in line
// with the exit status.
void SoakRun::printReport(int exitCode, uint64_t sent, uint64_t sentOffline) const {
    const Testing::SequenceCheck check = Testing::SequenceCheck::run(mTraces, sent);
    uint64_t replayed = 0, echoes = 0, foreign = 0;
    for (const Testing::HostTrace& trace : mTraces) {
        replayed += trace.producedBeforeCalibration();
        echoes += trace.echoes;
        foreign += trace.foreign;
    }
    std::printf(
        "\nsoak: %s, producer %u msg/s x %u B, host %.1f s on / %.1f s off, "
        "control client every %.2f s, level %s\n\n",
        mOptions.recording ? "recording (Recorder.enabled true)"
                           : "buffering (Recorder.enabled false)",
        mOptions.rate, mOptions.padTo, mOptions.hostOnSeconds, mOptions.hostOffSeconds,
        mOptions.controlPeriodSeconds, mOptions.level.c_str());
    std::printf(
        "| t (s) | VmRSS (KiB) | open fds | threads | produced | received | hosts | "
        "control clients |\n|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const Sample& s : mSamples) {
        std::printf("| %.0f | %ld | %d | %d | %llu | %llu | %llu | %llu |\n", s.seconds,
                    s.stats.residentKiB, s.stats.openFds, s.stats.threads,
                    static_cast<unsigned long long>(s.produced),
                    static_cast<unsigned long long>(s.received),
                    static_cast<unsigned long long>(s.hosts),
                    static_cast<unsigned long long>(s.controlClients));
    }
    // Leaves out the last host, which closes after the producer was told to stop: 60 traces give
    // 59 disconnects. The test for an empty list keeps the unsigned subtraction from wrapping
    // around.
    const uint64_t disconnects = mTraces.empty() ? 0 : mTraces.size() - 1;
    std::printf("\nproduced                     %llu (about %llu while no host was connected)\n",
                static_cast<unsigned long long>(sent),
                static_cast<unsigned long long>(sentOffline));
    std::printf("received by the hosts        %llu (%llu replayed from the buffer, %llu live)\n",
                static_cast<unsigned long long>(check.received),
                static_cast<unsigned long long>(replayed),
                static_cast<unsigned long long>(check.received - replayed));
    std::printf(
        "lost in flight at disconnect %llu, at %llu of %llu disconnects (live messages "
        "queued in the dispatcher or unread by the vanished host)\n",
        static_cast<unsigned long long>(check.lostInFlight),
        static_cast<unsigned long long>(check.disconnectsWithLoss),
        static_cast<unsigned long long>(disconnects));
    std::printf("other loss or repetition     %s\n", check.ok() ? "none" : check.problems.c_str());
    // For example, 1000 produced messages balance with 990 received and 10 lost in flight.
    std::printf("produced = received + lost   %s\n",
                sent == check.received + check.lostInFlight ? "yes" : "NO");
    std::printf("heartbeats answered          %llu of %llu\n",
                static_cast<unsigned long long>(mHeartbeatsAnswered),
                static_cast<unsigned long long>(mHeartbeatsSent));
    std::printf("echoes of control pings      %llu received of %llu pings sent\n",
                static_cast<unsigned long long>(echoes),
                static_cast<unsigned long long>(mPingsSent.load()));
    std::printf("foreign frames               %llu\n", static_cast<unsigned long long>(foreign));
    std::printf("agent exit code on SIGTERM   %d\n", exitCode);
    // Three samples are the least that leave two to compare once the first is dropped.
    if (mSamples.size() >= 3) {
        // The first sample is taken while the agent warms up; growth is measured after it.
        const Sample& warm = mSamples[1];
        const Sample& last = mSamples.back();
        // Both bounds start from the warm sample, so the range printed below leaves the first
        // sample out.
        int fdMin = warm.stats.openFds, fdMax = warm.stats.openFds;
        for (size_t i = 1; i < mSamples.size(); ++i) {
            fdMin = std::min(fdMin, mSamples[i].stats.openFds);
            fdMax = std::max(fdMax, mSamples[i].stats.openFds);
        }
        // The plus flag prints the sign of the change: 20000 to 20480 KiB shows as +480.
        std::printf("VmRSS after warm-up          %ld -> %ld KiB (%+ld KiB)\n",
                    warm.stats.residentKiB, last.stats.residentKiB,
                    last.stats.residentKiB - warm.stats.residentKiB);
        std::printf("open fds after warm-up       %d .. %d\n", fdMin, fdMax);
    }
}

}  // namespace Soak
}  // namespace TargetAgent
