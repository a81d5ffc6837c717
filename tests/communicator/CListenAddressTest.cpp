/*
 * Runs a table of settings through CListenAddress::resolve with port 1235 and compares the verdict
 * and, for accepted ones, the address as text, where IPv6 comes back in brackets.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CListenAddress.h"

using TargetAgent::Communicator::CListenAddress;

namespace {

struct AddressCase {
    std::string setting;
    bool valid;
    std::string address;  // as listened on, when valid
};

TEST(communicator_ListenAddress, EmptyIsEveryAddressAndOnlyNumericAddressesParse) {
    const std::vector<AddressCase> cases = {
        {"", true, "0.0.0.0:1235"},        {"127.0.0.1", true, "127.0.0.1:1235"},
        {"0.0.0.0", true, "0.0.0.0:1235"}, {"::1", true, "[::1]:1235"},
        {"::", true, "[::]:1235"},         {"localhost", false, ""},  // names are not looked up
        {"127.0.0.256", false, ""},        {"127.0.0.1:80", false, ""},
        {"not an address", false, ""},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE("'" + c.setting + "'");
        Poco::Net::SocketAddress address;
        // A wrong verdict ends the whole test here, so the rows after it are not tried; a wrong
        // address text lets the loop go on.
        ASSERT_EQ(CListenAddress::resolve(c.setting, 1235, address), c.valid);
        if (c.valid) {
            EXPECT_EQ(address.toString(), c.address);
        }
    }
}

}  // namespace
