// The capture that `tahost pcap` writes: file layout, IPv4/TCP headers, checksums, segments.

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "CFrameBatcher.h"
#include "CHostConnection.h"
#include "CInternetChecksum.h"
#include "CPcapCommand.h"
#include "CPcapWriter.h"
#include "CTcpStreamSynthesizer.h"
#include "CToolError.h"

using namespace TargetAgent::HostTool;

namespace {
using Synthesizer = CTcpStreamSynthesizer;

const Synthesizer::Endpoint kHost{0x0a000002, 50000};  // 10.0.0.2
const Synthesizer::Endpoint kAgent{0x0a000001, 1234};  // 10.0.0.1

// Builds binary strings from numbers, because a string literal converted to std::string would end
// at its first zero byte.
std::string bytes(std::initializer_list<int> values) {
    std::string text;
    for (int value : values) text.push_back(static_cast<char>(value));
    return text;
}

// Reads up to four bytes, most significant first: 0x04 0xd2 gives 0x04 * 256 + 0xd2 = 1234. The
// cast to uint8_t matters where char is signed, as a byte such as 0xd2 would otherwise be
// sign-extended and overwrite the higher bits.
uint32_t bigEndian(const std::string& data, size_t offset, int size) {
    uint32_t value = 0;
    for (int i = 0; i < size; ++i) value = (value << 8) | static_cast<uint8_t>(data[offset + i]);
    return value;
}

// Starts from the last byte because that one is the most significant: 2c 01 00 00 gives 0x012c =
// 300. Capture headers use this order, while the packets inside them use the big-endian one.
uint32_t littleEndian(const std::string& data, size_t offset) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(data[offset + i]);
    return value;
}

// One packet of a capture, with the fields the tests look at.
struct Packet {
    uint64_t time;
    std::string data;

    // The low four bits of the first IPv4 byte give the header length in 32-bit words, so 0x45
    // means 5 * 4 = 20 bytes. Packets start directly with the IPv4 header; there is no link-layer
    // header to step over.
    size_t tcpOffset() const { return (static_cast<uint8_t>(data[0]) & 0x0f) * 4; }
    // The high four bits of TCP byte 12 give the TCP header length in words. A SYN with a 4-byte
    // option has 0x60 there, so its payload would begin at 20 + 6 * 4 = 44.
    size_t payloadOffset() const {
        return tcpOffset() + (static_cast<uint8_t>(data[tcpOffset() + 12]) >> 4) * 4;
    }
    uint32_t sequence() const { return bigEndian(data, tcpOffset() + 4, 4); }
    uint32_t acknowledgement() const { return bigEndian(data, tcpOffset() + 8, 4); }
    uint8_t flags() const { return static_cast<uint8_t>(data[tcpOffset() + 13]); }
    uint16_t sourcePort() const { return bigEndian(data, tcpOffset(), 2); }
    std::string payload() const { return data.substr(payloadOffset()); }
};

// Walks the capture record by record: after the file header, each record header holds seconds,
// microseconds and the stored size, and that size leads to the next record.
std::vector<Packet> packetsOf(const std::string& capture) {
    std::vector<Packet> packets;
    for (size_t at = CPcapWriter::kFileHeaderSize; at < capture.size();) {
        // Seconds are widened to 64 bits before the multiplication, since present-day epoch
        // seconds times 1000000 overflow 32 bits.
        const uint64_t time =
            uint64_t(littleEndian(capture, at)) * 1000000 + littleEndian(capture, at + 4);
        const uint32_t size = littleEndian(capture, at + 8);
        packets.push_back({time, capture.substr(at + CPcapWriter::kRecordHeaderSize, size)});
        at += CPcapWriter::kRecordHeaderSize + size;
    }
    return packets;
}

// Sums the pseudo-header and the segment; a correct checksum makes the total 0.
uint16_t tcpChecksumResidue(const Packet& packet) {
    const std::string tcp = packet.data.substr(packet.tcpOffset());
    CInternetChecksum checksum;
    // The pieces added before the segment are 8 and 4 bytes long. Their even sizes keep the
    // segment aligned to 16-bit words; only the last piece may have an odd length.
    checksum.add(packet.data.substr(12, 8));  // source and destination address
    checksum.add(
        bytes({0, 6, static_cast<int>(tcp.size() >> 8), static_cast<int>(tcp.size() & 0xff)}));
    checksum.add(tcp);
    return checksum.value();
}

