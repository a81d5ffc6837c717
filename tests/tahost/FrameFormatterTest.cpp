/*
 * Checks how a frame becomes readable output, from the type number through the decoded payload to
 * a finished text or JSON line. CMessageTypeNames maps numbers to names and back, CPayloadDecoder
 * sorts a payload into control, text, binary or empty, and CFrameFormatter prints the result
 * together with what its Context supplies. The formatter tests build their input by encoding a
 * frame and reading it back through CFrameAssembler, so header fields and payload come from the
 * wire form. Expected lines are mostly compared whole, which makes field order and spacing part of
 * the contract.
 */
#include <gtest/gtest.h>

#include "CFrameFormatter.h"
#include "CHostConnection.h"
#include "CMessageTypeNames.h"
#include "CPayloadDecoder.h"
#include "CToolError.h"

using namespace TargetAgent::HostTool;
using TargetAgent::Protocol::CFrameAssembler;
using TargetAgent::Protocol::FrameRecord;

namespace {
// Encodes one frame, hands all its bytes to a new assembler and takes out the single frame. The
// check inside is an EXPECT because a googletest ASSERT can't be used in a function that returns a
// value.
FrameRecord frameOf(int type, const std::string& payload, int64_t timestamp) {
    CFrameAssembler assembler;
    const std::string bytes = CHostConnection::encodeFrame(type, payload, timestamp);
    assembler.append(bytes.data(), bytes.size());
    FrameRecord frame;
    EXPECT_EQ(assembler.next(frame), CFrameAssembler::kFrame);
    return frame;
}

// The lengths are passed explicitly because payloads may hold zero bytes. kVersionInfo ends in
// one, and building it from the bare literal would drop that last byte.
const std::string kHeartbeatResponse("\x08\x0b", 2);
const std::string kVersionInfo("\x08\x14\xa2\x01\x04\x08\x01\x10\x00", 9);
}  // namespace

TEST(tahost_TypeNames, NamesAndParsesTheSchemaEnumerators) {
    EXPECT_EQ(CMessageTypeNames::typeName(2), "MSG_TYPE_RESOURCE_MONITOR");
    EXPECT_EQ(CMessageTypeNames::typeName(99), "MSG_TYPE_CHRONO_CALIBRATION");
    EXPECT_EQ(CMessageTypeNames::typeName(21), "UNKNOWN_TYPE_21");
    EXPECT_EQ(CMessageTypeNames::controlIdName(11), "CTRL_HEARTBEAT_RESPONSE");
    EXPECT_EQ(CMessageTypeNames::controlIdName(4), "UNKNOWN_ID_4");

    // Leading zeros, lower case and a name without its MSG_TYPE_ prefix are all accepted as input.
    const struct {
        const char* text;
        int type;
    } valid[] = {{"0", 0},
                 {"20", 20},
                 {"99", 99},
                 {"007", 7},
                 {"MSG_TYPE_7", 7},
                 {"msg_type_resource_monitor", 2},
                 {"CHRONO_CALIBRATION", 99},
                 {"PROT_HANDLER_CTRL", 3}};
    for (const auto& c : valid) EXPECT_EQ(CMessageTypeNames::parseType(c.text), c.type) << c.text;
    // The first character picks the hint: text that starts with a digit gets the list of valid
    // numbers, other text gets the hint that also mentions names. "-1" falls in the second group.
    // Both constants begin with the quote that closes the echoed input.
    const std::string kNumbers = "': valid numbers are 0 to 20 and 99";
    const std::string kNames =
        "': use a number (0 to 20, 99) or a name such as MSG_TYPE_RESOURCE_MONITOR";
    // 4294967299 is 2^32 + 3, so a parser that cut it to 32 bits would take it for the valid type
    // 3.
    const struct {
        const char* text;
        std::string message;
    } bad[] = {{"21", "bad message type '21" + kNumbers},
               {"98", "bad message type '98" + kNumbers},
               {"4x", "bad message type '4x" + kNumbers},
               {"4294967299", "bad message type '4294967299" + kNumbers},
               {"-1", "bad message type '-1" + kNames},
               {"MSG_TYPE_21", "bad message type 'MSG_TYPE_21" + kNames},
               {"seven", "bad message type 'seven" + kNames},
               {"", "empty message type"}};
    for (const auto& c : bad) {
        try {
            CMessageTypeNames::parseType(c.text);
            ADD_FAILURE() << c.text << " was accepted";
        } catch (const CToolError& error) {
            EXPECT_EQ(error.code(), EXIT_USAGE) << c.text;
            EXPECT_EQ(error.what(), c.message);
        }
    }
    EXPECT_EQ(CMessageTypeNames::parseTypeList("2,MSG_TYPE_4,99"), (std::set<int>{2, 4, 99}));
    EXPECT_THROW(CMessageTypeNames::parseTypeList("2,,4"), CToolError);
}

