#ifndef TARGET_AGENT_MEDIATOR_C_CONFIGURATION_REPORT_H
#define TARGET_AGENT_MEDIATOR_C_CONFIGURATION_REPORT_H

#include <set>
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

    // The plugins named in `unloadable` are listed as not loaded (the configuration check
    // knows which libraries would not load); the agent's own report names every plugin as it
    // begins to load them.
    static std::vector<Line> lines(const Configuration::ConfigProvider& config,
                                   const std::set<std::string>& unloadable = {});
};

}  // namespace Mediator
}  // namespace TargetAgent

#endif
