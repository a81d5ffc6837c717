/*
 * Reads CPU counters and memory figures from /proc and turns them into one line of text per
 * sample. The counters only grow from boot on, so a load is the difference between two readings;
 * the constructor takes the first and each successful sample leaves its own for the next. Parsing,
 * arithmetic and formatting are static functions of their arguments, so they work on text from any
 * source.
 */
#include "ResourceSampler.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace TargetAgent {
namespace Plugins {

namespace {

bool readWholeFile(const char* path, std::string& text) {
    std::ifstream in(path);
    if (!in) return false;
    std::ostringstream content;
    // Files in /proc report a size of 0, so the content is streamed until its end instead of being
    // sized first.
    content << in.rdbuf();
    text = content.str();
    return !text.empty();
}

// The value of a "Name:   1234 kB" line, if present.
bool meminfoValue(const std::string& text, const std::string& name, unsigned long long& value) {
    const std::string key = name + ":";
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Matching from the line start up to the colon keeps "Cached" from finding "SwapCached:".
        if (line.compare(0, key.size(), key) != 0) continue;
        std::istringstream field(line.substr(key.size()));
        return static_cast<bool>(field >> value);
    }
    return false;
}

}  // namespace

ResourceSampler::ResourceSampler() {
    std::string procStat;
    // If this fails, the previous reading stays all zero and the first load covers the time since
    // boot.
    if (readWholeFile("/proc/stat", procStat)) parseCpuTimes(procStat, mPrevious);
}

bool ResourceSampler::sample(std::string& payload) {
    std::string procStat, procMeminfo;
    CpuTimes now;
    MemoryInfo memory;
    if (!readWholeFile("/proc/stat", procStat) || !parseCpuTimes(procStat, now)) return false;
    if (!readWholeFile("/proc/meminfo", procMeminfo) || !parseMemoryInfo(procMeminfo, memory))
        return false;
    payload = formatPayload(cpuLoadPermille(mPrevious, now), memory);
    // Reached only on success, so after a failed sample the next load spans the longer gap.
    mPrevious = now;
    return true;
}

bool ResourceSampler::parseCpuTimes(const std::string& procStat, CpuTimes& times) {
    std::istringstream line(procStat.substr(0, procStat.find('\n')));
    std::string label;
    // user nice system idle iowait irq softirq steal; guest time is already counted in user.
    unsigned long long field[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    line >> label;
    if (label != "cpu") return false;
    int read = 0;
    while (read < 8 && line >> field[read]) ++read;
    // The first four fields reach up to idle; later ones that a kernel does not print count as 0.
    if (read < 4) return false;
    unsigned long long total = 0;
    for (unsigned long long value : field) total += value;
    const unsigned long long idle = field[3] + field[4];
    times.total = total;
    times.busy = total - idle;
    return true;
}

bool ResourceSampler::parseMemoryInfo(const std::string& procMeminfo, MemoryInfo& memory) {
    if (!meminfoValue(procMeminfo, "MemTotal", memory.totalKb)) return false;
    if (meminfoValue(procMeminfo, "MemAvailable", memory.availableKb)) return true;
    // Kernels before 3.14 have no MemAvailable: estimate it the way free(1) used to.
    unsigned long long freeKb = 0, buffersKb = 0, cachedKb = 0;
    if (!meminfoValue(procMeminfo, "MemFree", freeKb)) return false;
    meminfoValue(procMeminfo, "Buffers", buffersKb);
    meminfoValue(procMeminfo, "Cached", cachedKb);
    memory.availableKb = freeKb + buffersKb + cachedKb;
    if (memory.availableKb > memory.totalKb) memory.availableKb = memory.totalKb;
    return true;
}

unsigned ResourceSampler::cpuLoadPermille(const CpuTimes& before, const CpuTimes& after) {
    // Counters that stand still or run backwards would give a zero divisor or a wrapped unsigned
    // difference.
    if (after.total <= before.total || after.busy < before.busy) return 0;
    const unsigned long long total = after.total - before.total;
    const unsigned long long busy = after.busy - before.busy;
    if (busy >= total) return 1000;
    // Adding half the divisor rounds to nearest: 2 busy of 3 ticks gives 2001 / 3 = 667, printed
    // as 66.7.
    return static_cast<unsigned>((busy * 1000 + total / 2) / total);
}

std::string ResourceSampler::formatPayload(unsigned cpuPermille, const MemoryInfo& memory) {
    // Formatted by hand so that the decimal point never depends on the process locale.
    char text[96];
    std::snprintf(text, sizeof text, "cpu=%u.%u mem_total_kb=%llu mem_available_kb=%llu",
                  cpuPermille / 10, cpuPermille % 10, memory.totalKb, memory.availableKb);
    return text;
}

}  // namespace Plugins
}  // namespace TargetAgent
