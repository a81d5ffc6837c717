/*
 * Declares the command that turns recordings into a chart file. The public methods only supply its
 * texts and option table; the work is done in run(), which is protected and so is reached through
 * the base class.
 */
#ifndef TARGET_AGENT_HOST_TOOL_C_PLOT_COMMAND_H
#define TARGET_AGENT_HOST_TOOL_C_PLOT_COMMAND_H

#include "CCommand.h"

namespace TargetAgent {
namespace HostTool {

class CPlotCommand : public CCommand {
public:
    std::string name() const override { return "plot"; }
    std::string summary() const override;
    std::string synopsis() const override;
    std::string description() const override;
    std::vector<CArgumentParser::Option> options() const override;

protected:
    int run(const CArgumentParser& args, std::ostream& out, std::ostream& err) override;
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
