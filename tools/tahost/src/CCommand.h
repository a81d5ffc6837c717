#ifndef TARGET_AGENT_HOST_TOOL_C_COMMAND_H
#define TARGET_AGENT_HOST_TOOL_C_COMMAND_H

#include <ostream>
#include <string>
#include <vector>

#include "CArgumentParser.h"

namespace TargetAgent {
namespace HostTool {

// One subcommand of tahost. The base parses the options, answers --help and turns a
// CToolError into one line on stderr ("tahost <command>: <message>") and its exit code.
class CCommand {
public:
    virtual ~CCommand() = default;

    virtual std::string name() const = 0;
    virtual std::string summary() const = 0;      // one line for `tahost --help`
    virtual std::string synopsis() const = 0;     // "tahost dump [--json] FILE..."
    virtual std::string description() const = 0;  // what it does, a few lines
    virtual std::vector<CArgumentParser::Option> options() const = 0;

    int main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
    std::string help() const;

    static std::string exitCodeHelp();

protected:
    virtual int run(const CArgumentParser& args, std::ostream& out, std::ostream& err) = 0;

    // "tahost <command>: " for messages on stderr.
    std::string prefix() const { return "tahost " + name() + ": "; }
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
