/*
 * Builds and reads the text-framed requests of the command-and-control port. encode() prints the
 * header, lets frame() add the hex length prefix, separator and payload, and alone holds the
 * result to kMaxRequestSize. scanHeader() goes the other way for the header text and leaves
 * judging the values to its caller.
 */
#include "CControlRequestFormat.h"

#include <cinttypes>
#include <cstdio>

namespace TargetAgent {
namespace Protocol {

const char* const CControlRequestFormat::kHeaderFormat =
    "length: %u type: %u timestamp: %lu versionToken: %u";

CControlRequestFormat::HeaderFields CControlRequestFormat::scanHeader(const char* text) {
    // kHeaderFormat with wide conversions: the same literal text and blanks.
    static const char* const kWideFormat =
        "length: %" SCNd64 " type: %" SCNd64 " timestamp: %" SCNu64 " versionToken: %" SCNd64;
    HeaderFields fields;
    // Scanning stops at the first mismatch, so with fewer than 4 read the remaining fields keep
    // their zeros; empty text gives EOF, not 0.
    fields.fieldsRead = std::sscanf(text, kWideFormat, &fields.payloadLength, &fields.type,
                                    &fields.timestamp, &fields.versionToken);
    return fields;
}

std::string CControlRequestFormat::header(uint32_t payloadLength, uint32_t type, uint64_t timestamp,
                                          uint32_t versionToken) {
    // The longest header is 42 characters of fixed text and 50 digits, so its 92 characters fit
    // without truncation.
    char text[160];
    const int length = std::snprintf(text, sizeof text, kHeaderFormat, payloadLength, type,
                                     static_cast<unsigned long>(timestamp), versionToken);
    return length > 0 ? std::string(text, static_cast<size_t>(length)) : std::string();
}

std::string CControlRequestFormat::frame(const std::string& headerText,
                                         const std::string& payload) {
    if (headerText.size() > kMaxHeaderLength) return std::string();
    char prefix[4];
    // The check above keeps this to three digits: 52 header bytes give "034".
    std::snprintf(prefix, sizeof prefix, "%03x", static_cast<unsigned>(headerText.size()));
    std::string request(prefix, 3);
    request.append(headerText);
    request.push_back(kSeparator);
    request.append(payload);
    return request;
}

std::string CControlRequestFormat::encode(uint32_t type, const std::string& payload,
                                          uint64_t timestamp, uint32_t versionToken) {
    const std::string request = frame(
        header(static_cast<uint32_t>(payload.size()), type, timestamp, versionToken), payload);
    if (request.empty() || request.size() > kMaxRequestSize) return std::string();
    return request;
}

}  // namespace Protocol
}  // namespace TargetAgent
