#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "CFrameAssembler.h"
#include "CFrameCodec.h"
#include "HexBytes.h"

namespace {

using namespace TargetAgent;
using Protocol::CFrameAssembler;
using Protocol::CFrameCodec;
using Protocol::FrameRecord;
using Testing::fromHex;

std::string headerBytes(int length, int type, long long timestamp, unsigned versionToken) {
    Protocol::Frame::Header header;
    header.set_length(length);
    header.set_type(static_cast<Protocol::CommonDefinitions::MessageType>(type));
    header.set_timestamp(timestamp);
    header.set_versiontoken(versionToken);
    return header.SerializeAsString();
}

// An unknown length-delimited field (number 15) that makes a header `extra` bytes longer.
std::string padding(size_t extra) {
    const size_t body = extra - 3;  // key byte and a two-byte length
    std::string field = "\x7A";
    field.push_back(static_cast<char>(0x80 | (body & 0x7F)));
    field.push_back(static_cast<char>(body >> 7));
    return field + std::string(body, 'p');
}

std::string frame(const std::string& header, const std::string& payload = "") {
    return std::string(1, static_cast<char>(header.size())) + header + payload;
}

struct Expected {
    CFrameAssembler::Result result;
    std::string raw;
    std::string payload;
    uint64_t offset;
};

// A stream of good frames and the kinds of damage the agent's receiver also meets, with what
// the assembler must make of it.
class FrameStream : public ::testing::Test {
protected:
    void SetUp() override {
        add(frame(headerBytes(5, 3, 1000, 4477), "abcde"));
        add(frame(headerBytes(0, 99, 1000, 4477)));
        addBad(std::string(1, '\0'));  // a length byte of 0: an empty header
        addBad(frame(headerBytes(0, 21, 1, 4477)));
        add(frame(headerBytes(300, 4, 0, 0), std::string(300, 'x')));
        // A header that announces two payload bytes but does not parse: those two bytes are
        // then read as length bytes of their own; there is no resynchronisation.
        addBad(frame(fromHex("08 02 10 62 18 00 20 00")));
        addBad(std::string(1, '\0'));
        addBad(std::string(1, '\0'));
        addBad(frame(fromHex("08 00 10 01 18 00")));  // no versionToken
        // Headers longer than the receiver's 100-byte buffer: a valid one is delivered (recording
        // files may hold up to 254 bytes), an invalid one is skipped whole.
        add(frame(headerBytes(3, 20, 5, 4477) + padding(110), "end"));
        addBad(frame(fromHex("08 00 10 01 18 00") + padding(193)));
        add(frame(headerBytes(-7, 1, 2, 4477)));  // a negative length: no payload bytes
        add(frame(headerBytes(70000, 2, 3, 4477), std::string(70000, 'y')));
    }

    void add(const std::string& bytes) {
        const Protocol::Frame::Header header = parse(bytes);
        mExpected.push_back({CFrameAssembler::kFrame, bytes,
                             bytes.substr(1 + static_cast<unsigned char>(bytes[0])),
                             mStream.size()});
        mHeaders.push_back(header);
        mStream += bytes;
    }
    void addBad(const std::string& bytes) {
        mExpected.push_back({CFrameAssembler::kBadHeader, bytes, "", mStream.size()});
        mHeaders.emplace_back();
        mStream += bytes;
    }
    static Protocol::Frame::Header parse(const std::string& bytes) {
        Protocol::Frame::Header header;
        EXPECT_TRUE(
            CFrameCodec::parseHeader(reinterpret_cast<const unsigned char*>(bytes.data()) + 1,
                                     static_cast<unsigned char>(bytes[0]), header));
        return header;
    }

