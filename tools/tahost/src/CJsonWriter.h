#ifndef TARGET_AGENT_HOST_TOOL_C_JSON_WRITER_H
#define TARGET_AGENT_HOST_TOOL_C_JSON_WRITER_H

#include <cstdint>
#include <string>

namespace TargetAgent {
namespace HostTool {

// Builds one JSON object, field by field, in the order the fields are added.
class CJsonWriter {
public:
    // A JSON string literal, quotes included. Bytes that are not well-formed UTF-8 become
    // U+FFFD, so the output is always valid JSON.
    static std::string quote(const std::string& text);
    // A JSON number; non-finite values become null.
    static std::string number(double value);

    CJsonWriter& text(const std::string& key, const std::string& value);
    CJsonWriter& integer(const std::string& key, int64_t value);
    CJsonWriter& unsignedInteger(const std::string& key, uint64_t value);
    CJsonWriter& real(const std::string& key, double value);
    // A decimal number with `decimals` digits after the point, never in exponent form.
    CJsonWriter& fixed(const std::string& key, double value, int decimals);
    CJsonWriter& boolean(const std::string& key, bool value);
    // `json` must already be a JSON value (an object built by another writer, an array).
    CJsonWriter& raw(const std::string& key, const std::string& json);

    std::string str() const { return "{" + mBody + "}"; }

private:
    CJsonWriter& add(const std::string& key, const std::string& json);

    std::string mBody;
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
