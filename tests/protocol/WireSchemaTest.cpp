// The schema itself: names, numbers, enumerations, required fields and unknown-field handling.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "HexBytes.h"
#include "target_agent_prot_common_definitions.pb.h"
#include "target_agent_prot_ctrl.pb.h"
#include "target_agent_prot_frame.pb.h"

namespace {

using namespace TargetAgent::Protocol;
using TargetAgent::Testing::fromHex;
using TargetAgent::Testing::toHex;

// The names come from the generated types, so default-constructed messages are enough here; no
// field has to be set. Each one is the schema package and the message name joined by dots,
// mirroring the C++ namespaces.
TEST(WireSchema, TypeNamesAreTheFullSchemaNames) {
    EXPECT_EQ(Frame::Header().GetTypeName(), "TargetAgent.Protocol.Frame.Header");
    EXPECT_EQ(Ctrl::ProtHandlerCtrlMessage().GetTypeName(),
              "TargetAgent.Protocol.Ctrl.ProtHandlerCtrlMessage");
    EXPECT_EQ(Ctrl::ProtHandlerCtrlEvtVersionInfo().GetTypeName(),
              "TargetAgent.Protocol.Ctrl.ProtHandlerCtrlEvtVersionInfo");
    EXPECT_EQ(CommonDefinitions::Timestamp().GetTypeName(),
              "TargetAgent.Protocol.CommonDefinitions.Timestamp");
}

// A field's number is the upper part of its tag on the wire (number * 8 + wire type), so the hex
// inputs further down depend on these values. Renumbering a field would turn its existing bytes
// into an unknown field.
TEST(WireSchema, FieldNumbers) {
    EXPECT_EQ(Frame::Header::kLengthFieldNumber, 1);
    EXPECT_EQ(Frame::Header::kTypeFieldNumber, 2);
    EXPECT_EQ(Frame::Header::kTimestampFieldNumber, 3);
    EXPECT_EQ(Frame::Header::kVersionTokenFieldNumber, 4);
    EXPECT_EQ(Ctrl::ProtHandlerCtrlMessage::kIdFieldNumber, 1);
    EXPECT_EQ(Ctrl::ProtHandlerCtrlMessage::kTimestampFieldNumber, 2);
    // Numbers above 15 need a two-byte tag: 20 * 8 + 2 = 162, which as a varint is A2 01, the
    // prefix of version info in the control cases below.
    EXPECT_EQ(Ctrl::ProtHandlerCtrlMessage::kVersionInfoFieldNumber, 20);
    EXPECT_EQ(Ctrl::ProtHandlerCtrlEvtVersionInfo::kMajorVersionFieldNumber, 1);
    EXPECT_EQ(Ctrl::ProtHandlerCtrlEvtVersionInfo::kMinorVersionFieldNumber, 2);
    EXPECT_EQ(CommonDefinitions::Timestamp::kMillisecondsFieldNumber, 1);
    EXPECT_EQ(CommonDefinitions::Timestamp::kMicrosecondsFieldNumber, 2);
}

// Exactly the listed values are valid, for every value a varint byte or two can carry.
TEST(WireSchema, EnumerationsHoldExactlyTheirValues) {
    // Valid message types are 0 to 20 without a gap, plus 99 on its own, so 21 and 98 are the
    // nearest invalid neighbours and appear in the parse cases.
    std::set<int> messageTypes{99};
    for (int v = 0; v <= 20; ++v) messageTypes.insert(v);
    const std::set<int> controlIds{0, 1, 2, 3, 10, 11, 20};
    // The comparison works both ways: a value missing from the enumeration fails, and so does one
    // added to it without extending the sets above. Starting at -2 covers negative numbers too.
    for (int v = -2; v <= 300; ++v) {
        EXPECT_EQ(CommonDefinitions::MessageType_IsValid(v), messageTypes.count(v) == 1) << v;
        EXPECT_EQ(Ctrl::ProtHandlerCtrlMessageId_IsValid(v), controlIds.count(v) == 1) << v;
    }
    // The loop above sees only numbers, so two names with swapped values would pass it; these
    // lines tie each name to its number.
    EXPECT_EQ(CommonDefinitions::MSG_TYPE_RESOURCE_MONITOR, 2);
    EXPECT_EQ(CommonDefinitions::MSG_TYPE_PROT_HANDLER_CTRL, 3);
    EXPECT_EQ(CommonDefinitions::MSG_TYPE_4, 4);
    EXPECT_EQ(CommonDefinitions::MSG_TYPE_20, 20);
    EXPECT_EQ(CommonDefinitions::MSG_TYPE_CHRONO_CALIBRATION, 99);
    EXPECT_EQ(CommonDefinitions::MessageType_Name(CommonDefinitions::MSG_TYPE_CHRONO_CALIBRATION),
              "MSG_TYPE_CHRONO_CALIBRATION");
    EXPECT_EQ(CommonDefinitions::PROT_HNDLR_MESSAGE_TYPES_VERSION, 1);

    EXPECT_EQ(Ctrl::CTRL_HEARTBEAT_REQUEST, 3);
    EXPECT_EQ(Ctrl::CTRL_MSG_ID_10, 10);
    EXPECT_EQ(Ctrl::CTRL_HEARTBEAT_RESPONSE, 11);
    EXPECT_EQ(Ctrl::CTRL_EVT_VERSION_INFO, 20);
    EXPECT_EQ(Ctrl::ProtHandlerCtrlMessageId_Name(Ctrl::CTRL_HEARTBEAT_RESPONSE),
              "CTRL_HEARTBEAT_RESPONSE");
    EXPECT_EQ(Ctrl::PROT_HNDLR_CTRL_MAJOR_VERSION, 1);
    EXPECT_EQ(Ctrl::PROT_HNDLR_CTRL_MINOR_VERSION, 0);
    EXPECT_EQ(Ctrl::PROT_HNDLR_CTRL_HEARTBEAT_REQUEST_TIMEOUT, 3000);
    EXPECT_EQ(Ctrl::PROT_HNDLR_CTRL_HEARTBEAT_RESPONSE_TIMEOUT, 2000);
}

TEST(WireSchema, EveryFieldDefaultsToZeroAndNothingIsSet) {
    Frame::Header header;
    EXPECT_EQ(header.length(), 0);
    EXPECT_EQ(header.type(), CommonDefinitions::MSG_TYPE_0);
    EXPECT_EQ(header.timestamp(), 0);
    EXPECT_EQ(header.versiontoken(), 0u);
    // Getters return zero for an unset field, so presence has to be checked separately: the
    // required fields are missing and nothing would be written. A header whose four fields were
    // explicitly set to zero is complete and takes eight bytes.
    EXPECT_FALSE(header.IsInitialized());
    EXPECT_EQ(header.ByteSizeLong(), 0u);

    Ctrl::ProtHandlerCtrlMessage control;
    EXPECT_EQ(control.id(), Ctrl::CTRL_MSG_ID_0);
    EXPECT_FALSE(control.has_timestamp());
    EXPECT_FALSE(control.has_versioninfo());
    // Reading an unset sub-message yields its default instance and does not create one, so these
    // getters are usable without checking has_versioninfo() or has_timestamp() first.
    EXPECT_EQ(control.versioninfo().majorversion(), 0);
    EXPECT_EQ(control.timestamp().milliseconds(), 0);
    EXPECT_EQ(control.timestamp().microseconds(), 0);
}

// Lets the case tables name a message type as plain data; newMessage() turns it into an object.
enum class Kind { Header, Control, VersionInfo, Timestamp };

// Returns the common base class so that one loop can parse any of the four types; the caller owns
// the message. A new Kind needs its own case here, because the tests dereference the result at
// once.
std::unique_ptr<google::protobuf::MessageLite> newMessage(Kind kind) {
    switch (kind) {
        case Kind::Header:
            return std::make_unique<Frame::Header>();
        case Kind::Control:
            return std::make_unique<Ctrl::ProtHandlerCtrlMessage>();
        case Kind::VersionInfo:
            return std::make_unique<Ctrl::ProtHandlerCtrlEvtVersionInfo>();
        case Kind::Timestamp:
            return std::make_unique<CommonDefinitions::Timestamp>();
    }
    return nullptr;
}

// One input for ParseFromArray: `hex` is the encoded message, `parses` the expected return value,
// and `name` only labels a failure.
struct ParseCase {
    const char* name;
    Kind kind;
    const char* hex;
    bool parses;
};

// ParseFromArray succeeds only when every required field is present with a valid value.
const ParseCase kParseCases[] = {
    {"header, all four fields zero", Kind::Header, "08 00 10 00 18 00 20 00", true},
    {"header, worked example", Kind::Header, "08 05 10 03 18 E8 07 20 FD 22", true},
    {"header, fields in reverse order", Kind::Header, "20 FD 22 18 E8 07 10 03 08 05", true},
    {"header, type 20", Kind::Header, "08 00 10 14 18 00 20 00", true},
    {"header, type 99", Kind::Header, "08 00 10 63 18 00 20 00", true},
    {"header, negative length", Kind::Header, "08 FF FF FF FF FF FF FF FF FF 01 10 00 18 00 20 00",
     true},
    {"header, type 21", Kind::Header, "08 00 10 15 18 00 20 00", false},
    {"header, type 98", Kind::Header, "08 00 10 62 18 00 20 00", false},
    {"header, negative type", Kind::Header, "08 00 10 FF FF FF FF FF FF FF FF FF 01 18 00 20 00",
     false},
    {"header without length", Kind::Header, "10 03 18 E8 07 20 FD 22", false},
    {"header without type", Kind::Header, "08 05 18 E8 07 20 FD 22", false},
    {"header without timestamp", Kind::Header, "08 05 10 03 20 FD 22", false},
    {"header without versionToken", Kind::Header, "08 05 10 03 18 E8 07", false},
    {"header, no bytes", Kind::Header, "", false},
    {"header, last varint cut short", Kind::Header, "08 05 10 03 18 E8 07 20 FD", false},
    {"header, length as a fixed32", Kind::Header, "0D 05 00 00 00 10 03 18 E8 07 20 FD 22", false},
    {"control, heartbeat request", Kind::Control, "08 03", true},
    {"control, id 10", Kind::Control, "08 0A", true},
    {"control, version info", Kind::Control, "08 14 A2 01 04 08 01 10 00", true},
    {"control, heartbeat request with a timestamp", Kind::Control, "08 03 12 02 08 05", true},
    {"control, id 4", Kind::Control, "08 04", false},
    {"control, id 12", Kind::Control, "08 0C", false},
    {"control, only a timestamp", Kind::Control, "12 02 08 05", false},
    {"control, no bytes", Kind::Control, "", false},
    {"control, timestamp without milliseconds", Kind::Control, "08 03 12 02 10 05", false},
    {"control, version info without minorVersion", Kind::Control, "08 14 A2 01 02 08 01", false},
    {"control, sub-message longer than the input", Kind::Control, "08 03 12 05 08 05", false},
    {"version info, both fields", Kind::VersionInfo, "08 01 10 00", true},
    {"version info, only majorVersion", Kind::VersionInfo, "08 01", false},
    {"timestamp, only milliseconds", Kind::Timestamp, "08 05", true},
    {"timestamp, both fields", Kind::Timestamp, "08 05 10 07", true},
    {"timestamp, only microseconds", Kind::Timestamp, "10 07", false},
};

// Each case gets a fresh message. Failure can come from malformed bytes or from the required-field
// check that follows decoding, which also descends into sub-messages. For example, in 08 00 10 15
// 18 00 20 00 the type is 21, which is no MessageType, so type stays unset and the parse fails
// although the bytes are well formed.
TEST(WireSchema, ParseSucceedsExactlyWhenRequiredFieldsAreValid) {
    for (const ParseCase& c : kParseCases) {
        const std::string bytes = fromHex(c.hex);
        std::unique_ptr<google::protobuf::MessageLite> message = newMessage(c.kind);
        // The size is passed explicitly because 00 is an ordinary data byte in these inputs.
        // EXPECT rather than ASSERT lets the remaining cases run after a mismatch.
        EXPECT_EQ(message->ParseFromArray(bytes.data(), static_cast<int>(bytes.size())), c.parses)
            << c.name << ": " << c.hex;
    }
}

// Varints carry seven bits per byte, lowest group first: E8 07 is 104 + 7 * 128 = 1000, and FD 22
// is 125 + 34 * 128 = 4477.
TEST(WireSchema, ParsedHeaderCarriesTheFieldValues) {
    const std::string bytes = fromHex("08 05 10 03 18 E8 07 20 FD 22");
    Frame::Header header;
    ASSERT_TRUE(header.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
    EXPECT_EQ(header.length(), 5);
    EXPECT_EQ(header.type(), CommonDefinitions::MSG_TYPE_PROT_HANDLER_CTRL);
    EXPECT_EQ(header.timestamp(), 1000);
    EXPECT_EQ(header.versiontoken(), 4477u);
}

// `hex` is both the input and the expected output, so a case must already be in the order the
// serialiser writes: known fields by number, then unknown ones, also inside sub-messages.
struct RoundTripCase {
    const char* name;
    Kind kind;
    const char* hex;
};

// Unknown field numbers and out-of-set enumeration values are kept and written back as they
// came (unknown fields after the known ones, so these inputs put them last).
const RoundTripCase kRoundTripCases[] = {
    {"header with an unknown varint field", Kind::Header, "08 05 10 03 18 E8 07 20 FD 22 28 07"},
    {"header with an unknown length-delimited field", Kind::Header,
     "08 05 10 03 18 E8 07 20 FD 22 7A 03 61 62 63"},
    {"header with an unknown fixed64 field", Kind::Header,
     "08 05 10 03 18 E8 07 20 FD 22 31 01 02 03 04 05 06 07 08"},
    {"header with a second, out-of-set type", Kind::Header, "08 05 10 03 18 E8 07 20 FD 22 10 15"},
    {"control with an out-of-set id after a valid one", Kind::Control, "08 03 08 04"},
    {"control with an unknown field inside its timestamp", Kind::Control,
     "08 03 12 04 08 05 18 01"},
    {"control with an unknown field inside its version info", Kind::Control,
     "08 14 A2 01 06 08 01 10 00 18 02"},
    {"control with an unknown top-level field", Kind::Control, "08 0B F8 01 2A"},
};

// In the case ending in 10 15 the first type, 3, stays in force and the later 21 is kept as an
// unknown field, so the message is still complete and both come back out.
TEST(WireSchema, UnknownFieldsSurviveParseAndSerialise) {
    for (const RoundTripCase& c : kRoundTripCases) {
        const std::string bytes = fromHex(c.hex);
        std::unique_ptr<google::protobuf::MessageLite> message = newMessage(c.kind);
        ASSERT_TRUE(message->ParseFromString(bytes)) << c.name;
        // Comparing hex text instead of raw strings makes a mismatch readable in the test output.
        EXPECT_EQ(toHex(message->SerializeAsString()), toHex(bytes)) << c.name;
    }
}

// The Partial calls skip the required-field check, which makes the state after an out-of-set value
// observable; the ordinary parse would just return false.
TEST(WireSchema, OutOfSetValueLeavesTheFieldUnsetButIsWrittenBack) {
    Frame::Header header;
    ASSERT_TRUE(header.ParsePartialFromString(fromHex("08 00 10 15 18 00 20 00")));
    EXPECT_FALSE(header.has_type());
    EXPECT_EQ(header.type(), CommonDefinitions::MSG_TYPE_0);
    EXPECT_FALSE(header.IsInitialized());
    // The bytes 10 15 move from second place to the end, because they are now written from the
    // unknown fields and no longer as type.
    EXPECT_EQ(toHex(header.SerializePartialAsString()), "08 00 18 00 20 00 10 15");

    Ctrl::ProtHandlerCtrlMessage control;
    ASSERT_TRUE(control.ParsePartialFromString(fromHex("08 04")));
    EXPECT_FALSE(control.has_id());
    EXPECT_EQ(toHex(control.SerializePartialAsString()), "08 04");

    // A later valid value wins; the out-of-set one stays among the unknown fields.
    ASSERT_TRUE(control.ParseFromString(fromHex("08 04 08 03")));
    EXPECT_EQ(control.id(), Ctrl::CTRL_HEARTBEAT_REQUEST);
    // ParseFromString clears the message first, so the 08 04 kept from the previous parse does not
    // show up a second time.
    EXPECT_EQ(toHex(control.SerializeAsString()), "08 03 08 04");
}

}  // namespace
