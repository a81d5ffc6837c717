#include "CAgentMetrics.h"

namespace TargetAgent {
namespace Metrics {

CAgentMetrics gAgentMetrics;

}  // namespace Metrics
}  // namespace TargetAgent
