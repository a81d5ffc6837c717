#ifndef TARGET_AGENT_TLS_C_TLS_ERROR_H
#define TARGET_AGENT_TLS_C_TLS_ERROR_H

#include <string>

namespace TargetAgent {
namespace Tls {

// The library's queued errors of this thread as one text (and the queue emptied).
class CTlsError {
public:
    static std::string drain();
    // Throws Poco::IOException with `what`, the file and the library's reason.
    [[noreturn]] static void fail(const std::string& what, const std::string& file);
};

}  // namespace Tls
}  // namespace TargetAgent

#endif
