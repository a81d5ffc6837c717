/*
 * Turns the kernel's resident page count for this process into bytes, with the parsing kept apart
 * from the reading so that it works on any text.
 */
#include "CProcessMemory.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace TargetAgent {
namespace Metrics {

uint64_t CProcessMemory::residentBytes() {
    std::ifstream statm("/proc/self/statm");
    const std::string text((std::istreambuf_iterator<char>(statm)),
                           std::istreambuf_iterator<char>());
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    return residentBytesOf(text, pageSize > 0 ? static_cast<uint64_t>(pageSize) : 4096);
}

uint64_t CProcessMemory::residentBytesOf(const std::string& statm, uint64_t pageSize) {
    std::istringstream fields(statm);
    uint64_t sizePages = 0, residentPages = 0;
    // An unreadable file leaves the text empty, which ends here as 0. With "9000 3000" and
    // 4096-byte pages the result is 3000 * 4096 = 12288000.
    if (!(fields >> sizePages >> residentPages)) return 0;
    return residentPages * pageSize;
}

}  // namespace Metrics
}  // namespace TargetAgent
