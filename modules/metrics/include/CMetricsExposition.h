#ifndef TARGET_AGENT_METRICS_C_METRICS_EXPOSITION_H
#define TARGET_AGENT_METRICS_C_METRICS_EXPOSITION_H

#include <cstdint>
#include <string>

#include "CAgentMetrics.h"
#include "CPluginStates.h"
#include "CProcessFigures.h"

namespace TargetAgent {
namespace Metrics {

// The figures in the Prometheus text exposition format, version 0.0.4: per family a HELP and
// a TYPE line, then its samples; counters end in _total.
class CMetricsExposition {
public:
    static constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

    // What the agent knows of itself besides its counters.
    struct Context {
        std::string version;  // the agent's version, as --version prints it
        CProcessFigures process;
        CPluginStates::States plugins;
    };

    static std::string render(const CAgentMetrics& figures, const Context& context);
    // A label value with '\\', '"' and line ends escaped.
    static std::string labelValue(const std::string& text);
};

}  // namespace Metrics
}  // namespace TargetAgent

#endif
