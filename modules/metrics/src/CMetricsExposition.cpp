/*
 * Builds the text of one scrape by appending family after family to a single string stream, in a
 * fixed order. Constructing a Family writes its HELP and TYPE lines and sample() adds the lines
 * below them, so a family's samples must be written before the next Family is constructed. The
 * counter and gauge helpers serve families with one unlabelled sample. Figures are loaded one by
 * one while other threads may go on counting, so the text is no snapshot of a single moment and
 * related figures can differ slightly.
 */
#include "CMetricsExposition.h"

#include <sstream>

namespace TargetAgent {
namespace Metrics {

namespace {

// Keeps a reference to the stream and the bare pointer to the name, so both must outlive it; the
// callers pass string literals as names.
class Family {
public:
    Family(std::ostringstream& out, const char* name, const char* type, const char* help)
        : mOut(out), mName(name) {
        mOut << "# HELP " << name << ' ' << help << '\n'
             << "# TYPE " << name << ' ' << type << '\n';
    }

    // Formats the number with the stream's own settings, so the precision set in render() applies
    // here.
    template <typename Value>
    const Family& sample(Value value) const {
        mOut << mName << ' ' << value << '\n';
        return *this;
    }

    // Only the label's value is escaped; its name and the metric's name go out as given.
    template <typename Value>
    const Family& sample(const char* label, const std::string& labelValue, Value value) const {
        mOut << mName << '{' << label << "=\"" << CMetricsExposition::labelValue(labelValue)
             << "\"} " << value << '\n';
        return *this;
    }

private:
    std::ostringstream& mOut;
    const char* mName;
};

// Writes `name` unchanged, so the caller supplies the _total ending.
void counter(std::ostringstream& out, const char* name, const char* help,
             const CMetricCounter& value) {
    Family(out, name, "counter", help).sample(value.value());
}

void gauge(std::ostringstream& out, const char* name, const char* help, const CMetricGauge& value) {
    Family(out, name, "gauge", help).sample(value.value());
}

// The balance is kept as two growing counters, but their difference can fall, so it is exported as
// a gauge.
void gauge(std::ostringstream& out, const char* name, const char* help,
           const CMetricBalance& value) {
    Family(out, name, "gauge", help).sample(value.value());
}

void renderHost(std::ostringstream& out, const CAgentMetrics& figures) {
    gauge(out, "ta_host_connected", "1 while a host is connected, else 0.", figures.hostConnected);
    counter(out, "ta_host_connections_total", "Host connections accepted.",
            figures.hostConnections);
    counter(out, "ta_heartbeats_answered_total", "Heartbeat requests answered.",
            figures.heartbeatsAnswered);
    counter(out, "ta_heartbeats_dropped_total",
            "Heartbeat requests not answered because answers already waited for the host.",
            figures.heartbeatsDropped);
    const Family lastRead(out, "ta_host_last_read_age_seconds", "gauge",
                          "Seconds since the host last took data (a write to the host connection "
                          "completed); no sample before the first.");
    // age() gives 0 before the first stamp, which would read as data taken just now, so the sample
    // is left out; the HELP and TYPE lines are written either way.
    if (figures.hostLastRead.stamped()) lastRead.sample(figures.hostLastRead.age());
    gauge(out, "ta_observers_connected",
          "Observer hosts connected beside the primary host (Network.MaxHosts above 1).",
          figures.observersConnected);
    // The temporary Family lives to the end of the statement, so the chained samples share its
    // header lines.
    Family(out, "ta_observer_disconnects_total", "counter",
           "Observer hosts disconnected, by reason: closed (by the host, or the connection "
           "failed), queue_limit (fell behind past Network.ObserverQueueLimit).")
        .sample("reason", "closed", figures.observerDisconnectsClosed.value())
        .sample("reason", "queue_limit", figures.observerDisconnectsBehind.value());
}

void renderAgent(std::ostringstream& out, const CMetricsExposition::Context& context) {
    Family(out, "ta_build_info", "gauge", "The agent's version, as a label; always 1.")
        .sample("version", context.version, 1);
    const Family plugins(out, "ta_plugin_loaded", "gauge",
                         "1 for a configured plugin that was loaded, 0 for one that failed to "
                         "load (or whose factory is missing or declined), by name.");
    // Samples keep the order of the list; an empty list leaves the family with its two header
    // lines only.
    for (const auto& plugin : context.plugins)
        plugins.sample("plugin", plugin.first, plugin.second ? 1 : 0);
}

void renderProcess(std::ostringstream& out, const CProcessFigures& process) {
    Family(out, "process_resident_memory_bytes", "gauge", "Resident memory size in bytes.")
        .sample(process.residentBytes);
    Family(out, "process_cpu_seconds_total", "counter",
           "Total user and system CPU time spent in seconds.")
        .sample(process.cpuSeconds);
    // A start time that is not known is written as 0, not left out.
    Family(out, "process_start_time_seconds", "gauge",
           "Start time of the process since unix epoch in seconds.")
        .sample(process.startTimeSeconds);
}

void renderMessages(std::ostringstream& out, const CAgentMetrics& figures) {
    const Family byType(out, "ta_plugin_messages_total", "counter",
                        "Messages sent by plugins, by message type.");
    // Goes by slot, not by type: slot 21 holds type 99, while value(21) would give the count of
    // "other". Slots still at 0 are written too, so each series exists from the first scrape.
    for (size_t slot = 0; slot < CMessageTypeCounters::kSlots; ++slot)
        byType.sample("type", CMessageTypeCounters::slotLabel(slot),
                      figures.pluginMessages.slotValue(slot));
    counter(out, "ta_frames_sent_total", "Frames written to the host.", figures.framesSent);
    counter(out, "ta_bytes_sent_total", "Bytes written to the host connection.", figures.bytesSent);
    gauge(out, "ta_send_queue_bytes",
          "Memory of the records waiting for the host (record, payload, queue slot).",
          figures.sendQueueBytes);
    counter(out, "ta_messages_recorded_total", "Messages written to a recording or buffer file.",
            figures.messagesRecorded);
    counter(out, "ta_messages_replayed_total", "Messages replayed from files to a host.",
            figures.messagesReplayed);
    gauge(out, "ta_backlog_bytes", "Bytes on disk waiting to be replayed to a host.",
          figures.backlogBytes);
    counter(out, "ta_messages_diverted_total",
            "Messages kept on disk instead of queued because the send queue was full.",
            figures.messagesDiverted);
    Family(out, "ta_messages_dropped_total", "counter", "Messages lost, by reason.")
        .sample("reason", "send_failure", figures.droppedSendFailure.value())
        .sample("reason", "queue_closed", figures.droppedQueueClosed.value())
        .sample("reason", "buffer_limit", figures.droppedBufferLimit.value())
        .sample("reason", "disk_full", figures.droppedDiskFull.value());
}

void renderControl(std::ostringstream& out, const CAgentMetrics& figures) {
    gauge(out, "ta_control_clients", "Command-and-control clients connected.",
          figures.controlClients);
    counter(out, "ta_control_requests_total", "Command-and-control requests received.",
            figures.controlRequests);
    counter(out, "ta_console_lines_dropped_total",
            "Log lines dropped because standard error could not take them in time.",
            figures.consoleLinesDropped);
    Family(out, "ta_tls_handshakes_refused_total", "counter",
           "TLS handshakes refused (failed, not allowed or stalled), by listener.")
        .sample("listener", "host", figures.tlsRefusedHost.value())
        .sample("listener", "control", figures.tlsRefusedControl.value())
        .sample("listener", "metrics", figures.tlsRefusedMetrics.value());
}

}  // namespace

std::string CMetricsExposition::render(const CAgentMetrics& figures, const Context& context) {
    // At the default of 6 digits a start time of 1700000123.45 would come out as 1.7e+09; integer
    // samples do not depend on the precision.
    std::ostringstream out;
    // Whole seconds of the start time and CPU time with millisecond decimals, not 6 digits.
    out.precision(15);
    renderAgent(out, context);
    renderHost(out, figures);
    renderMessages(out, figures);
    renderControl(out, figures);
    renderProcess(out, context.process);
    return out.str();
}

std::string CMetricsExposition::labelValue(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        if (c == '\\' || c == '"') escaped += '\\';
        if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return escaped;
}

}  // namespace Metrics
}  // namespace TargetAgent
