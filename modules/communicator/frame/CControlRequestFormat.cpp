/*
 * Writes one request as three hex digits of header length, the text header, a separator and the
 * payload, or returns an empty string if it does not fit.
 */
#include "CControlRequestFormat.h"

#include <cstdio>

namespace TargetAgent {
namespace Protocol {

const char* const CControlRequestFormat::kHeaderFormat =
    "length: %u type: %u timestamp: %lu versionToken: %u";

std::string CControlRequestFormat::encode(uint32_t type, const std::string& payload,
                                          uint64_t timestamp, uint32_t versionToken) {
    char header[160];
    const int headerLength =
        std::snprintf(header, sizeof header, kHeaderFormat, static_cast<unsigned>(payload.size()),
                      type, static_cast<unsigned long>(timestamp), versionToken);
    if (headerLength <= 0 || headerLength > 0xfff) return std::string();
    char prefix[4];
    // A 46-character header gives "02e"; 0xfff is the most that three digits can carry, hence the
    // check above.
    std::snprintf(prefix, sizeof prefix, "%03x", headerLength);
    std::string request(prefix, 3);
    request.append(header, static_cast<size_t>(headerLength));
    request.push_back(kSeparator);
    request.append(payload);
    // The limit covers the prefix, header and separator too, not just the payload.
    if (request.size() > kMaxRequestSize) return std::string();
    return request;
}

}  // namespace Protocol
}  // namespace TargetAgent
