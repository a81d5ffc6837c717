/*
 * Gathers memory, CPU time and start time for one scrape. current() reads the first two afresh on
 * each call, while startTimeOf() works out the start time once, from the texts of two proc files.
 * A figure that cannot be read becomes 0 instead of raising an error.
 */
#include "CProcessFigures.h"

#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "CProcessMemory.h"

namespace TargetAgent {
namespace Metrics {

namespace {
// Reads to the end of the data, as proc files report a size of 0. A file that does not open gives
// an empty text, which startTimeOf() turns into 0.
std::string fileText(const char* path) {
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

double processCpuSeconds() {
    timespec time{};
    if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time) != 0) return 0;
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}
}  // namespace

CProcessFigures CProcessFigures::current() {
    CProcessFigures figures;
    figures.residentBytes = CProcessMemory::residentBytes();
    figures.cpuSeconds = processCpuSeconds();
    // The start time does not change: read once.
    static const double startTime =
        startTimeOf(fileText("/proc/self/stat"), fileText("/proc/stat"), ::sysconf(_SC_CLK_TCK));
    figures.startTimeSeconds = startTime;
    return figures;
}

double CProcessFigures::startTimeOf(const std::string& processStat, const std::string& systemStat,
                                    long ticksPerSecond) {
    // The command name (field 2) is in parentheses and may hold blanks and parentheses itself:
    // the fields are counted from the last ')'.
    const size_t nameEnd = processStat.rfind(')');
    // sysconf() returns -1 on failure; this also keeps the division below from dividing by 0.
    if (nameEnd == std::string::npos || ticksPerSecond <= 0) return 0;
    std::istringstream fields(processStat.substr(nameEnd + 1));
    std::string field;
    unsigned long long startTicks = 0;
    // The text behind the name starts with field 3. A text that ends before field 22 leaves
    // startTicks at 0.
    for (int number = 3; number <= 22 && fields >> field; ++number)
        if (number == 22) startTicks = std::strtoull(field.c_str(), nullptr, 10);
    if (startTicks == 0) return 0;

    std::istringstream lines(systemStat);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("btime ", 0) != 0) continue;
        const unsigned long long bootTime = std::strtoull(line.c_str() + 6, nullptr, 10);
        if (bootTime == 0) return 0;
        // With btime 1700000000, 12345 ticks at 100 per second give 1700000123.45.
        return static_cast<double>(bootTime) +
               static_cast<double>(startTicks) / static_cast<double>(ticksPerSecond);
    }
    return 0;
}

}  // namespace Metrics
}  // namespace TargetAgent
