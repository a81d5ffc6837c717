#ifndef TARGET_AGENT_MEDIATOR_C_CONFIGURATION_REPORT_H
#define TARGET_AGENT_MEDIATOR_C_CONFIGURATION_REPORT_H

#include <string>
#include <vector>

#include "LogWriter.h"

namespace TargetAgent {
namespace Configuration {
class ConfigProvider;
}

namespace Mediator {

// The sections of the configuration report: what the agent logs at start-up and what
// `--check-config` prints, from one place.
class CConfigurationReport {
public:
    struct Line {
        logger::LoggerId logger;
        std::string text;
    };

    static std::vector<Line> lines(const Configuration::ConfigProvider& config);
};

}  // namespace Mediator
}  // namespace TargetAgent

#endif
