/*
 * Turns a frame into one line, either for reading or as a JSON object. Both forms write the
 * context fields that are set, then the header, then the payload in the shape
 * CPayloadDecoder::decode chose for it. The two switches handle the same payload kinds, so a new
 * kind needs a case in both.
 */
#include "CFrameFormatter.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/LocalDateTime.h>

#include "CHexCodec.h"
#include "CJsonWriter.h"
#include "CMessageTypeNames.h"
#include "CPayloadDecoder.h"

namespace TargetAgent {
namespace HostTool {

namespace {
std::string typeLabel(int type) {
    return CMessageTypeNames::typeName(type) + "(" + std::to_string(type) + ")";
}

// Optional parts appear only when their flag is set, so a missing value is not mistaken for a
// zero. Microseconds are looked at only inside a timestamp.
std::string controlText(const CPayloadDecoder::Control& control) {
    std::string text = "ctrl id=" + CMessageTypeNames::controlIdName(control.id) + "(" +
                       std::to_string(control.id) + ")";
    if (control.hasVersionInfo)
        text += " versionInfo={majorVersion=" + std::to_string(control.majorVersion) +
                " minorVersion=" + std::to_string(control.minorVersion) + "}";
    if (control.hasTimestamp) {
        text += " timestamp={milliseconds=" + std::to_string(control.milliseconds);
        if (control.hasMicroseconds)
            text += " microseconds=" + std::to_string(control.microseconds);
        text += "}";
    }
    return text;
}

// Follows the same flags as controlText. Nested objects are built in a writer of their own and
// their finished text is handed to raw.
std::string controlJson(const CPayloadDecoder::Control& control) {
    CJsonWriter json;
    json.integer("id", control.id).text("idName", CMessageTypeNames::controlIdName(control.id));
    if (control.hasVersionInfo) {
        CJsonWriter version;
        version.integer("majorVersion", control.majorVersion)
            .integer("minorVersion", control.minorVersion);
        json.raw("versionInfo", version.str());
    }
    if (control.hasTimestamp) {
        CJsonWriter timestamp;
        timestamp.integer("milliseconds", control.milliseconds);
        if (control.hasMicroseconds) timestamp.integer("microseconds", control.microseconds);
        json.raw("timestamp", timestamp.str());
    }
    return json.str();
}

// A payload of 300 bytes shows its first 256 and then "... (+44 bytes)"; one of exactly 256 is
// shown whole.
std::string shortHex(const std::string& payload) {
    if (payload.size() <= CFrameFormatter::kTextHexLimit) return CHexCodec::encode(payload, true);
    return CHexCodec::encode(payload.substr(0, CFrameFormatter::kTextHexLimit), true) + " ... (+" +
           std::to_string(payload.size() - CFrameFormatter::kTextHexLimit) + " bytes)";
}
}  // namespace

// The ISO form adds the zone offset, so a JSON reader can place the time without knowing the
// machine's zone; the text form leaves it out. Both show milliseconds.
std::string CFrameFormatter::formatLocalTime(const Poco::Timestamp& time, bool iso) {
    const Poco::LocalDateTime local(time);
    return Poco::DateTimeFormatter::format(local,
                                           iso ? "%Y-%m-%dT%H:%M:%S.%i%z" : "%Y-%m-%d %H:%M:%S.%i");
}

std::string CFrameFormatter::textLine(const Protocol::FrameRecord& frame, const Context& context) {
    std::string line;
    if (context.hasReceiveTime) line += formatLocalTime(context.receiveTime, false) + " ";
    if (context.hasOffset) line += "@" + std::to_string(context.offset) + " ";
    // The type is kept as a plain int because the label, the decoder and the JSON field all take
    // the number, whether or not it has a name.
    const int type = frame.header.type();
    // The length printed is the header's field, not the size of the payload at hand.
    line += "ts=" + std::to_string(frame.header.timestamp()) + " " + typeLabel(type) +
            " len=" + std::to_string(frame.header.length());
    // Text lines mention the token only when it differs from 4477; JSON lines carry it every time.
    if (frame.header.versiontoken() != 4477)
        line += " versionToken=" + std::to_string(frame.header.versiontoken());
    const CPayloadDecoder::Decoded decoded = CPayloadDecoder::decode(type, frame.payload);
    switch (decoded.kind) {
        case CPayloadDecoder::kEmpty:
            break;
        case CPayloadDecoder::kControl:
            line += " " + controlText(decoded.control);
            break;
        case CPayloadDecoder::kText:
            // Quoting as JSON escapes line breaks and control characters, so a payload with a
            // newline still takes one line.
            line += " text " + CJsonWriter::quote(frame.payload);
            break;
        case CPayloadDecoder::kBinary:
            // A payload flagged badControl is still shown as bytes, with a label that sets it
            // apart from ordinary binary data.
            line += decoded.badControl ? " bad-ctrl hex " : " hex ";
            line += shortHex(frame.payload);
            break;
    }
    return line;
}

std::string CFrameFormatter::jsonLine(const Protocol::FrameRecord& frame, const Context& context) {
    CJsonWriter json;
    // Fields without a value in the context are left out instead of being written as empty or
    // zero.
    if (!context.file.empty()) json.text("file", context.file);
    if (context.hasOffset) json.unsignedInteger("offset", context.offset);
    if (context.hasReceiveTime) json.text("received", formatLocalTime(context.receiveTime, true));
    const int type = frame.header.type();
    json.integer("timestamp", frame.header.timestamp())
        .integer("type", type)
        .text("typeName", CMessageTypeNames::typeName(type))
        .integer("length", frame.header.length())
        .unsignedInteger("versionToken", frame.header.versiontoken());
    const CPayloadDecoder::Decoded decoded = CPayloadDecoder::decode(type, frame.payload);
    switch (decoded.kind) {
        case CPayloadDecoder::kEmpty:
            break;
        case CPayloadDecoder::kControl:
            json.raw("control", controlJson(decoded.control));
            break;
        case CPayloadDecoder::kText:
            json.text("text", frame.payload);
            break;
        case CPayloadDecoder::kBinary:
            if (decoded.badControl) json.boolean("badControl", true);
            // Unlike the text line, the hex here has no blanks and is never shortened, so the
            // payload can be rebuilt from it.
            json.text("hex", CHexCodec::encode(frame.payload));
            break;
    }
    return json.str();
}

}  // namespace HostTool
}  // namespace TargetAgent
