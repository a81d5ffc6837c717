#ifndef TARGET_AGENT_BENCH_SOAK_SOAK_RUN_H
#define TARGET_AGENT_BENCH_SOAK_SOAK_RUN_H

#include <atomic>
#include <string>
#include <vector>

#include "AgentProcess.h"
#include "HostTrace.h"
#include "ProcStats.h"

namespace TargetAgent {
namespace Soak {

struct SoakOptions {
    int durationSeconds = 180;
    unsigned rate = 1000;                // producer messages per second
    unsigned padTo = 100;                // producer payload bytes
    bool recording = false;              // Recorder.enabled; off: the buffering handler
    double hostOnSeconds = 3.0;          // each host stays this long
    double hostOffSeconds = 1.0;         // then the agent is alone this long
    double controlPeriodSeconds = 0.25;  // a command-and-control client comes and goes
    int samples = 12;                    // rows of the resource table
    unsigned short port = 21590;
    std::string level = "PRIO_INFORMATION";
    bool keepDir = false;

    // Parses --duration S --rate N --pad N --recording --host-on S --host-off S
    // --control-period S --samples N --port P --level L --keep; false (with a message) on error.
    bool parse(int argc, char** argv, std::string& error);
    static std::string usage();
};

// An hour of a device's life compressed into minutes: the producer plugin streams steadily,
// hosts connect and vanish every few seconds, command-and-control clients come and go, and
// the agent's memory, descriptors and threads are sampled throughout. At the end the stream is
// accounted for: what was produced, received live, replayed, and lost where the design drops.
class SoakRun {
public:
    explicit SoakRun(const SoakOptions& options);
    // Runs the whole soak and prints the report; the process exit status (0: all accounted).
    int run();

private:
    struct Sample {
        double seconds;
        ProcStats stats;
        uint64_t produced;
        uint64_t received;
        uint64_t hosts;
        uint64_t controlClients;
    };

    void churnControlClients();
    void sampleResources();
    bool serveOneHost(bool last);
    void printReport(int exitCode, uint64_t sent, uint64_t sentOffline) const;
    double elapsedSeconds() const;

    SoakOptions mOptions;
    Testing::AgentProcess mAgent;
    std::vector<Testing::HostTrace> mTraces;
    std::vector<Sample> mSamples;
    std::atomic<bool> mFinished{false};
    std::atomic<uint64_t> mReceived{0};
    std::atomic<uint64_t> mHosts{0};
    std::atomic<uint64_t> mControlClients{0};
    std::atomic<uint64_t> mPingsSent{0};
    uint64_t mHeartbeatsSent = 0;
    uint64_t mHeartbeatsAnswered = 0;
    long long mStartNs = 0;
};

}  // namespace Soak
}  // namespace TargetAgent

#endif
