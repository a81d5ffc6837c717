#ifndef TARGET_AGENT_PROTOCOL_C_CONTROL_REQUEST_FORMAT_H
#define TARGET_AGENT_PROTOCOL_C_CONTROL_REQUEST_FORMAT_H

#include <cstdint>
#include <string>

namespace TargetAgent {
namespace Protocol {

// The text-framed request of the command-and-control port 1235:
// three hex digits H, H bytes of header text, one separator byte, then the payload.
class CControlRequestFormat {
public:
    static constexpr unsigned short kPort = 1235;
    // The whole request, prefix to last payload byte, must fit in this many bytes.
    static constexpr unsigned int kMaxRequestSize = 1023;
    // "length: %u type: %u timestamp: %lu versionToken: %u"
    static const char* const kHeaderFormat;
    static constexpr char kSeparator = '\n';

    // Largest header length the three hex digits can state.
    static constexpr unsigned int kMaxHeaderLength = 0xfff;

    // The values of a header text, read as kHeaderFormat reads them but 64 bits wide, so that
    // a value beyond 32 bits or a negative one shows instead of being cut to 32 bits.
    struct HeaderFields {
        int fieldsRead = 0;
        int64_t payloadLength = 0;
        int64_t type = 0;
        uint64_t timestamp = 0;
        int64_t versionToken = 0;
    };
    static HeaderFields scanHeader(const char* text);

    // Builds one request; empty when it would not fit kMaxRequestSize.
    static std::string encode(uint32_t type, const std::string& payload, uint64_t timestamp = 0,
                              uint32_t versionToken = 0);

    // The header text of a request with these values.
    static std::string header(uint32_t payloadLength, uint32_t type, uint64_t timestamp = 0,
                              uint32_t versionToken = 0);
    // Frames any header text, valid or not, without the size check (for probing the server);
    // empty when the header is longer than kMaxHeaderLength.
    static std::string frame(const std::string& headerText, const std::string& payload);
};

}  // namespace Protocol
}  // namespace TargetAgent

#endif