// A capture made by `build`, read back into packets.
template <typename Build>
std::vector<Packet> capture(size_t mss, Build build) {
    // The output is read while the writer and the stream still exist, so the packets of the
    // closing exchange appear only if `build` asks for them.
    std::ostringstream out;
    CPcapWriter writer(out);
    Synthesizer stream(writer, kHost, kAgent, mss);
    build(stream);
    return packetsOf(out.str());
}
}  // namespace

TEST(tahost_PcapWriter, FileHeaderIsClassicLittleEndianRawIpv4) {
    EXPECT_EQ(CPcapWriter::fileHeader(),
              bytes({0xd4, 0xc3, 0xb2, 0xa1, 2,   0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
                     0xff, 0xff, 0,    0,    101, 0, 0, 0}));
}

TEST(tahost_PcapWriter, RecordHeaderSplitsSecondsAndMicroseconds) {
    // The time splits into 1714564800 seconds and 500007 microseconds, which is 0x07a127 and is
    // stored as 27 a1 07 00. The size 300 appears twice, as the stored and the original length,
    // because the packet is kept whole.
    EXPECT_EQ(CPcapWriter::recordHeader(1714564800500007ull, 300),
              bytes({0xc0, 0x2e, 0x32, 0x66, 0x27, 0xa1, 0x07, 0x00,  //
                     0x2c, 0x01, 0, 0, 0x2c, 0x01, 0, 0}));
}

TEST(tahost_PcapWriter, WritesHeaderOnceThenOneRecordPerPacket) {
    std::ostringstream out;
    CPcapWriter writer(out);
    writer.writePacket(2000000, "abc");
    // An empty packet still gets a record header and counts in packets().
    writer.writePacket(3000001, "");
    EXPECT_EQ(writer.packets(), 2u);
    EXPECT_EQ(out.str(), CPcapWriter::fileHeader() + CPcapWriter::recordHeader(2000000, 3) + "abc" +
                             CPcapWriter::recordHeader(3000001, 0));
}

TEST(tahost_InternetChecksum, MatchesTheWorkedExampleAndPadsAnOddByte) {
    // The 16-bit words add up to 0x2ddf0. Folding the carry back gives 0xddf0 + 2 = 0xddf2, and
    // its complement is 0x220d.
    const std::string example = bytes({0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7});
    EXPECT_EQ(CInternetChecksum::of(example), 0x220d);
    EXPECT_EQ(CInternetChecksum::of(bytes({0x12})), CInternetChecksum::of(bytes({0x12, 0x00})));
    // Adding the data in two parts must give the same sum as adding it at once, since
    // tcpChecksumResidue feeds its input piece by piece.
    CInternetChecksum parts;
    parts.add(example.substr(0, 4));
    parts.add(example.substr(4));
    EXPECT_EQ(parts.value(), 0x220d);
}

// Checksums worked out independently of this code for these two segments.
TEST(tahost_TcpStreamSynthesizer, SegmentBytesCarryTheKnownChecksums) {
    // The 44 bytes are 20 of IPv4 header, 20 of TCP header and 4 of options. The last argument
    // becomes the IPv4 identification, seen as 0, 1 in bytes 4 and 5 below.
    const std::string syn = Synthesizer::segment(kHost, kAgent, 1000000, 0, Synthesizer::kSyn,
                                                 bytes({2, 4, 0x05, 0xb4}), "", 1);
    ASSERT_EQ(syn.size(), 44u);
    EXPECT_EQ(syn.substr(0, 12), bytes({0x45, 0, 0, 44, 0, 1, 0x40, 0, 64, 6, 0x26, 0xc9}));
    EXPECT_EQ(syn.substr(12, 8), bytes({10, 0, 0, 2, 10, 0, 0, 1}));
    EXPECT_EQ(syn.substr(20, 20), bytes({0xc3, 0x50, 0x04, 0xd2, 0x00, 0x0f, 0x42, 0x40, 0, 0,
                                         0,    0,    0x60, 0x02, 0xff, 0xff, 0x79, 0xb2, 0, 0}));
    const std::string data = Synthesizer::segment(
        kAgent, kHost, 2000001, 1000001, Synthesizer::kPush | Synthesizer::kAck, "", "hello", 7);
    // Compared with the SYN, the total length grows by 1 (45 instead of 44) and the identification
    // by 6 (7 instead of 1). The addresses only swap places, so the header checksum falls by 7,
    // from 0x26c9 to 0x26c2.
    EXPECT_EQ(data.substr(10, 2), bytes({0x26, 0xc2}));
    EXPECT_EQ(data.substr(36, 2), bytes({0xc8, 0xe0}));
    EXPECT_EQ(data.substr(40), "hello");
}

