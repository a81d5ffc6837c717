#ifndef TARGET_AGENT_MEDIATOR_C_CONFIGURATION_CHECK_H
#define TARGET_AGENT_MEDIATOR_C_CONFIGURATION_CHECK_H

#include <ostream>
#include <string>

namespace TargetAgent {
namespace Mediator {

// `--check-config`: reads a configuration as the agent would, without starting anything, and
// says what the agent would use and what is wrong with it.
class CConfigurationCheck {
public:
    // An empty `configurationFile` is conf.xml of the working directory.
    explicit CConfigurationCheck(std::string configurationFile);

    // Writes the configuration report, every problem with its key and a verdict line to `out`;
    // true when there is no problem.
    bool run(std::ostream& out) const;

private:
    std::string mConfigurationFile;
};

}  // namespace Mediator
}  // namespace TargetAgent

#endif
