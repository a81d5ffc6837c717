/*
 * Lets the plugin tests observe an agent from outside, through its files, frames and memory
 * mappings. The log helpers read the whole file anew on each call, so they can follow a log that
 * is still growing. Both frame readers leave out calibration messages, so tests see plugin traffic
 * only.
 */
#include "PluginTestSupport.h"

#include <algorithm>
#include <fstream>

#include "Deadline.h"
#include "WaitUntil.h"

namespace TargetAgent {
namespace Testing {

namespace {
const int kCalibrationType = 99;
}

std::string testPlugin(const std::string& name) {
    return AgentProcess::testPluginDir() + "/lib" + name + ".so";
}

std::string samplePlugin(const std::string& name) {
    return AgentProcess::pluginDir() + "/lib" + name + ".so";
}

std::vector<std::string> fileLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

bool waitForLine(const std::string& path, const std::string& line, int timeoutMs) {
    return waitUntil(
        [&] {
            // The whole line has to match, whereas countLines compares only its beginning.
            const std::vector<std::string> lines = fileLines(path);
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        },
        timeoutMs);
}

size_t countLines(const std::string& path, const std::string& prefix) {
    size_t count = 0;
    for (const std::string& line : fileLines(path))
        if (line.compare(0, prefix.size(), prefix) == 0) ++count;
    return count;
}

bool readPluginFrame(HostClient& host, Frame& frame, int timeoutMs) {
    const Deadline deadline(timeoutMs);
    while (true) {
        // One deadline covers all reads, so skipped frames use up its time: 200 ms into a 1000 ms
        // timeout, the next read gets 800.
        const int left = deadline.remainingMs();
        if (left == 0 || !host.readFrame(frame, left)) return false;
        if (frame.header.type() != kCalibrationType) return true;
    }
}

std::vector<Frame> drainPluginFrames(HostClient& host, int quietMs) {
    std::vector<Frame> frames;
    for (Frame& frame : host.drain(quietMs))
        if (frame.header.type() != kCalibrationType) frames.push_back(std::move(frame));
    return frames;
}

bool isMapped(pid_t pid, const std::string& fileName) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    // The slash makes the full file name match: "libecho.so" does not match "/tmp/mylibecho.so".
    const std::string suffix = "/" + fileName;
    while (std::getline(maps, line))
        if (line.size() >= suffix.size() &&
            line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0)
            return true;
    return false;
}

}  // namespace Testing
}  // namespace TargetAgent
