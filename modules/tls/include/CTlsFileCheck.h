#ifndef TARGET_AGENT_TLS_C_TLS_FILE_CHECK_H
#define TARGET_AGENT_TLS_C_TLS_FILE_CHECK_H

#include <string>
#include <utility>
#include <vector>

#include "CTlsContext.h"

namespace TargetAgent {
namespace Tls {

// What is wrong with the files of a listener before the agent uses them: a file missing or
// unreadable, a certificate expired or not valid yet, a key that does not belong to the
// certificate, a private key file others may read.
class CTlsFileCheck {
public:
    // Each problem as the file's setting name (the given key names) and a text.
    struct Keys {
        std::string certificateFile;
        std::string privateKeyFile;
        std::string clientCaFile;
    };
    static std::vector<std::pair<std::string, std::string>> check(
        const ServerCredentials& credentials, const Keys& keys);
};

}  // namespace Tls
}  // namespace TargetAgent

#endif
