#include "CStopSignal.h"

#include <signal.h>

namespace TargetAgent {
namespace HostTool {

namespace {
volatile sig_atomic_t gStopRequested = 0;

void onStopSignal(int) { gStopRequested = 1; }
}  // namespace

void CStopSignal::install() {
    struct sigaction action {};
    action.sa_handler = &onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocking wait returns early
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool CStopSignal::requested() { return gStopRequested != 0; }

void CStopSignal::clear() { gStopRequested = 0; }

}  // namespace HostTool
}  // namespace TargetAgent
