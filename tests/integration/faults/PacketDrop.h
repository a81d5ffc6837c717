#ifndef TARGET_AGENT_TESTS_FAULTS_PACKET_DROP_H
#define TARGET_AGENT_TESTS_FAULTS_PACKET_DROP_H

#include <string>

namespace TargetAgent {
namespace Testing {

// Makes one end of a TCP connection vanish without a word, as a host does when it loses power
// or its cable: every packet to or from a local port is dropped (an nftables table of its
// own), so that neither side hears from the other again, not even a reset. Only in a network
// namespace of the test's own, where the rules end with the namespace; elsewhere they would
// reach the whole machine. The rules go with the object.
class PacketDrop {
public:
    // Why no packets can be dropped here (no nft, not in a namespace of our own); empty when
    // they can.
    static std::string unavailableReason();

    explicit PacketDrop(unsigned short port);
    ~PacketDrop();
    PacketDrop(const PacketDrop&) = delete;
    PacketDrop& operator=(const PacketDrop&) = delete;

    bool active() const { return mActive; }
    // What nft said when the rules could not be added.
    const std::string& error() const { return mError; }

private:
    bool mTableAdded = false;
    bool mActive = false;
    std::string mError;
};

}  // namespace Testing
}  // namespace TargetAgent

#endif
