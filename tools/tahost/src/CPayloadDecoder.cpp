/*
 * Sorts a payload into a kind by trying the most specific reading first. A control payload that
 * parses is copied field by field into a plain struct, so users of the header need no protobuf
 * types; what is left falls through to the empty, text or binary choice at the end.
 */
#include "CPayloadDecoder.h"

#include "CUtf8.h"
#include "target_agent_prot_common_definitions.pb.h"
#include "target_agent_prot_ctrl.pb.h"

namespace TargetAgent {
namespace HostTool {

CPayloadDecoder::Decoded CPayloadDecoder::decode(int type, const std::string& payload) {
    Decoded decoded;
    if (type == Protocol::CommonDefinitions::MSG_TYPE_PROT_HANDLER_CTRL) {
        Protocol::Ctrl::ProtHandlerCtrlMessage message;
        // Protobuf accepts zero bytes as a message when no field is required, so an empty control
        // payload is kept from the parser and ends as bad control, kind kBinary.
        if (!payload.empty() &&
            message.ParseFromArray(payload.data(), static_cast<int>(payload.size()))) {
            decoded.kind = kControl;
            decoded.control.id = message.id();
            if (message.has_versioninfo()) {
                decoded.control.hasVersionInfo = true;
                decoded.control.majorVersion = message.versioninfo().majorversion();
                decoded.control.minorVersion = message.versioninfo().minorversion();
            }
            if (message.has_timestamp()) {
                decoded.control.hasTimestamp = true;
                decoded.control.milliseconds = message.timestamp().milliseconds();
                decoded.control.hasMicroseconds = message.timestamp().has_microseconds();
                decoded.control.microseconds = message.timestamp().microseconds();
            }
            return decoded;
        }
        decoded.badControl = true;
    }
    if (payload.empty()) {
        decoded.kind = decoded.badControl ? kBinary : kEmpty;
        return decoded;
    }
    // A control payload that failed to parse stays binary even when its bytes happen to be
    // printable.
    decoded.kind = !decoded.badControl && CUtf8::isPrintable(payload) ? kText : kBinary;
    return decoded;
}

}  // namespace HostTool
}  // namespace TargetAgent
