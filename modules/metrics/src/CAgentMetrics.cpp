#include "CAgentMetrics.h"

namespace TargetAgent {
namespace Metrics {

CAgentMetrics& metrics() {
    // Never destroyed: threads that end after main() returned may still count.
    static CAgentMetrics* const figures = new CAgentMetrics();
    return *figures;
}

}  // namespace Metrics
}  // namespace TargetAgent
