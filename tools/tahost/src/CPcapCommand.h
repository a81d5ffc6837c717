#ifndef TARGET_AGENT_HOST_TOOL_C_PCAP_COMMAND_H
#define TARGET_AGENT_HOST_TOOL_C_PCAP_COMMAND_H

#include <cstdint>

#include "CCommand.h"

namespace TargetAgent {
namespace HostTool {

// Turns recording files into a capture of the agent's host connection, for packet analysers.
class CPcapCommand : public CCommand {
public:
    static constexpr uint32_t kAgentAddress = 0x0a000001;  // 10.0.0.1
    static constexpr uint32_t kHostAddress = 0x0a000002;   // 10.0.0.2
    static constexpr uint16_t kHostPort = 50000;

    std::string name() const override { return "pcap"; }
    std::string summary() const override;
    std::string synopsis() const override;
    std::string description() const override;
    std::vector<CArgumentParser::Option> options() const override;

    // Microseconds since 1970 for "1714564800.25" or an ISO 8601 date and time
    // ("2024-05-01T12:00:00Z", "2024-05-01 12:00:00.250+02:00"); a usage error otherwise.
    static uint64_t parseStartTime(const std::string& text);

protected:
    int run(const CArgumentParser& args, std::ostream& out, std::ostream& err) override;
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
