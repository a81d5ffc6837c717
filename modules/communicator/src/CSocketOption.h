#ifndef TARGET_AGENT_COMMUNICATOR_C_SOCKET_OPTION_H
#define TARGET_AGENT_COMMUNICATOR_C_SOCKET_OPTION_H

#include <string>

namespace TargetAgent {
namespace Communicator {

// One integer socket option, with the option's name and the system's reason when the kernel
// refuses it.
class CSocketOption {
public:
    static bool set(int socketFd, int level, int name, int value, const char* label,
                    std::string& error);
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
