#ifndef TARGET_AGENT_METRICS_C_METRICS_EXPOSITION_H
#define TARGET_AGENT_METRICS_C_METRICS_EXPOSITION_H

#include <cstdint>
#include <string>

#include "CAgentMetrics.h"

namespace TargetAgent {
namespace Metrics {

// The figures in the Prometheus text exposition format, version 0.0.4: per family a HELP and
// a TYPE line, then its samples; counters end in _total.
class CMetricsExposition {
public:
    static constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

    static std::string render(const CAgentMetrics& figures, uint64_t residentBytes);
};

}  // namespace Metrics
}  // namespace TargetAgent

#endif
