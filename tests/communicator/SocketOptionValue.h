#ifndef TARGET_AGENT_TESTS_COMMUNICATOR_SOCKET_OPTION_VALUE_H
#define TARGET_AGENT_TESTS_COMMUNICATOR_SOCKET_OPTION_VALUE_H

#include <gtest/gtest.h>
#include <sys/socket.h>

namespace TargetAgent {
namespace Testing {

// An integer option of a socket as the kernel holds it; -1 (and a failed expectation) when it
// cannot be read.
inline int socketOptionValue(int fd, int level, int name) {
    int value = -1;
    socklen_t size = sizeof value;
    EXPECT_EQ(::getsockopt(fd, level, name, &value, &size), 0);
    return value;
}

}  // namespace Testing
}  // namespace TargetAgent

#endif