TEST(tahost_TcpStreamSynthesizer, HandshakeAndCloseNumberTheirSequencesLikeTcp) {
    const auto packets = capture(1200, [](Synthesizer& stream) {
        stream.open(5);
        stream.close(9);
    });
    ASSERT_EQ(packets.size(), 6u);
    // SYN and FIN each use up one sequence number although they carry no data. That is why the
    // peer acknowledges client + 1 after the SYN and client + 2 after the FIN. The agent's side
    // closes first.
    const uint32_t client = Synthesizer::kClientInitialSequence;
    const uint32_t server = Synthesizer::kServerInitialSequence;
    struct Expected {
        uint16_t port;
        uint8_t flags;
        uint32_t sequence, acknowledgement;
    };
    const Expected expected[] = {
        {50000, Synthesizer::kSyn, client, 0},
        {1234, Synthesizer::kSyn | Synthesizer::kAck, server, client + 1},
        {50000, Synthesizer::kAck, client + 1, server + 1},
        {1234, Synthesizer::kFin | Synthesizer::kAck, server + 1, client + 1},
        {50000, Synthesizer::kFin | Synthesizer::kAck, client + 1, server + 2},
        {1234, Synthesizer::kAck, server + 2, client + 2},
    };
    for (size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(packets[i].sourcePort(), expected[i].port);
        EXPECT_EQ(packets[i].flags(), expected[i].flags);
        EXPECT_EQ(packets[i].sequence(), expected[i].sequence);
        EXPECT_EQ(packets[i].acknowledgement(), expected[i].acknowledgement);
        EXPECT_EQ(packets[i].time, i < 3 ? 5u : 9u);
        // Summing a header that already contains its correct checksum gives 0, so no expected
        // value has to be worked out for each packet.
        EXPECT_EQ(CInternetChecksum::of(packets[i].data.substr(0, 20)), 0);
        EXPECT_EQ(tcpChecksumResidue(packets[i]), 0);
    }
    // Both SYNs announce the segment size (option kind 2, length 4, 1200).
    EXPECT_EQ(packets[0].data.substr(40, 4), bytes({2, 4, 0x04, 0xb0}));
    EXPECT_EQ(packets[1].data.substr(40, 4), bytes({2, 4, 0x04, 0xb0}));
}

