// The one reader of message types written as text, in both spellings, and the sample plugins'
// MessageType property built on it.
#include <gtest/gtest.h>

#include <string>

#include "MessageTypeParser.h"
#include "MessageTypeProperty.h"

using TargetAgent::PluginInterface::MessageType;
using TargetAgent::Plugins::parseMessageTypeProperty;
using TargetAgent::Protocol::MessageTypeParser;

namespace {

// Stands for a refusal in the tables. No accepted text yields it, since even the text "-1" is
// expected to be refused.
const int kNone = -1;

// Flattens the parser's result to one int so that a table row can hold either a type or a refusal.
// The test is on whether a value is present, not on the value itself, so "0" gives 0 and stays
// distinct from kNone.
int parsed(const std::string& text, MessageTypeParser::Spelling spelling) {
    const auto type = MessageTypeParser::parse(text, spelling);
    return type ? static_cast<int>(*type) : kNone;
}

// Where the two spellings part, the table shows both: a configuration file is read exactly,
// a command line leniently.
TEST(message_type_Parser, ReadsNumbersAndEnumeratorNamesInBothSpellings) {
    // The rows sit at the edges of the rules. "07" passes in both spellings but "007" only
    // leniently. 4294967303 is 2^32 + 7, so a parser that wrapped at 32 bits would take it for
    // type 7. Types 2 and 3 have names of their own, which is why MSG_TYPE_2 and MSG_TYPE_3 are
    // refused while "3" is read.
    const struct {
        const char* text;
        int exact;
        int lenient;
    } cases[] = {
        {"0", 0, 0},
        {"7", 7, 7},
        {"20", 20, 20},
        {"99", 99, 99},
        {"07", 7, 7},
        {"007", kNone, 7},
        {"0000000000000000000007", kNone, 7},
        {"3", 3, 3},
        {"MSG_TYPE_7", 7, 7},
        {"MSG_TYPE_0", 0, 0},
        {"MSG_TYPE_RESOURCE_MONITOR", 2, 2},
        {"MSG_TYPE_PROT_HANDLER_CTRL", 3, 3},
        {"MSG_TYPE_CHRONO_CALIBRATION", 99, 99},
        {"msg_type_7", kNone, 7},
        {"Msg_Type_Resource_Monitor", kNone, 2},
        {"RESOURCE_MONITOR", kNone, 2},
        {"chrono_calibration", kNone, 99},
        {"PROT_HANDLER_CTRL", kNone, 3},
        {"7x", kNone, kNone},
        {"21", kNone, kNone},
        {"98", kNone, kNone},
        {"100", kNone, kNone},
        {"4294967303", kNone, kNone},
        {"99999999999999999999999", kNone, kNone},
        {"-1", kNone, kNone},
        {"+7", kNone, kNone},
        {"", kNone, kNone},
        {" 7", kNone, kNone},
        {"7 ", kNone, kNone},
        {"seven", kNone, kNone},
        {"MSG_TYPE_2", kNone, kNone},
        {"MSG_TYPE_3", kNone, kNone},
        {"MSG_TYPE_07", kNone, kNone},
        {"MSG_TYPE_21", kNone, kNone},
        {"MSG_TYPE_MSG_TYPE_7", kNone, kNone},
        {"MSG_TYPE_", kNone, kNone},
        {"PROT_HNDLR_MESSAGE_TYPES_VERSION", kNone, kNone},
    };
    // Each text goes through both spellings, and the message names the spelling because a row can
    // fail in one and hold in the other.
    for (const auto& c : cases) {
        EXPECT_EQ(parsed(c.text, MessageTypeParser::Spelling::kExact), c.exact)
            << "exact \"" << c.text << '"';
        EXPECT_EQ(parsed(c.text, MessageTypeParser::Spelling::kLenient), c.lenient)
            << "lenient \"" << c.text << '"';
    }
}

// A plugin may declare the types 0 to 20 except the control type 3; the refusal says why.
TEST(plugins_EchoMessageType, AcceptsNumbersAndNamesOfPluginTypesOnly) {
    // The whole sentence is compared, so rewording the reason in the property code means changing
    // it here too.
    const std::string kControl =
        "type 3 carries the agent's control messages and cannot be declared by a plugin";
    const std::string kOther = "expected a number 0 to 20 or a name such as MSG_TYPE_7";
    // The reason depends on whether the text was understood. "3", "03" and
    // MSG_TYPE_PROT_HANDLER_CTRL all mean type 3 and get the control reason, while MSG_TYPE_3 is
    // no known name and gets the general one. "007" and "msg_type_7" are refused as well, which
    // matches the parser's exact spelling.
    const struct {
        const char* text;
        int expected;       // kNone: refused
        std::string error;  // the reason given for a refusal
    } cases[] = {
        {"0", 0, ""},
        {"7", 7, ""},
        {"20", 20, ""},
        {"07", 7, ""},
        {"MSG_TYPE_7", 7, ""},
        {"MSG_TYPE_20", 20, ""},
        {"MSG_TYPE_0", 0, ""},
        {"MSG_TYPE_RESOURCE_MONITOR", 2, ""},
        {"2", 2, ""},
        {"3", kNone, kControl},
        {"03", kNone, kControl},
        {"MSG_TYPE_PROT_HANDLER_CTRL", kNone, kControl},
        {"MSG_TYPE_3", kNone, kOther},
        {"MSG_TYPE_2", kNone, kOther},
        {"MSG_TYPE_07", kNone, kOther},
        {"21", kNone, kOther},
        {"99", kNone, kOther},
        {"MSG_TYPE_CHRONO_CALIBRATION", kNone, kOther},
        {"-1", kNone, kOther},
        {"", kNone, kOther},
        {"7 ", kNone, kOther},
        {" 7", kNone, kOther},
        {"seven", kNone, kOther},
        {"msg_type_7", kNone, kOther},
        {"007", kNone, kOther},
        {"100", kNone, kOther},
        {"4294967303", kNone, kOther},
    };
    for (const auto& c : cases) {
        // A value no row expects, so that a write to the output shows up even when the text is
        // refused.
        MessageType type = static_cast<MessageType>(-5);
        std::string error;
        const bool accepted = parseMessageTypeProperty(c.text, type, error);
        EXPECT_EQ(accepted, c.expected != kNone) << '"' << c.text << '"';
        if (accepted) {
            EXPECT_EQ(type, c.expected) << c.text;
        } else {
            EXPECT_EQ(error, c.error) << c.text;
            // A refusal must leave the caller's type as it was, so a default set beforehand
            // survives bad input.
            EXPECT_EQ(type, static_cast<MessageType>(-5)) << c.text << ": changed when refused";
        }
    }
}

}  // namespace