    // Feeds the stream in pieces of the given sizes (cycled), taking results as they come.
    void feedAndCheck(const std::vector<size_t>& pieces) {
        CFrameAssembler assembler;
        size_t position = 0;
        size_t next = 0;
        size_t piece = 0;
        FrameRecord record;
        while (true) {
            CFrameAssembler::Result result = assembler.next(record);
            if (result == CFrameAssembler::kNeedMore) {
                if (position == mStream.size()) break;
                const size_t size =
                    std::min(pieces[piece++ % pieces.size()], mStream.size() - position);
                assembler.append(mStream.data() + position, size);
                position += size;
                continue;
            }
            ASSERT_LT(next, mExpected.size());
            const Expected& expected = mExpected[next];
            EXPECT_EQ(result, expected.result) << "entry " << next;
            EXPECT_EQ(record.offset, expected.offset) << "entry " << next;
            EXPECT_EQ(record.raw, expected.raw) << "entry " << next;
            EXPECT_EQ(record.payload, expected.payload) << "entry " << next;
            EXPECT_EQ(record.header.SerializePartialAsString(),
                      mHeaders[next].SerializePartialAsString())
                << "entry " << next;
            ++next;
        }
        EXPECT_EQ(next, mExpected.size());
        EXPECT_EQ(assembler.pending(), 0u);
        EXPECT_EQ(assembler.frameOffset(), mStream.size());
    }

    std::string mStream;
    std::vector<Expected> mExpected;
    std::vector<Protocol::Frame::Header> mHeaders;
};

TEST_F(FrameStream, WholeStreamAtOnce) { feedAndCheck({mStream.size()}); }

TEST_F(FrameStream, OneByteAtATime) { feedAndCheck({1}); }

TEST_F(FrameStream, RandomPieces) {
    std::mt19937 random(20240611);
    for (int round = 0; round < 20; ++round) {
        std::vector<size_t> pieces;
        for (int i = 0; i < 64; ++i) pieces.push_back(1 + random() % 400);
        feedAndCheck(pieces);
    }
}

TEST_F(FrameStream, IncompleteFrameWaitsAndIsCounted) {
    CFrameAssembler assembler;
    assembler.append(mStream.data(), mStream.size() - 1);
    FrameRecord record;
    size_t taken = 0;
    while (assembler.next(record) != CFrameAssembler::kNeedMore) ++taken;
    EXPECT_EQ(taken, mExpected.size() - 1);
    EXPECT_EQ(assembler.frameOffset(), mExpected.back().offset);
    EXPECT_EQ(assembler.pending(), mExpected.back().raw.size() - 1);
    assembler.append(mStream.data() + mStream.size() - 1, 1);
    ASSERT_EQ(assembler.next(record), CFrameAssembler::kFrame);
    EXPECT_EQ(record.payload.size(), 70000u);
}

// Frames of several hundred kilobytes fed in socket-sized pieces, so that the buffer is
// compacted while frames are still being assembled.
TEST(FrameAssembler, LargeFramesSurviveBufferCompaction) {
    std::string stream;
    std::vector<std::string> payloads;
    for (int i = 0; i < 6; ++i) {
        payloads.push_back(std::string(700000 + i, static_cast<char>('a' + i)));
        stream += frame(headerBytes(static_cast<int>(payloads.back().size()), 4, i + 1, 4477),
                        payloads.back());
    }
    CFrameAssembler assembler;
    FrameRecord record;
    size_t delivered = 0;
    for (size_t position = 0; position < stream.size(); position += 65536) {
        assembler.append(stream.data() + position,
                         std::min<size_t>(65536, stream.size() - position));
        while (assembler.next(record) == CFrameAssembler::kFrame) {
            ASSERT_LT(delivered, payloads.size());
            EXPECT_EQ(record.payload, payloads[delivered]);
            EXPECT_EQ(record.header.timestamp(), static_cast<int64_t>(delivered + 1));
            ++delivered;
        }
    }
    EXPECT_EQ(delivered, payloads.size());
    EXPECT_EQ(assembler.pending(), 0u);
}

TEST(FrameCodec, EncodeRefusesWhatDoesNotFit) {
    Protocol::Frame::Header header;
    ASSERT_TRUE(header.ParseFromString(headerBytes(1, 2, 3, 4477)));
    const int needed = 1 + static_cast<int>(header.ByteSizeLong());
    unsigned char buffer[300];
    EXPECT_EQ(CFrameCodec::encodeHeader(header, buffer, needed), needed);
    EXPECT_EQ(buffer[0], needed - 1);
    EXPECT_EQ(CFrameCodec::encodeHeader(header, buffer, needed - 1), -1);

    // A header of more than 255 bytes cannot be announced by the one length byte.
    Protocol::Frame::Header huge;
    ASSERT_TRUE(huge.ParseFromString(headerBytes(1, 2, 3, 4477) + padding(250)));
    ASSERT_GT(huge.ByteSizeLong(), 255u);
    EXPECT_EQ(CFrameCodec::encodeHeader(huge, buffer, sizeof buffer), -1);
}

TEST(FrameCodec, ParseStartsFromAnEmptyHeader) {
    const std::string good = headerBytes(9, 3, 1000, 4477);
    Protocol::Frame::Header header;
    ASSERT_TRUE(CFrameCodec::parseHeader(reinterpret_cast<const unsigned char*>(good.data()),
                                         static_cast<int>(good.size()), header));
    EXPECT_EQ(CFrameCodec::payloadLength(header), 9);
    // A failed parse leaves nothing of the previous header behind.
    const std::string bad = fromHex("08 01");
    EXPECT_FALSE(CFrameCodec::parseHeader(reinterpret_cast<const unsigned char*>(bad.data()),
                                          static_cast<int>(bad.size()), header));
    EXPECT_FALSE(header.has_type());
    EXPECT_FALSE(
        CFrameCodec::parseHeader(reinterpret_cast<const unsigned char*>(good.data()), 0, header));
    EXPECT_FALSE(header.has_length());
}

}  // namespace

