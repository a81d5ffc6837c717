#ifndef TARGET_AGENT_HOST_TOOL_C_INTERNET_CHECKSUM_H
#define TARGET_AGENT_HOST_TOOL_C_INTERNET_CHECKSUM_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace TargetAgent {
namespace HostTool {

// The ones' complement sum of IPv4 and TCP headers. Parts can be added one after the other
// (pseudo-header, then segment), as long as every part but the last has an even length.
class CInternetChecksum {
public:
    void add(const std::string& bytes);
    void add(const uint8_t* bytes, size_t size);

    // The value to store in the checksum field.
    uint16_t value() const;

    static uint16_t of(const std::string& bytes);

private:
    uint32_t mSum = 0;
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
