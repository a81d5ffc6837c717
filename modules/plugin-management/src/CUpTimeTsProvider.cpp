/*
 * Reads the monotonic clock, which setting the system time does not move, and returns 0 if that
 * read fails.
 */
#include "CUpTimeTsProvider.h"

#include <time.h>

namespace TargetAgent {
namespace PluginManagement {

unsigned long long CUpTimeTsProvider::createTimestamp() const {
    timespec now = {};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
    // 2 s and 5999999 ns give 2005.
    return static_cast<unsigned long long>(now.tv_sec) * 1000ULL +
           static_cast<unsigned long long>(now.tv_nsec) / 1000000ULL;
}

}  // namespace PluginManagement
}  // namespace TargetAgent
