#ifndef TARGET_AGENT_HOST_TOOL_C_SEND_COMMAND_H
#define TARGET_AGENT_HOST_TOOL_C_SEND_COMMAND_H

#include <cstdint>
#include <string>

#include "CCommand.h"

namespace TargetAgent {
namespace HostTool {

class CSendCommand : public CCommand {
public:
    std::string name() const override { return "send"; }
    std::string summary() const override;
    std::string synopsis() const override;
    std::string description() const override;
    std::vector<CArgumentParser::Option> options() const override;

    // The most payload bytes that fit one request of `type`.
    static size_t maxPayload(uint32_t type);
    // The request bytes; a data error saying how much fits when the payload is too large.
    static std::string buildRequest(uint32_t type, const std::string& payload);

protected:
    int run(const CArgumentParser& args, std::ostream& out, std::ostream& err) override;

private:
    static std::string readPayload(const CArgumentParser& args);
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
