#ifndef TARGET_AGENT_BENCH_HOST_RUN_RESULT_H
#define TARGET_AGENT_BENCH_HOST_RUN_RESULT_H

#include <chrono>
#include <cstdint>
#include <string>

// What the host side of one benchmark run saw: frames, bytes and the time from the first data
// frame to the last; with the agent's CPU time where it was measured.
struct RunResult {
    bool ok = false;
    std::string error;
    uint64_t frames = 0;
    uint64_t bytes = 0;  // frame bytes on the wire, headers included
    double seconds = 0;
    std::chrono::steady_clock::time_point firstFrame, lastFrame;  // the data frames'
    double cpuSeconds = -1;  // the agent's, while it sent these frames; -1 when not measured
    double handoverNs = -1;  // the agent's cores' cache-line round trip before the run, or -1
    double messagesPerSecond() const { return seconds > 0 ? (frames - 1) / seconds : 0; }
    double megabytesPerSecond() const { return seconds > 0 ? bytes / seconds / 1e6 : 0; }
    double cpuMicrosecondsPerMessage() const { return cpuSeconds * 1e6 / frames; }
    double handoverRoundTripNs() const { return handoverNs; }

    // Once the reader stopped after `dataFrames` data frames: the run done, timed up to now; or
    // ended short for `why` (the error, unless empty: the reader set its own).
    RunResult& finish(bool done, uint64_t dataFrames, const std::string& why) {
        if (!why.empty()) error = why;
        if (!done) return *this;
        lastFrame = std::chrono::steady_clock::now();
        ok = true;
        frames = dataFrames;
        seconds = std::chrono::duration<double>(lastFrame - firstFrame).count();
        return *this;
    }
};

#endif
