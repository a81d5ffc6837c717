/*
 * Expands a comma-separated list of cores and ranges into sorted, distinct numbers: "3,0-1,1"
 * gives 0, 1, 3.
 */
#include "CpuList.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

bool parseCpuList(const std::string& list, std::vector<int>& cores) {
    cores.clear();
    std::istringstream parts(list);
    std::string part;
    while (std::getline(parts, part, ',')) {
        const size_t dash = part.find('-');
        char* end = nullptr;
        const long first = std::strtol(part.c_str(), &end, 10);
        const long last =
            dash == std::string::npos ? first : std::strtol(part.c_str() + dash + 1, nullptr, 10);
        // CPU_SET needs numbers below CPU_SETSIZE. A reversed range such as "5-3" fails too, and
        // the cores of earlier parts stay in the vector.
        if (end == part.c_str() || first < 0 || last < first || last >= CPU_SETSIZE) return false;
        for (long cpu = first; cpu <= last; ++cpu) cores.push_back(static_cast<int>(cpu));
    }
    std::sort(cores.begin(), cores.end());
    cores.erase(std::unique(cores.begin(), cores.end()), cores.end());
    return !cores.empty();
}
