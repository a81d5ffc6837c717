/*
 * Drops the TCP traffic of one port by running nft commands through the shell. The constructor
 * first checks that nft and an own network namespace are there, then adds a table, a chain and two
 * rules, stopping at the first failure with the command's output as the error. The destructor
 * deletes the table, which takes the chain and rules with it.
 */
#include "PacketDrop.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace TargetAgent {
namespace Testing {

namespace {

const char* const kTable = "inet ta_packet_drop";

std::string nftBinary() {
    for (const char* candidate : {"/usr/sbin/nft", "/sbin/nft", "/usr/bin/nft"})
        if (::access(candidate, X_OK) == 0) return candidate;
    return "";
}

// The tests' launcher says so when it made one for this program.
bool ownNetworkNamespace() {
    const char* own = std::getenv("TA_OWN_NETWORK_NAMESPACE");
    return own != nullptr && std::string(own) == "1";
}

// Runs one nft command; false with its output when it fails.
bool nft(const std::string& arguments, std::string& output) {
    // popen captures standard output only, so 2>&1 is needed to get nft's error messages into
    // output.
    FILE* pipe = ::popen((nftBinary() + " " + arguments + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return false;
    output.clear();
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    return ::pclose(pipe) == 0;
}

}  // namespace

std::string PacketDrop::unavailableReason() {
    if (nftBinary().empty()) return "nft is not installed (Debian package nftables)";
    if (!ownNetworkNamespace())
        return "not in a network namespace of the test's own: the rules would reach the machine";
    return "";
}

PacketDrop::PacketDrop(unsigned short port) {
    mError = unavailableReason();
    if (!mError.empty()) return;
    const std::string chain = std::string(kTable) + " input";
    const std::string p = std::to_string(port);
    mTableAdded = nft("add table " + std::string(kTable), mError);
    // mTableAdded is kept apart from mActive so that the destructor also removes a table whose
    // chain or rules failed. The single quotes keep the shell from splitting the command at the
    // semicolons.
    mActive = mTableAdded &&
              nft("add chain " + chain + " '{ type filter hook input priority 0; policy accept; }'",
                  mError) &&
              nft("add rule " + chain + " tcp sport " + p + " drop", mError) &&
              nft("add rule " + chain + " tcp dport " + p + " drop", mError);
}

PacketDrop::~PacketDrop() {
    std::string output;
    if (mTableAdded) nft("delete table " + std::string(kTable), output);
}

}  // namespace Testing
}  // namespace TargetAgent