// The sender and the recorder encode headers from the four fields without a header object:
// the bytes must be those of the schema's serialiser for every field value, including the
// negative ones that are written sign-extended.
TEST(FrameCodec, FieldEncodingWritesTheSerialisersBytes) {
    struct Fields {
        int32_t length;
        int32_t type;
        int64_t timestamp;
        uint32_t versionToken;
    };
    const Fields cases[] = {
        {0, 0, 0, 0},
        {64, 5, 12345678, 4477},
        {127, 127, 127, 127},
        {128, 128, 128, 128},
        {-1, 99, 1734528000123LL, 4477},
        {INT32_MAX, INT32_MIN, INT64_MAX, UINT32_MAX},
        {INT32_MIN, -1, INT64_MIN, 1},
        {1 << 20, 3, -1, 4477},
    };
    for (const Fields& fields : cases) {
        Protocol::Frame::Header header;
        header.set_length(fields.length);
        header.set_type(static_cast<Protocol::CommonDefinitions::MessageType>(fields.type));
        header.set_timestamp(fields.timestamp);
        header.set_versiontoken(fields.versionToken);
        unsigned char expected[CFrameCodec::kHeaderBufferSize];
        unsigned char direct[CFrameCodec::kHeaderBufferSize];
        const int expectedSize = CFrameCodec::encodeHeader(header, expected, sizeof expected);
        ASSERT_GT(expectedSize, 0);
        const int size = CFrameCodec::encodeHeader(fields.length, fields.type, fields.timestamp,
                                                   fields.versionToken, direct, sizeof direct);
        ASSERT_EQ(size, expectedSize) << "length " << fields.length << " type " << fields.type;
        EXPECT_EQ(CFrameCodec::headerSize(fields.length, fields.type, fields.timestamp,
                                          fields.versionToken),
                  expectedSize)
            << "length " << fields.length << " type " << fields.type;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(direct), size),
                  std::string(reinterpret_cast<char*>(expected), size))
            << "length " << fields.length << " type " << fields.type;
        EXPECT_EQ(CFrameCodec::encodeHeader(fields.length, fields.type, fields.timestamp,
                                            fields.versionToken, direct, size - 1),
                  -1);
    }
}
