#ifndef TARGET_AGENT_PLUGINS_LOG_RECORD_PARSER_H
#define TARGET_AGENT_PLUGINS_LOG_RECORD_PARSER_H

#include <cstddef>
#include <string>

namespace TargetAgent {
namespace Plugins {

// Cuts the agent's log forwarding stream into record payloads. One record is
// "payloadLength: " + the length right-aligned in at least four characters +
// " messageType: TARGET_AGENT_MESSAGE" + that many payload bytes; nothing else is on the wire.
// Bytes may arrive in pieces of any size.
class LogRecordParser {
public:
    // Longer payloads are taken for a broken stream rather than buffered.
    static constexpr std::size_t kMaxPayloadLength = 16 * 1024 * 1024;

    void feed(const char* bytes, std::size_t length);
    // The next complete payload; false when more bytes are needed or the stream is broken.
    bool next(std::string& payload);
    // The stream is not in the record format; nothing more comes out of it.
    bool failed() const { return mFailed; }
    // Bytes held for an incomplete record.
    std::size_t pending() const { return mBuffer.size() - mOffset; }

private:
    enum class Header { Incomplete, Complete, Broken };
    Header parseHeader(std::size_t& headerLength, std::size_t& payloadLength) const;

    std::string mBuffer;
    std::size_t mOffset = 0;
    bool mFailed = false;
};

}  // namespace Plugins
}  // namespace TargetAgent

#endif
