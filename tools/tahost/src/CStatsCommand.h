#ifndef TARGET_AGENT_HOST_TOOL_C_STATS_COMMAND_H
#define TARGET_AGENT_HOST_TOOL_C_STATS_COMMAND_H

#include "CCommand.h"
#include "CRecordingSet.h"

namespace TargetAgent {
namespace HostTool {

class CStatsCommand : public CCommand {
public:
    std::string name() const override { return "stats"; }
    std::string summary() const override;
    std::string synopsis() const override;
    std::string description() const override;
    std::vector<CArgumentParser::Option> options() const override;

protected:
    int run(const CArgumentParser& args, std::ostream& out, std::ostream& err) override;

private:
    // The report of one recording; `named` adds its name to the JSON object.
    int report(const CRecordingSet::Recording& recording, bool named, bool json, std::ostream& out,
               std::ostream& err) const;
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
