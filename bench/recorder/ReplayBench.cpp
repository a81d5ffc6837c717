// Replay speed from the buffer file to a connected host, beside live streaming of the same
// records through the same agent, host and plugin in the same run.
//   replay:    the plugin sends N records while no host is connected (buffered in the file);
//              timed from the host's connect to the last replayed frame received.
//   streaming: with the host connected the plugin sends N records at once;
//              timed from the command to the last frame received.
// Usage: bench_recorder_replay [records] [payload bytes]   (defaults 200000 100)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "AgentProcess.h"
#include "ConfBuilder.h"
#include "HostClient.h"
#include "WaitUntil.h"

using namespace TargetAgent::Testing;
using Clock = std::chrono::steady_clock;

namespace {

const unsigned short kPort = 21290;
const int kType = 7;

// Before any timing starts: how long this takes is not measured.
bool waitSent(const AgentProcess& agent, unsigned long total) {
    const std::string expected = "sent " + std::to_string(total) + "\n";
    return waitUntil([&] { return AgentProcess::readFile(agent.path("progress")) == expected; },
                     120000);
}

bool command(unsigned long count, unsigned long size) {
    ControlClient control;
    return control.connect() &&
           control.sendRequest(kType, "send " + std::to_string(count) + " " + std::to_string(size));
}

// Reads `count` frames of the producer's type; returns the seconds since `start`, or -1.
double receive(HostClient& host, unsigned long count, Clock::time_point start) {
    unsigned long received = 0;
    Frame frame;
    while (received < count) {
        if (!host.readFrame(frame, 30000)) return -1;
        if (frame.header.type() == kType) ++received;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void report(const char* name, unsigned long count, unsigned long size, double seconds) {
    const double bytes = static_cast<double>(count) * static_cast<double>(size);
    std::printf("%-10s %9lu records %7lu B  %8.3f s  %10.0f records/s  %8.1f MB/s\n", name, count,
                size, seconds, count / seconds, bytes / seconds / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned long count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200000;
    const unsigned long size = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100;

    AgentProcess agent;
    agent.writeConf(ConfBuilder(kPort)
                        .level("PRIO_WARNING")
                        .plugin("Producer",
                                AgentProcess::testPluginDir() + "/librecorder_producer.so",
                                {{"Type", std::to_string(kType)}, {"ProgressFile", "progress"}})
                        .xml());
    if (!agent.start({}, kPort)) {
        std::fprintf(stderr, "agent did not start\n%s", agent.logText().c_str());
        return 1;
    }

    // Buffered while no host is connected, then replayed at the connection.
    if (!command(count, size) || !waitSent(agent, count)) return 2;
    HostClient host;
    const auto replayStart = Clock::now();
    if (!host.connect(kPort)) return 3;
    const double replay = receive(host, count, replayStart);

    // The same records streamed live to the connected host.
    const auto streamStart = Clock::now();
    if (!command(count, size)) return 4;
    const double streaming = receive(host, count, streamStart);
    agent.stop();
    if (replay < 0 || streaming < 0) {
        std::fprintf(stderr, "frames missing\n");
        return 5;
    }
    report("replay", count, size, replay);
    report("streaming", count, size, streaming);
    std::printf("replay / streaming = %.2f\n", streaming / replay);
    return 0;
}
