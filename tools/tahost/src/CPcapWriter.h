#ifndef TARGET_AGENT_HOST_TOOL_C_PCAP_WRITER_H
#define TARGET_AGENT_HOST_TOOL_C_PCAP_WRITER_H

#include <cstdint>
#include <ostream>
#include <string>

namespace TargetAgent {
namespace HostTool {

// Writes a capture file in the classic libpcap format (little-endian, microsecond time
// stamps) whose packets are IPv4 datagrams without a link-layer header (LINKTYPE_RAW).
class CPcapWriter {
public:
    static constexpr uint32_t kMagic = 0xa1b2c3d4;
    static constexpr uint16_t kVersionMajor = 2;
    static constexpr uint16_t kVersionMinor = 4;
    static constexpr uint32_t kSnapLength = 65535;
    static constexpr uint32_t kLinkTypeRaw = 101;
    static constexpr size_t kFileHeaderSize = 24;
    static constexpr size_t kRecordHeaderSize = 16;

    // Writes the file header at once.
    explicit CPcapWriter(std::ostream& out);

    // `timeMicroseconds` since 1970-01-01 UTC; `packet` starts with the IPv4 header.
    void writePacket(uint64_t timeMicroseconds, const std::string& packet);

    uint64_t packets() const { return mPackets; }

    static std::string fileHeader();
    static std::string recordHeader(uint64_t timeMicroseconds, size_t packetSize);

private:
    std::ostream& mOut;
    uint64_t mPackets = 0;
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