TEST(tahost_PayloadDecoder, ClassifiesPayloads) {
    const auto response = CPayloadDecoder::decode(3, kHeartbeatResponse);
    ASSERT_EQ(response.kind, CPayloadDecoder::kControl);
    EXPECT_EQ(response.control.id, 11);
    EXPECT_FALSE(response.control.hasVersionInfo);

    const auto version = CPayloadDecoder::decode(3, kVersionInfo);
    ASSERT_EQ(version.kind, CPayloadDecoder::kControl);
    EXPECT_EQ(version.control.id, 20);
    // The separate flag is needed because 0 is a real version number, as the minor version here
    // shows; the numbers alone can't tell "absent" from "zero".
    EXPECT_TRUE(version.control.hasVersionInfo);
    EXPECT_EQ(version.control.majorVersion, 1);
    EXPECT_EQ(version.control.minorVersion, 0);

    // Type 3 that does not parse (id 4 is outside the set) is shown as bytes, flagged.
    const auto bad = CPayloadDecoder::decode(3, std::string("\x08\x04", 2));
    EXPECT_EQ(bad.kind, CPayloadDecoder::kBinary);
    EXPECT_TRUE(bad.badControl);
    // The same bytes under a plugin type are just bytes; text is text only outside type 3.
    EXPECT_EQ(CPayloadDecoder::decode(4, kHeartbeatResponse).kind, CPayloadDecoder::kBinary);
    EXPECT_EQ(CPayloadDecoder::decode(2, "cpu=1.0").kind, CPayloadDecoder::kText);
    EXPECT_EQ(CPayloadDecoder::decode(3, "hello").kind, CPayloadDecoder::kBinary);
    EXPECT_EQ(CPayloadDecoder::decode(99, "").kind, CPayloadDecoder::kEmpty);
}

TEST(tahost_FrameFormatter, TextLinesShowTypeLengthAndPayload) {
    CFrameFormatter::Context context;
    // The offset is printed as the "@42" prefix only because hasOffset is set along with the
    // value.
    context.hasOffset = true;
    context.offset = 42;
    EXPECT_EQ(CFrameFormatter::textLine(frameOf(99, "", 1000), context),
              "@42 ts=1000 MSG_TYPE_CHRONO_CALIBRATION(99) len=0");
    EXPECT_EQ(CFrameFormatter::textLine(frameOf(3, kHeartbeatResponse, 7), context),
              "@42 ts=7 MSG_TYPE_PROT_HANDLER_CTRL(3) len=2 ctrl id=CTRL_HEARTBEAT_RESPONSE(11)");
    EXPECT_EQ(CFrameFormatter::textLine(frameOf(3, kVersionInfo, 7), context),
              "@42 ts=7 MSG_TYPE_PROT_HANDLER_CTRL(3) len=9 ctrl id=CTRL_EVT_VERSION_INFO(20) "
              "versionInfo={majorVersion=1 minorVersion=0}");
    // len counts payload bytes before escaping: 8 for cpu=12.5, 1 for the space, 3 for the quoted
    // q and 1 for the newline make 13.
    EXPECT_EQ(CFrameFormatter::textLine(frameOf(2, "cpu=12.5 \"q\"\n", 5), context),
              "@42 ts=5 MSG_TYPE_RESOURCE_MONITOR(2) len=13 text \"cpu=12.5 \\\"q\\\"\\n\"");
    EXPECT_EQ(CFrameFormatter::textLine(frameOf(7, std::string("\x00\xff", 2), 5), context),
              "@42 ts=5 MSG_TYPE_7(7) len=2 hex 00 ff");

    // Long binary payloads are cut in text lines, not in JSON.
    const std::string big(CFrameFormatter::kTextHexLimit + 10, '\x01');
    // The payload is 10 bytes over kTextHexLimit, so the note must name exactly those 10.
    const std::string line = CFrameFormatter::textLine(frameOf(7, big, 5), context);
    EXPECT_NE(line.find("... (+10 bytes)"), std::string::npos);
    const std::string json = CFrameFormatter::jsonLine(frameOf(7, big, 5), context);
    std::string allHex;
    for (size_t i = 0; i < big.size(); ++i) allHex += "01";
    // The closing quote in the search text proves that the hex ends there and was not cut.
    EXPECT_NE(json.find("\"hex\":\"" + allHex + "\""), std::string::npos);
}

TEST(tahost_FrameFormatter, JsonLinesCarryEveryField) {
    CFrameFormatter::Context context;
    context.hasOffset = true;
    context.offset = 11;
    context.file = "rec \"1\".bin";
    EXPECT_EQ(CFrameFormatter::jsonLine(frameOf(3, kVersionInfo, 1000), context),
              "{\"file\":\"rec \\\"1\\\".bin\",\"offset\":11,\"timestamp\":1000,\"type\":3,"
              "\"typeName\":\"MSG_TYPE_PROT_HANDLER_CTRL\",\"length\":9,\"versionToken\":4477,"
              "\"control\":{\"id\":20,\"idName\":\"CTRL_EVT_VERSION_INFO\","
              "\"versionInfo\":{\"majorVersion\":1,\"minorVersion\":0}}}");
    CFrameFormatter::Context live;
    live.hasReceiveTime = true;
    live.receiveTime = Poco::Timestamp::fromEpochTime(0);
    const std::string line = CFrameFormatter::jsonLine(frameOf(4, "hi", 1), live);
    // Only "19" is checked, since the epoch falls on 1969-12-31 or 1970-01-01 depending on the
    // time zone used for printing. Searching backwards from position 0 pins the match to the start
    // of the line.
    EXPECT_EQ(line.rfind("{\"received\":\"19", 0), 0u) << line;
    EXPECT_NE(line.find("\"text\":\"hi\""), std::string::npos);
    EXPECT_NE(CFrameFormatter::jsonLine(frameOf(5, "\x01", 1), live).find("\"hex\":\"01\""),
              std::string::npos);
}
