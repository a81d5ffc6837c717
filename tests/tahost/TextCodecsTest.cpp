/*
 * Checks the host tool's text helpers: hex conversion, the printable-text test, JSON quoting and
 * the JSON object writer. Three of the tests walk a table of inputs and expected results with one
 * loop, so a new case is a new row. Table rows that hold a NUL are built with an explicit length.
 */
#include <gtest/gtest.h>

#include "CHexCodec.h"
#include "CJsonWriter.h"
#include "CToolError.h"
#include "CUtf8.h"

using namespace TargetAgent::HostTool;

TEST(tahost_Hex, EncodesAndDecodesEveryByteValue) {
    std::string all;
    // The counter is an int because an 8-bit char can't reach 256. The first byte is a NUL, so the
    // round trips also show that neither direction stops at one.
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    EXPECT_EQ(CHexCodec::encode("\x0a\x08\xff", true), "0a 08 ff");
    EXPECT_EQ(CHexCodec::decode(CHexCodec::encode(all)), all);
    EXPECT_EQ(CHexCodec::decode(CHexCodec::encode(all, true)), all);
    EXPECT_EQ(CHexCodec::decode("0x0803"), "\x08\x03");
    EXPECT_EQ(CHexCodec::decode("DE ad\tBE ef"), "\xde\xad\xbe\xef");
    EXPECT_EQ(CHexCodec::decode(""), "");
}

TEST(tahost_Hex, NamesTheOffendingCharacter) {
    // Positions count from 1 over the raw text, blanks included: in "08-03" the dash is character
    // 3. A blank may separate pairs but not split one, so "0 8" fails at its first digit.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"0g", "'g' at position 2"},
        {"080", "odd number of digits (lone digit at position 3)"},
        {"0 8", "lone digit at position 1"},
        {"08-03", "'-' at position 3"},
    };
    for (const auto& c : cases) {
        try {
            CHexCodec::decode(c.text);
            // Records the miss without leaving the test, so the remaining rows still run.
            ADD_FAILURE() << c.text << " was accepted";
        } catch (const CToolError& error) {
            EXPECT_EQ(error.code(), EXIT_DATA);
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
                << c.text << ": " << error.what();
        }
    }
}

TEST(tahost_Utf8, TellsTextFromBytes) {
    // The length 10 covers three letters, the NUL and six letters; a plain literal would end at
    // the NUL and pass as "nul".
    const struct {
        std::string text;
        bool printable;
    } cases[] = {
        {"cpu=12.5 mem_total_kb=16303412", true},
        {"line one\nline two\ttab\r\n", true},
        {"gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80", true},  // ü ß € emoji
        {"", false},
        {std::string("nul\0inside", 10), false},
        {"\x08\x0b", false},  // a heartbeat response is not text
        {"bell\x07", false},
        {"del\x7f", false},
        {"\xc2\x85", false},          // C1 control
        {"\xc3", false},              // cut off
        {"\xc0\xaf", false},          // overlong '/'
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x90\x80\x80", false},  // beyond U+10FFFF
        {"\x80 stray continuation", false},
    };
    // The label is in hex because a failing text may hold bytes that can't be shown.
    for (const auto& c : cases)
        EXPECT_EQ(CUtf8::isPrintable(c.text), c.printable) << CHexCodec::encode(c.text, true);
}

TEST(tahost_Json, QuotesEveryStringIntoValidJson) {
    // The "bad" and "byte" literals are split because a hex escape takes in every hex digit after
    // it, so the 'b' would become part of the \xff.
    const struct {
        std::string text;
        std::string json;
    } cases[] = {
        {"plain", "\"plain\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"a\nb\tc\rd", "\"a\\nb\\tc\\rd\""},
        {std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\\u007f\""},
        {"\xc3\xbc\xe2\x82\xac", "\"\xc3\xbc\xe2\x82\xac\""},  // UTF-8 kept as it is
        {"bad\xff"
         "byte\xc3",
         "\"bad\\ufffdbyte\\ufffd\""},  // never invalid UTF-8 out
        {"</script>", "\"</script>\""},
    };
    for (const auto& c : cases) EXPECT_EQ(CJsonWriter::quote(c.text), c.json);
}

TEST(tahost_Json, BuildsObjectsInFieldOrder) {
    CJsonWriter inner;
    inner.integer("majorVersion", 1).integer("minorVersion", 0);
    CJsonWriter json;
    // The offset is 2^64 - 1, which a signed 64-bit field can't hold. JSON has no infinity, so 1.0
    // / 0.0 is expected as null.
    json.text("typeName", "MSG_TYPE_4")
        .integer("timestamp", -5)
        .unsignedInteger("offset", 18446744073709551615ull)
        .real("rate", 0.1)
        .real("bad", 1.0 / 0.0)
        .boolean("ok", true)
        .raw("versionInfo", inner.str());
    EXPECT_EQ(json.str(),
              "{\"typeName\":\"MSG_TYPE_4\",\"timestamp\":-5,\"offset\":18446744073709551615,"
              "\"rate\":0.1,\"bad\":null,\"ok\":true,"
              "\"versionInfo\":{\"majorVersion\":1,\"minorVersion\":0}}");
    EXPECT_EQ(CJsonWriter().str(), "{}");
}
