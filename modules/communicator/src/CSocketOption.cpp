/*
 * Sets an int option through setsockopt; a failure fills error with "label: reason", the reason
 * taken from errno, and a success leaves error untouched.
 */
#include "CSocketOption.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace TargetAgent {
namespace Communicator {

bool CSocketOption::set(int socketFd, int level, int name, int value, const char* label,
                        std::string& error) {
    if (::setsockopt(socketFd, level, name, &value, sizeof value) == 0) return true;
    error = std::string(label) + ": " + std::strerror(errno);
    return false;
}

}  // namespace Communicator
}  // namespace TargetAgent
