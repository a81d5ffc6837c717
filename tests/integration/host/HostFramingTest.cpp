// How the real agent reads the host's byte stream: frames in pieces, pauses inside a frame,
// headers it cannot use, payloads it cannot hold, and hosts that vanish in the middle of
// heavy traffic.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "CFrameCodec.h"
#include "HostAgentFixture.h"

namespace TargetAgent {
namespace Testing {
namespace {

void sleepMs(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// A heartbeat request padded with an unknown field, which the control message keeps and
// ignores: a large frame that still gets an answer.
std::string largeHeartbeatFrame(size_t padding) {
    std::string payload("\x08\x03", 2);
    payload += '\x7A';  // field 15, length-delimited
    for (size_t size = padding;; size >>= 7) {
        payload += static_cast<char>((size & 0x7F) | (size > 0x7F ? 0x80 : 0));
        if (size <= 0x7F) break;
    }
    payload += std::string(padding, 'p');
    return HostClient::encodeFrame(3, payload);
}

// Length byte and header exactly as given, without the encoder's own length.
std::string frameWithHeader(int length, int type, const std::string& payload = "") {
    Protocol::Frame::Header header;
    header.set_length(length);
    header.set_type(static_cast<Protocol::CommonDefinitions::MessageType>(type));
    header.set_timestamp(0);
    header.set_versiontoken(0);
    unsigned char buffer[Protocol::CFrameCodec::kHeaderBufferSize];
    const int size = Protocol::CFrameCodec::encodeHeader(header, buffer, sizeof buffer);
    return std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(size)) + payload;
}

TEST_F(HostAgentTest, FramesSplitOverManyWritesAreDelivered) {
    startAgent(21010);
    HostClient host;
    ASSERT_TRUE(connectHost(host));

    const std::string heartbeat = HostClient::encodeFrame(3, HostClient::heartbeatRequestPayload());
    for (char byte : heartbeat) {
        ASSERT_TRUE(host.sendRaw(std::string(1, byte)));
        sleepMs(2);
    }
    Frame answer;
    ASSERT_TRUE(host.readFrame(answer));
    EXPECT_TRUE(HostClient::isHeartbeatResponse(answer));

    const std::string large = largeHeartbeatFrame(200000);
    for (size_t at = 0, piece = 1; at < large.size(); at += piece, piece = piece % 1500 + 7)
        ASSERT_TRUE(host.sendRaw(large.substr(at, piece)));
    ASSERT_TRUE(host.readFrame(answer));
    EXPECT_TRUE(HostClient::isHeartbeatResponse(answer));
    EXPECT_TRUE(heartbeatAnswered(host));
}

TEST_F(HostAgentTest, APauseInsideAFrameDoesNotAbandonIt) {
    startAgent(21011);
    HostClient host;
    ASSERT_TRUE(connectHost(host));
    const std::string frame = HostClient::encodeFrame(3, HostClient::heartbeatRequestPayload());
    const size_t headerEnd = 1 + static_cast<unsigned char>(frame[0]);
    const struct {
        const char* where;
        size_t cut;
    } cuts[] = {{"after the length byte", 1},
                {"inside the header", 4},
                {"between header and payload", headerEnd},
                {"inside the payload", headerEnd + 1}};
    for (const auto& cut : cuts) {
        ASSERT_TRUE(host.sendRaw(frame.substr(0, cut.cut)));
        sleepMs(1100);  // the gap under test: longer than the agent's 0.5 s receive time-out
        ASSERT_TRUE(host.sendRaw(frame.substr(cut.cut)));
        Frame answer;
        ASSERT_TRUE(host.readFrame(answer)) << cut.where;
        EXPECT_TRUE(HostClient::isHeartbeatResponse(answer)) << cut.where;
    }
    EXPECT_TRUE(heartbeatAnswered(host));
}

// Each of these is skipped by exactly its own bytes: the heartbeat request behind it is
// the next frame the agent reads, on the same connection.
TEST_F(HostAgentTest, GarbageAndOversizedHeadersAreSkippedByTheirOwnLength) {
    startAgent(21012);
    HostClient host;
    ASSERT_TRUE(connectHost(host));
    const struct {
        const char* what;
        std::string bytes;
        bool skipped;  // counted as a header that does not parse
    } cases[] = {
        {"a length byte of 0", std::string(1, '\0'), true},
        {"a header with type 21", frameWithHeader(0, 21), true},
        {"a header missing fields", std::string("\x02\x08\x00", 3), true},
        {"bytes that are no header", "\x05\xFF\xFF\xFF\xFF\xFF", true},
        {"a header length of 101", std::string(1, '\x65') + std::string(101, '\xAB'), true},
        {"a header length of 255", std::string(1, '\xFF') + std::string(255, '\x08'), true},
        {"a control frame with a negative length", frameWithHeader(-7, 3), false},
    };
    size_t skipped = 0;
    for (const auto& garbage : cases) {
        ASSERT_TRUE(host.sendRaw(garbage.bytes)) << garbage.what;
        ASSERT_TRUE(heartbeatAnswered(host)) << "after " << garbage.what;
        if (garbage.skipped) ++skipped;
    }
    EXPECT_TRUE(waitForLogCount("Following event occurred 0\n", skipped));

    // A header whose timestamp and version token are 0 is accepted as it is.
    ASSERT_TRUE(host.sendRaw(frameWithHeader(2, 3, HostClient::heartbeatRequestPayload())));
    Frame answer;
    ASSERT_TRUE(host.readFrame(answer));
    EXPECT_TRUE(HostClient::isHeartbeatResponse(answer));

    host.close();
    HostClient next;
    ASSERT_TRUE(connectHost(next));
    EXPECT_TRUE(heartbeatAnswered(next));
}

// A frame whose type lies outside the enumeration is skipped with its payload: the payload
// (here bytes that would swallow the next frame if read as a frame) does not reach the frame
// reader, and the next heartbeat is answered.
TEST_F(HostAgentTest, AFrameOfAnUnknownTypeIsSkippedWithItsPayload) {
    startAgent(21016);
    HostClient host;
    ASSERT_TRUE(connectHost(host));
    const struct {
        int64_t type;
        std::string payload;
    } cases[] = {
        {21, "\xFF"},
        {98, std::string("\x40"
                         "abc")},
        {1000, HostClient::encodeFrame(3, HostClient::heartbeatRequestPayload()) + "\x60"},
        {-1, "\x10"},
    };
    for (const auto& unknown : cases) {
        // Encoded by hand: the header's own setter takes only the enumeration's values.
        std::string bytes(1, '\0');
        bytes += '\x08' + varint(unknown.payload.size()) + '\x10' +
                 varint(static_cast<uint64_t>(unknown.type)) + '\x18' + varint(0) + '\x20' +
                 varint(4477);
        bytes[0] = static_cast<char>(bytes.size() - 1);
        ASSERT_TRUE(host.sendRaw(bytes + unknown.payload)) << unknown.type;
        ASSERT_TRUE(heartbeatAnswered(host)) << "after a frame of type " << unknown.type;
        EXPECT_TRUE(mAgent.waitForLog("A host frame of type " + std::to_string(unknown.type) +
                                      ", which is no message type, with " +
                                      std::to_string(unknown.payload.size()) +
                                      " payload bytes: skipped"));
    }
    // None of the payloads was read as a frame: the embedded heartbeat request had no answer.
    const std::vector<Frame> rest = host.drain();
    EXPECT_TRUE(rest.empty()) << rest.size() << " frames more";
}

TEST_F(HostAgentTest, APayloadThatCannotBeAllocatedEndsOnlyThatConnection) {
    // The agent under an address-space limit well below the 2 GiB the header announces.
    const std::string wrapper = mAgent.path("limited-agent.sh");
    {
        std::ofstream script(wrapper);
        script << "#!/bin/sh\nulimit -v 1572864\nexec '" << AgentProcess::agentBinary()
               << "' \"$@\"\n";
    }
    ASSERT_EQ(::chmod(wrapper.c_str(), 0755), 0);
    mAgent.setBinary(wrapper);
    // A payload limit above what the header announces: the agent tries to hold it.
    startAgent(21013, ConfBuilder(21013).setting("Network.MaxPayloadSize", "4096").xml());

    HostClient host;
    ASSERT_TRUE(connectHost(host));
    ASSERT_TRUE(host.sendRaw(frameWithHeader(INT_MAX, 5)));
    EXPECT_TRUE(host.waitClosed());
    EXPECT_TRUE(mAgent.waitForLog("Cannot allocate 2147483647 bytes for a received payload"));
    EXPECT_TRUE(mAgent.running());

    HostClient next;
    ASSERT_TRUE(connectHost(next));
    EXPECT_TRUE(heartbeatAnswered(next));
}

// A payload over Network.MaxPayloadSize is read and thrown away, never held: its bytes (here
// headers that do not parse, each of which would be reported if it were read as a frame) do
// not reach the frame reader, and the next frame is served.
TEST_F(HostAgentTest, APayloadOverTheLimitIsSkippedAndTheConnectionGoesOn) {
    startAgent(21015, ConfBuilder(21015).setting("Network.MaxPayloadSize", "1").xml());
    HostClient host;
    ASSERT_TRUE(connectHost(host));
    const std::string unparsable("\x03\xff\xff\xff", 4);
    std::string payload;
    while (payload.size() < 3 * 1024 * 1024) payload += unparsable;
    ASSERT_TRUE(host.sendRaw(frameWithHeader(static_cast<int>(payload.size()), 5, payload)));
    EXPECT_TRUE(heartbeatAnswered(host));
    EXPECT_TRUE(mAgent.waitForLog("A host frame announces a payload of " +
                                  std::to_string(payload.size()) + " bytes"));
    // The frame itself is reported as skipped, once; none of its bytes were.
    ASSERT_TRUE(waitForLogCount("Following event occurred 0\n", 1));
    EXPECT_EQ(mAgent.countInLog("Following event occurred 0\n"), 1u);
}

// The host floods the agent with heartbeat requests, reads none of the answers and resets
// the connection: the agent's writes fail on a dead connection, and it serves the next host.
TEST_F(HostAgentTest, AHostVanishingInTheMiddleOfABurstLeavesTheAgentServing) {
    startAgent(21014);
    std::string burst;
    const std::string heartbeat = HostClient::encodeFrame(3, HostClient::heartbeatRequestPayload());
    for (int i = 0; i < 100000; ++i) burst += heartbeat;
    for (int round = 0; round < 3; ++round) {
        HostClient host;
        ASSERT_TRUE(connectHost(host));
        ASSERT_TRUE(host.sendRaw(burst));
        host.closeWithReset();

        HostClient next;
        ASSERT_TRUE(connectHost(next)) << "round " << round;
        ASSERT_TRUE(heartbeatAnswered(next)) << "round " << round;
        ASSERT_TRUE(mAgent.running());
    }
}

}  // namespace
}  // namespace Testing
}  // namespace TargetAgent
