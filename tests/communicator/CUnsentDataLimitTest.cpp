/*
 * Checks on real TCP sockets that CUnsentDataLimit::apply sets TCP_NOTSENT_LOWAT, by reading the
 * option back from the kernel after each successful call.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "CUnsentDataLimit.h"
#include "SocketOptionValue.h"

using TargetAgent::Communicator::CUnsentDataLimit;

namespace {

int unsentLimit(int fd) {
    return TargetAgent::Testing::socketOptionValue(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT);
}

TEST(communicator_UnsentDataLimit, TheKernelTakesTheBoundAndZeroLeavesTheSystemsOwn) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // Read before the first apply, since the system's own value can differ between machines and so
    // cannot be a constant here.
    const int systemDefault = unsentLimit(fd);
    std::string error;
    ASSERT_TRUE(CUnsentDataLimit::apply(fd, 0, error)) << error;
    EXPECT_EQ(unsentLimit(fd), systemDefault);
    ASSERT_TRUE(CUnsentDataLimit::apply(fd, 128 * 1024, error)) << error;
    EXPECT_EQ(unsentLimit(fd), 128 * 1024);
    // The largest setting (1 GiB) fits; anything beyond the option's range is capped, not
    // wrapped into a tiny or negative bound.
    ASSERT_TRUE(CUnsentDataLimit::apply(fd, uint64_t(1) << 40, error)) << error;
    EXPECT_EQ(unsentLimit(fd), INT_MAX);
    ::close(fd);

    // Descriptor -1 makes the call fail without a socket; the error text has to name the option.
    EXPECT_FALSE(CUnsentDataLimit::apply(-1, 1024, error));
    EXPECT_NE(error.find("TCP_NOTSENT_LOWAT"), std::string::npos) << error;
}

}  // namespace
