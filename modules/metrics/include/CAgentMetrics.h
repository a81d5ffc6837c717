#ifndef TARGET_AGENT_METRICS_C_AGENT_METRICS_H
#define TARGET_AGENT_METRICS_C_AGENT_METRICS_H

#include "CMessageTypeCounters.h"
#include "CMetricBalance.h"
#include "CMetricCounter.h"
#include "CMetricGauge.h"
#include "CMetricTimestamp.h"

namespace TargetAgent {
namespace Metrics {

// Every figure the agent exports about its work. Bumped where the event happens, one line each
// (`metrics().framesSent.add(n);`); read by the health and metrics server.
struct CAgentMetrics {
    // The host connection
    CMetricGauge hostConnected;      // 1 while a host is connected, else 0
    CMetricCounter hostConnections;  // hosts accepted and served
    CMetricCounter heartbeatsAnswered;
    CMetricCounter heartbeatsDropped;  // not answered: the answers already waiting are enough
    CMetricTimestamp hostLastRead;     // a write to the host connection last completed
    CMetricGauge observersConnected;   // observer hosts beside the primary
    CMetricCounter observerDisconnectsClosed;  // observers that closed or whose connection failed
    CMetricCounter observerDisconnectsBehind;  // observers past Network.ObserverQueueLimit

    // Plugin messages
    CMessageTypeCounters pluginMessages;  // sent by plugins, by type
    CMetricCounter framesSent;            // frames written to the host completely
    CMetricCounter bytesSent;             // bytes written to the host socket
    CMetricBalance sendQueueBytes;        // memory of the records waiting for the host
    CMetricCounter messagesRecorded;      // written to a recording or buffer file
    CMetricCounter messagesReplayed;      // read back from a file and handed to the host
    CMetricGauge backlogBytes;            // bytes on disk waiting to be replayed to a host
    CMetricCounter messagesDiverted;      // sent to the backlog because the send queue was full

    // Messages lost, by reason
    CMetricCounter droppedSendFailure;  // a write to the host failed
    CMetricCounter droppedQueueClosed;  // still queued (or sent) when the connection closed
    CMetricCounter droppedBufferLimit;  // the buffering backlog reached its size limit
    CMetricCounter droppedDiskFull;     // the file system had no room for the record

    // Command and control
    CMetricGauge controlClients;  // connected now
    CMetricCounter controlRequests;

    // Console output
    CMetricCounter consoleLinesDropped;  // log lines standard error could not take in time
    // TLS handshakes refused (plain-text clients, certificates not accepted, stalled), by port
    CMetricCounter tlsRefusedHost;
    CMetricCounter tlsRefusedControl;
    CMetricCounter tlsRefusedMetrics;
};

// The process's one set of figures. Constant-initialised (its atomics start at 0 before any code
// runs) and trivially destroyed, so it may be counted into from any thread at any time, and a
// call site costs no more than the atomic operation.
extern CAgentMetrics gAgentMetrics;
inline CAgentMetrics& metrics() { return gAgentMetrics; }

}  // namespace Metrics
}  // namespace TargetAgent

#endif
