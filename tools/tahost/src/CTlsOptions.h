#ifndef TARGET_AGENT_HOST_TOOL_C_TLS_OPTIONS_H
#define TARGET_AGENT_HOST_TOOL_C_TLS_OPTIONS_H

#include <memory>
#include <string>
#include <vector>

#include "CArgumentParser.h"
#include "CTlsContext.h"

namespace TargetAgent {
namespace HostTool {

// The TLS options of the commands that connect to the agent: --tls-ca, --tls-cert, --tls-key,
// --tls-server-name and --tls-keylog. Any of them turns TLS on.
class CTlsOptions {
public:
    static std::vector<CArgumentParser::Option> options();
    // The client context the options ask for, the agent's certificate checked against the
    // server name (default: `host`); null without TLS options. Throws a usage error for
    // options that do not fit together and a data error for files that cannot be used.
    static std::shared_ptr<Tls::CTlsContext> context(const CArgumentParser& args,
                                                     const std::string& host);
    static const char* helpText();
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
