// The byte sequences the host sees, built the way the agent builds them: control payloads from
// the schema classes, frames from message records through the frame codec.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "CFrameCodec.h"
#include "CRecordFrameCodec.h"
#include "HexBytes.h"
#include "ProtocolMessage.h"
#include "ScopedTimestampSource.h"
#include "target_agent_prot_ctrl.pb.h"

namespace {

using namespace TargetAgent;
using PluginInterface::ProtocolMessage;
using Protocol::CFrameCodec;
using Testing::fromHex;
using Testing::toHex;
namespace Common = Protocol::CommonDefinitions;
namespace Ctrl = Protocol::Ctrl;

// The buffer gets its size from ByteSizeLong() first, because SerializeToArray fails rather than
// grows when the space is too small. A failure is recorded with EXPECT, so the bytes are still
// returned and the caller's comparison runs too.
std::string serialise(const Ctrl::ProtHandlerCtrlMessage& message) {
    std::string bytes(message.ByteSizeLong(), '\0');
    EXPECT_TRUE(message.SerializeToArray(&bytes[0], static_cast<int>(bytes.size())));
    return bytes;
}

// Only the id is set, which gives the two bytes 08 0B: the tag of field 1, then the id 11 as a
// varint.
std::string heartbeatResponse() {
    Ctrl::ProtHandlerCtrlMessage message;
    message.set_id(Ctrl::CTRL_HEARTBEAT_RESPONSE);
    return serialise(message);
}

// Both version numbers are set explicitly, so a minor version of 0 still appears on the wire as 10
// 00. The nested message is field 20, whose tag needs two bytes (A2 01), followed by its length
// 04.
std::string versionInfo() {
    Ctrl::ProtHandlerCtrlMessage message;
    message.set_id(Ctrl::CTRL_EVT_VERSION_INFO);
    message.mutable_versioninfo()->set_majorversion(Ctrl::PROT_HNDLR_CTRL_MAJOR_VERSION);
    message.mutable_versioninfo()->set_minorversion(Ctrl::PROT_HNDLR_CTRL_MINOR_VERSION);
    return serialise(message);
}

// The frame the dispatcher writes for a record: length byte, header, payload.
std::string frameOf(const ProtocolMessage& record) {
    unsigned char header[CFrameCodec::kHeaderBufferSize];
    const int size =
        PluginInterface::CRecordFrameCodec::encodeHeader(record, header, sizeof header);
    // EXPECT does not leave the function, so the check below must: a negative size cast to size_t
    // would become a huge length.
    EXPECT_GT(size, 0);
    if (size <= 0) return std::string();
    std::string frame(reinterpret_cast<char*>(header), static_cast<size_t>(size));
    // Calibration records carry a null payload, and their frame ends with the header.
    if (record.getPayloadData() != nullptr)
        frame.append(reinterpret_cast<char*>(record.getPayloadData()),
                     static_cast<size_t>(record.getMessageLength()));
    return frame;
}

// A calibration record as the controller creates it: urgent, no payload, stamped "now" by
// the runtime's source, here answering `now`.
std::string calibrationFrame(Testing::ScopedTimestampSource& clock, unsigned long long now) {
    // The clock is set before the record is built and encoded, since this constructor call passes
    // no timestamp of its own.
    clock.set(now);
    return frameOf(ProtocolMessage(Common::MSG_TYPE_CHRONO_CALIBRATION, 0, nullptr, true, 0));
}

// `length` is passed apart from the payload and must not exceed its size: frameOf reads that many
// bytes from the record's pointer.
std::string recordFrame(Common::MessageType type, const std::string& payload,
                        unsigned long long timestamp, int length) {
    // The record takes a non-const pointer, hence this copy, which lives until frameOf has
    // returned. An empty payload becomes a null pointer.
    std::string bytes = payload;
    return frameOf(ProtocolMessage(
        type, length, reinterpret_cast<unsigned char*>(bytes.empty() ? nullptr : &bytes[0]),
        timestamp));
}

// A frame header with the given fields, encoded directly: a negative length makes no valid
// record, but a peer may still send one, and it bounds the header's size.
std::string headerFrame(Common::MessageType type, unsigned long long timestamp, int length) {
    Protocol::Frame::Header header;
    header.set_length(length);
    header.set_type(type);
    // The cast turns 2^64 - 1 into -1, which takes ten varint bytes, as a negative length does.
    header.set_timestamp(static_cast<int64_t>(timestamp));
    header.set_versiontoken(PROTOCOL_VERSION_TOKEN);
    unsigned char bytes[CFrameCodec::kHeaderBufferSize];
    const int size = CFrameCodec::encodeHeader(header, bytes, sizeof bytes);
    EXPECT_GT(size, 0);
    return size > 0 ? std::string(reinterpret_cast<char*>(bytes), static_cast<size_t>(size))
                    : std::string();
}

// `build` receives the clock because the calibration cases have to set it; the other cases ignore
// it.
struct BytesCase {
    const char* name;
    std::function<std::string(Testing::ScopedTimestampSource&)> build;
    const char* expected;
};

// The first byte of a frame counts the header after it, not itself or the payload: with five
// payload bytes it is still 0A. Varints put the low seven bits first, so 1000 becomes E8 07 (104 +
// 7 * 128). The largest header adds up to 11 + 2 + 11 + 3 = 27 bytes, or 1B.
TEST(WireBytes, AgentOutputMatchesTheDocumentedBytes) {
    Testing::ScopedTimestampSource clock;
    const BytesCase cases[] = {
        {"heartbeat response payload", [](auto&) { return heartbeatResponse(); }, "08 0B"},
        {"version information payload", [](auto&) { return versionInfo(); },
         "08 14 A2 01 04 08 01 10 00"},
        {"calibration at 0", [](auto& c) { return calibrationFrame(c, 0); },
         "09 08 00 10 63 18 00 20 FD 22"},
        {"calibration at 1000", [](auto& c) { return calibrationFrame(c, 1000); },
         "0A 08 00 10 63 18 E8 07 20 FD 22"},
        {"calibration at 2^32", [](auto& c) { return calibrationFrame(c, 1ULL << 32); },
         "0D 08 00 10 63 18 80 80 80 80 10 20 FD 22"},
        {"calibration at 2^32 + 1", [](auto& c) { return calibrationFrame(c, (1ULL << 32) + 1); },
         "0D 08 00 10 63 18 81 80 80 80 10 20 FD 22"},
        {"calibration at an epoch time",
         [](auto& c) { return calibrationFrame(c, 1734528000123ULL); },
         "0E 08 00 10 63 18 FB C0 B3 CF BD 32 20 FD 22"},
        {"calibration at 2^64 - 1 (written as int64 -1)",
         [](auto& c) { return calibrationFrame(c, ~0ULL); },
         "12 08 00 10 63 18 FF FF FF FF FF FF FF FF FF 01 20 FD 22"},
        {"record of type 3 with 5 payload bytes at 1000",
         [](auto&) { return recordFrame(Common::MSG_TYPE_PROT_HANDLER_CTRL, "abcde", 1000, 5); },
         "0A 08 05 10 03 18 E8 07 20 FD 22 61 62 63 64 65"},
        {"heartbeat response frame at 1000",
         [](auto&) {
             // The 2 is the size of the serialised heartbeat response and has to change with it.
             return recordFrame(Common::MSG_TYPE_PROT_HANDLER_CTRL, heartbeatResponse(), 1000, 2);
         },
         "0A 08 02 10 03 18 E8 07 20 FD 22 08 0B"},
        {"negative length: no payload, ten-byte varint",
         [](auto&) { return headerFrame(Common::MSG_TYPE_4, 1, -1); },
         "12 08 FF FF FF FF FF FF FF FF FF 01 10 04 18 01 20 FD 22"},
        {"largest header with a valid type (27 bytes)",
         [](auto&) { return headerFrame(Common::MSG_TYPE_CHRONO_CALIBRATION, ~0ULL, -1); },
         "1B 08 FF FF FF FF FF FF FF FF FF 01 10 63 18 FF FF FF FF FF FF FF FF FF 01 20 FD 22"},
    };
    // The expected text goes through fromHex and toHex, so its spacing cannot cause a mismatch.
    for (const BytesCase& c : cases)
        EXPECT_EQ(toHex(c.build(clock)), toHex(fromHex(c.expected))) << c.name;
}

TEST(WireBytes, ParsedFrameHeaderGivesBackTheRecordFields) {
    const std::string frame = fromHex("0A 08 02 10 03 18 E8 07 20 FD 22 08 0B");
    // The frame is 10 header bytes, the length byte and 2 payload bytes, 13 in all. Going through
    // unsigned char keeps a length byte of 80 or more from turning negative.
    ASSERT_EQ(static_cast<size_t>(static_cast<unsigned char>(frame[0])) + 1 + 2, frame.size());
    Protocol::Frame::Header header;
    // Parsing starts after the length byte, which is passed separately as the header's size.
    ASSERT_TRUE(CFrameCodec::parseHeader(reinterpret_cast<const unsigned char*>(frame.data()) + 1,
                                         static_cast<unsigned char>(frame[0]), header));
    EXPECT_EQ(CFrameCodec::payloadLength(header), 2);
    EXPECT_EQ(header.type(), Common::MSG_TYPE_PROT_HANDLER_CTRL);
    EXPECT_EQ(header.timestamp(), 1000);
    EXPECT_EQ(header.versiontoken(), PROTOCOL_VERSION_TOKEN);
    Ctrl::ProtHandlerCtrlMessage control;
    // The payload starts at offset 11, after the length byte and the 10 header bytes.
    ASSERT_TRUE(control.ParseFromArray(frame.data() + 11, 2));
    EXPECT_EQ(control.id(), Ctrl::CTRL_HEARTBEAT_RESPONSE);
}

}  // namespace