TEST(tahost_TcpStreamSynthesizer, CutsDataIntoSegmentsOfAtMostTheMss) {
    struct Case {
        size_t size, mss;
        std::vector<size_t> segments;
    };
    const Case cases[] = {
        {0, 100, {}},
        {1, 100, {1}},
        {100, 100, {100}},
        {101, 100, {100, 1}},
        {250, 100, {100, 100, 50}},
        {3000, 1460, {1460, 1460, 80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, mss " + std::to_string(c.mss));
        std::string data;
        // The varying bytes let the comparison of the joined payload notice segments that were
        // swapped or repeated; a constant fill would hide that.
        for (size_t i = 0; i < c.size; ++i) data.push_back(static_cast<char>(i * 7));
        const auto packets = capture(c.mss, [&](Synthesizer& stream) {
            stream.open(0);
            stream.send(Synthesizer::kServerToClient, data, 42);
        });
        // The first 3 packets are the handshake. Sending no data adds no packet at all.
        ASSERT_EQ(packets.size(), 3 + c.segments.size());
        // Data starts one past the initial sequence number because the SYN used that one. For 3000
        // bytes and an MSS of 1460 the segments start 0, 1460 and 2920 bytes further on, which
        // leaves 80 for the last.
        uint32_t sequence = Synthesizer::kServerInitialSequence + 1;
        std::string joined;
        for (size_t i = 0; i < c.segments.size(); ++i) {
            const Packet& packet = packets[3 + i];
            // Only the final segment of a send carries PSH; the ones before it have ACK alone.
            const bool last = i + 1 == c.segments.size();
            EXPECT_EQ(packet.payload().size(), c.segments[i]);
            EXPECT_EQ(packet.sequence(), sequence);
            EXPECT_EQ(packet.acknowledgement(), Synthesizer::kClientInitialSequence + 1);
            EXPECT_EQ(packet.flags(),
                      last ? Synthesizer::kAck | Synthesizer::kPush : Synthesizer::kAck);
            EXPECT_EQ(bigEndian(packet.data, 2, 2), packet.data.size());  // IPv4 total length
            EXPECT_EQ(CInternetChecksum::of(packet.data.substr(0, 20)), 0);
            EXPECT_EQ(tcpChecksumResidue(packet), 0);
            EXPECT_EQ(packet.time, 42u);
            sequence += static_cast<uint32_t>(c.segments[i]);
            joined += packet.payload();
        }
        EXPECT_EQ(joined, data);
        // With no data there is no packets[3], so the expected value stands in for it and the
        // index stays in range.
        EXPECT_EQ(packets.size() > 3 ? packets[3].data[6] : 0x40, 0x40);  // don't fragment
    }
}

TEST(tahost_TcpStreamSynthesizer, ClientDataAdvancesTheClientSequence) {
    const auto packets = capture(1460, [](Synthesizer& stream) {
        stream.open(0);
        stream.send(Synthesizer::kClientToServer, "request", 1);
        stream.send(Synthesizer::kServerToClient, "answer", 2);
    });
    ASSERT_EQ(packets.size(), 5u);
    EXPECT_EQ(packets[3].sourcePort(), 50000);
    // The agent's answer acknowledges the SYN (1) and the 7 bytes of "request".
    EXPECT_EQ(packets[4].acknowledgement(), Synthesizer::kClientInitialSequence + 1 + 7);
}

namespace {
// Fills a FrameRecord directly, without the assembler. Header, payload and raw must describe the
// same frame, because the batcher takes its timestamps from the record and the test compares the
// captured bytes with raw.
TargetAgent::Protocol::FrameRecord recordOf(int type, const std::string& payload,
                                            int64_t timestamp) {
    TargetAgent::Protocol::FrameRecord frame;
    frame.header.set_length(static_cast<int>(payload.size()));
    frame.header.set_type(static_cast<TargetAgent::Protocol::CommonDefinitions::MessageType>(type));
    frame.header.set_timestamp(timestamp);
    frame.header.set_versiontoken(4477);
    frame.payload = payload;
    frame.raw = CHostConnection::encodeFrame(type, payload, timestamp);
    return frame;
}
}  // namespace

// Same-millisecond frames share a write; capture time follows the timestamps from the start
// given and holds still when they step back.
TEST(tahost_FrameBatcher, GroupsFramesByTimestampAndKeepsCaptureTimeRising) {
    const auto a = recordOf(2, "cpu=1.0", 5000);
    const auto b = recordOf(3, bytes({8, 11}), 5000);
    const auto c = recordOf(7, "late", 5250);
    const auto d = recordOf(7, "stepped back", 4000);
    const auto packets = capture(1460, [&](Synthesizer& stream) {
        // Capture time starts at 1000000 microseconds for the first timestamp, 5000 ms. Frame c is
        // 250 ms later and lands on 1250000. Frame d goes back to 4000, so it gets a write of its
        // own but keeps the time 1250000.
        CFrameBatcher batcher(stream, 1000000);
        for (const auto* frame : {&a, &b, &c, &d}) batcher.add(*frame);
        // finish closes the stream, which gives the last 3 packets. The others are 3 for the
        // handshake and one for each of the three writes, all of which fit in one segment.
        batcher.finish();
        EXPECT_EQ(batcher.frames(), 4u);
    });
    ASSERT_EQ(packets.size(), 3u + 3u + 3u);
    EXPECT_EQ(packets[3].payload(), a.raw + b.raw);
    EXPECT_EQ(packets[3].time, 1000000u);
    EXPECT_EQ(packets[4].payload(), c.raw);
    EXPECT_EQ(packets[4].time, 1250000u);
    EXPECT_EQ(packets[5].payload(), d.raw);
    EXPECT_EQ(packets[5].time, 1250000u);
    EXPECT_EQ(packets[8].time, 1250000u);  // the close follows the last write
}

TEST(tahost_PcapCommand, StartTimeAcceptsEpochSecondsAndIso8601) {
    struct Case {
        const char* text;
        uint64_t microseconds;
    };
    // The last four rows name the same instant, with or without a quarter second. 14:00 at +02:00
    // is 12:00 UTC, and the fraction .25 becomes 250000 microseconds.
    const Case cases[] = {
        {"0", 0},
        {"1714564800.25", 1714564800250000ull},
        {"2024-05-01T12:00:00Z", 1714564800000000ull},
        {"2024-05-01T14:00:00+02:00", 1714564800000000ull},
        {"2024-05-01T12:00:00.250Z", 1714564800250000ull},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CPcapCommand::parseStartTime(c.text), c.microseconds) << c.text;
    // A negative number is refused because the result is unsigned, and a time of day without a
    // date names no instant.
    for (const char* bad : {"", "yesterday", "-5", "12:00"}) {
        try {
            CPcapCommand::parseStartTime(bad);
            ADD_FAILURE() << "accepted '" << bad << "'";
        } catch (const CToolError& error) {
            EXPECT_EQ(error.code(), EXIT_USAGE) << bad;
        }
    }
}
