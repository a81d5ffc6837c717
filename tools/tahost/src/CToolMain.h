#ifndef TARGET_AGENT_HOST_TOOL_C_TOOL_MAIN_H
#define TARGET_AGENT_HOST_TOOL_C_TOOL_MAIN_H

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "CCommand.h"

namespace TargetAgent {
namespace HostTool {

// tahost's entry: picks the subcommand, prints the overview for --help.
class CToolMain {
public:
    CToolMain();

    int run(int argc, char** argv);
    int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

    std::string overview() const;

private:
    CCommand* find(const std::string& name) const;

    std::vector<std::unique_ptr<CCommand>> mCommands;
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
