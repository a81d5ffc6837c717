// Times `tahost plot` on a generated resource-monitor recording: min, median and max of the
// wall time and of the peak resident memory over repeated runs, and the size of the chart.
//
//   bench_tahost_plot [--samples N] [--repeat R] [--html] [--dir DIR]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CHostConnection.h"

namespace {

using TargetAgent::HostTool::CHostConnection;

struct Run {
    double seconds;
    double peakMiB;
};

// A recording as the resource monitor writes it, one sample every 100 ms from a fixed
// wall-clock time, with values that change on every sample so that thinning has work to do.
uint64_t writeRecording(const std::string& path, uint64_t samples) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string chunk;
    for (uint64_t i = 0; i < samples; ++i) {
        char payload[96];
        // The processor value moves 37 points at a time modulo 100, giving 0.0, 37.1, 74.2, 11.3.
        // The available memory moves in steps of 7919 and wraps within 9000000 to 9499999.
        std::snprintf(payload, sizeof payload,
                      "cpu=%llu.%llu mem_total_kb=16303412 "
                      "mem_available_kb=%llu",
                      static_cast<unsigned long long>((i * 37) % 100),
                      static_cast<unsigned long long>(i % 10),
                      static_cast<unsigned long long>(9000000 + (i * 7919) % 500000));
        chunk +=
            CHostConnection::encodeFrame(2, payload, 1797588000000 + static_cast<int64_t>(i) * 100);
        // Writing in pieces of about 1 MiB keeps this process small even for millions of samples.
        // That matters for the measurement too: on Linux the child's peak memory also covers its
        // time as a copy of this process, before exec.
        if (chunk.size() > (1u << 20)) {
            out << chunk;
            chunk.clear();
        }
    }
    out << chunk;
    // Closed before the size is taken, since bytes still in the stream's buffer would be missing
    // from it.
    out.close();
    return std::filesystem::file_size(path);
}

// Runs the tool once in a child process. The time spans from before the fork until the child is
// reaped, so it includes process start. A failed run ends the whole benchmark, because its figures
// would distort the spread.
Run plotOnce(const std::string& input, const std::string& output) {
    std::fflush(stdout);  // the child must not write our buffered lines again
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        // Silences only stdout, so error messages of the tool stay visible. The child leaves
        // through _exit, which skips the parent's exit handlers and buffers; 127 is the shell's
        // status for a command that could not be run.
        if (std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(127);
        ::execl(TAHOST_BINARY, TAHOST_BINARY, "plot", input.c_str(), "-o", output.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    // Filled by wait4 with the usage of this one child. getrusage with RUSAGE_CHILDREN would give
    // the largest peak of all runs so far instead.
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The exit code has a meaning only after a normal exit, so death by a signal is tested first.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "tahost plot failed (status %d)\n", status);
        std::exit(1);
    }
    // Linux gives ru_maxrss in KiB: 204800 becomes 200 MiB.
    return {seconds, static_cast<double>(usage.ru_maxrss) / 1024.0};
}

// Takes the values by copy because it sorts them. There must be at least one, which main() ensures
// by raising repeat to 1 or more. The median is the element at size / 2: index 2 for five values,
// and for four the upper of the middle two.
void printSpread(const char* what, std::vector<double> values, const char* unit) {
    std::sort(values.begin(), values.end());
    std::printf("%-12s min %8.2f  median %8.2f  max %8.2f %s\n", what, values.front(),
                values[values.size() / 2], values.back(), unit);
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t samples = 3000000;
    int repeat = 5;
    bool html = false;
    std::string dir = std::filesystem::temp_directory_path().string();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--samples" && i + 1 < argc)
            samples = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--repeat" && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--html")
            html = true;
        else if (arg == "--dir" && i + 1 < argc)
            dir = argv[++i];
        else {
            // An option that lacks its value lands here too, as its condition asks for a following
            // argument.
            std::fprintf(stderr, "usage: %s [--samples N] [--repeat R] [--html] [--dir DIR]\n",
                         argv[0]);
            return 1;
        }
    }
    // The process id keeps benchmarks that run at the same time in one directory from sharing
    // files.
    const std::string input = dir + "/bench-plot-" + std::to_string(::getpid()) + ".bin";
    const std::string output = input + (html ? ".html" : ".svg");
    const uint64_t bytes = writeRecording(input, samples);
    std::printf("tahost plot: %llu samples, %.1f MB, %s, %d runs\n",
                static_cast<unsigned long long>(samples), static_cast<double>(bytes) / 1e6,
                html ? "html" : "svg", repeat);
    std::vector<double> seconds, peaks;
    for (int i = 0; i < repeat; ++i) {
        const Run run = plotOnce(input, output);
        seconds.push_back(run.seconds);
        peaks.push_back(run.peakMiB);
    }
    printSpread("wall time", seconds, "s");
    printSpread("peak memory", peaks, "MiB");
    std::printf("chart        %.1f kB\n",
                static_cast<double>(std::filesystem::file_size(output)) / 1024.0);
    std::filesystem::remove(input);
    std::filesystem::remove(output);
    return 0;
}
