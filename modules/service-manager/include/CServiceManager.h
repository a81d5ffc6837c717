#ifndef TARGET_AGENT_SERVICE_MANAGER_C_SERVICE_MANAGER_H
#define TARGET_AGENT_SERVICE_MANAGER_C_SERVICE_MANAGER_H

#include <chrono>

namespace TargetAgent {
namespace ServiceManager {

// The notifications a service manager expects of a service started with Type=notify. Each is
// a datagram to the socket named by NOTIFY_SOCKET; without that variable (started by hand, or
// by a manager that does not listen) nothing is sent. Safe from any thread.
class CServiceManager {
public:
    // Whether this build can notify at all (libsystemd was found).
    static bool supported();
    // Whether a service manager listens for the notifications (NOTIFY_SOCKET is set).
    static bool notifying();

    // Start-up has finished: the components run and the ports listen.
    static void notifyReady();
    // The shutdown has begun.
    static void notifyStopping();

    // How often the service wants the watchdog kept alive: half the interval the manager
    // allows (WATCHDOG_USEC), so that one late turn does not cost the service its life. Zero
    // when no watchdog watches this process.
    static std::chrono::milliseconds watchdogPingInterval();
    // Keeps the watchdog alive for one more interval.
    static void pingWatchdog();
};

}  // namespace ServiceManager
}  // namespace TargetAgent

#endif
