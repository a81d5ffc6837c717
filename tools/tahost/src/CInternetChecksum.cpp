#include "CInternetChecksum.h"

namespace TargetAgent {
namespace HostTool {

void CInternetChecksum::add(const std::string& bytes) {
    add(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void CInternetChecksum::add(const uint8_t* bytes, size_t size) {
    for (size_t i = 0; i + 1 < size; i += 2) mSum += (uint32_t(bytes[i]) << 8) | bytes[i + 1];
    // An odd last byte counts as if padded with a zero byte.
    if (size % 2 != 0) mSum += uint32_t(bytes[size - 1]) << 8;
    // Folding as we go keeps the sum from overflowing on large segments.
    while ((mSum >> 16) != 0) mSum = (mSum & 0xffff) + (mSum >> 16);
}

uint16_t CInternetChecksum::value() const { return static_cast<uint16_t>(~mSum & 0xffff); }

uint16_t CInternetChecksum::of(const std::string& bytes) {
    CInternetChecksum checksum;
    checksum.add(bytes);
    return checksum.value();
}

}  // namespace HostTool
}  // namespace TargetAgent
