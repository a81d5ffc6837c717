#ifndef TARGET_AGENT_CONFIGURATION_CONFIG_PROBLEM_H
#define TARGET_AGENT_CONFIGURATION_CONFIG_PROBLEM_H

#include <string>

namespace TargetAgent {
namespace Configuration {

// One thing wrong with a configuration: the key (or the file) and what is wrong with it.
struct ConfigProblem {
    std::string key;
    std::string text;
};

}  // namespace Configuration
}  // namespace TargetAgent

#endif
