#include "CServiceManager.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#ifdef TA_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace TargetAgent {
namespace ServiceManager {

namespace {

void notify(const char* state) {
#ifdef TA_HAVE_SYSTEMD
    // The environment stays as it is: the watchdog's pings need NOTIFY_SOCKET later on.
    (void)sd_notify(0, state);
#else
    (void)state;
#endif
}

}  // namespace

bool CServiceManager::supported() {
#ifdef TA_HAVE_SYSTEMD
    return true;
#else
    return false;
#endif
}

bool CServiceManager::notifying() { return supported() && std::getenv("NOTIFY_SOCKET") != nullptr; }

void CServiceManager::notifyReady() { notify("READY=1"); }

void CServiceManager::notifyStopping() { notify("STOPPING=1"); }

std::chrono::milliseconds CServiceManager::watchdogPingInterval() {
#ifdef TA_HAVE_SYSTEMD
    uint64_t allowedMicroseconds = 0;
    // Also checks WATCHDOG_PID, so that a child that inherited the variables stays quiet.
    if (sd_watchdog_enabled(0, &allowedMicroseconds) <= 0 || allowedMicroseconds == 0)
        return std::chrono::milliseconds(0);
    const auto half = std::chrono::microseconds(allowedMicroseconds / 2);
    return std::max(std::chrono::milliseconds(1),
                    std::chrono::duration_cast<std::chrono::milliseconds>(half));
#else
    return std::chrono::milliseconds(0);
#endif
}

void CServiceManager::pingWatchdog() { notify("WATCHDOG=1"); }

}  // namespace ServiceManager
}  // namespace TargetAgent
