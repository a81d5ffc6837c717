#include "CConfigurationCheck.h"

#include <Poco/Exception.h>

#include <utility>
#include <vector>

#include "CConfigurationReport.h"
#include "CLogger.h"
#include "ConfigProvider.h"

namespace TargetAgent {
namespace Mediator {

namespace {
// Problems the reading itself accepts but the agent then ignores or replaces.
void addValueProblems(const Configuration::ConfigProvider& config,
                      std::vector<Configuration::ConfigProblem>& problems) {
    if (!config.mLoggingLevel.empty() && !logger::CLogger::isLevelName(config.mLoggingLevel))
        problems.push_back({"Logging.LoggingLevel", "unknown level \"" + config.mLoggingLevel +
                                                        "\", PRIO_INFORMATION is used"});
}
}  // namespace

CConfigurationCheck::CConfigurationCheck(std::string configurationFile)
    : mConfigurationFile(std::move(configurationFile)) {}

bool CConfigurationCheck::run(std::ostream& out) const {
    Configuration::ConfigProvider config;
    config.setConfigurationFile(mConfigurationFile);
    try {
        config.load();
    } catch (Poco::Exception&) {
        // The values up to the first problem stay, as in the agent; the problems follow.
    }
    for (const CConfigurationReport::Line& line : CConfigurationReport::lines(config))
        out << line.text << "\n";

    const std::vector<Configuration::ConfigProblem> problems =
        config.findProblems(addValueProblems);
    for (const Configuration::ConfigProblem& problem : problems)
        out << "problem: " << problem.key << ": " << problem.text << "\n";
    out << "configuration " << config.configurationFile();
    if (problems.empty())
        out << " is sound\n";
    else
        out << " has " << problems.size() << (problems.size() == 1 ? " problem\n" : " problems\n");
    out.flush();
    return problems.empty();
}

}  // namespace Mediator
}  // namespace TargetAgent
