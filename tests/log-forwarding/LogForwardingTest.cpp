/*
 * Checks the log forwarding from both ends over a real loopback socket. The fixture listens on a
 * local port, points a CSocketChannel at it, and each test logs messages, calls run() and compares
 * the bytes that arrive with records built by record(). The expected stream is the configuration
 * file line by line, then the two version records, then the queued and later messages in order.
 * The last two tests need no socket: they feed the same record layout to LogRecordParser.
 */
#include <Poco/AutoPtr.h>
#include <Poco/Message.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>
#include <Poco/Thread.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "CSocketChannel.h"
#include "LogRecordParser.h"
#include "WaitUntil.h"

using TargetAgent::logger::CSocketChannel;
using TargetAgent::Plugins::LogRecordParser;
using TargetAgent::Testing::kEventTimeoutMs;

namespace {

// A record as the reader must see it, built independently of the agent's code.
std::string record(const std::string& payload) {
    char length[16];
    // The length is right-aligned to four characters, so 3 becomes three spaces and a 3. The width
    // is a minimum: 12345 takes five characters and makes the header one byte longer.
    std::snprintf(length, sizeof length, "%4u", static_cast<unsigned>(payload.size()));
    return "payloadLength: " + std::string(length) + " messageType: TARGET_AGENT_MESSAGE" + payload;
}

const std::string kVersionRecords = record("Target Agent Version:\tTavelmorian-v0.9.0") +
                                    record("ZELK->TA Protocol Version:\t4477");

Poco::Message message(const std::string& text) {
    return Poco::Message("TargetAgent", text, Poco::Message::PRIO_INFORMATION);
}

// A log reader on an ephemeral port, and a channel that forwards to it without delay.
class logfwd_Channel : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the system pick a free port. The listener must be bound before the channel
        // is built, because address() then supplies the real port.
        mListener = Poco::Net::ServerSocket(Poco::Net::SocketAddress("127.0.0.1", 0));
        // The content covers the edge cases of line splitting: an empty line, leading blanks, a
        // carriage return before the line feed and a last line without a line feed. confRecords()
        // must change with it.
        writeConf("<a>\n\n  <b/>\r\n<c>");
        mChannel = new CSocketChannel(mListener.address(), 0, mConfPath.path());
    }

    void writeConf(const std::string& content) {
        std::ofstream(mConfPath.path(), std::ios::binary) << content;
    }

    // The configuration records for the conf.xml of SetUp.
    static std::string confRecords() {
        return record("<a>") + record("") + record("  <b/>\r") + record("<c>");
    }

    bool accept(int timeoutMs = kEventTimeoutMs) {
        // acceptConnection() would block without limit if no connection came, so the poll bounds
        // the wait. Timespan counts microseconds.
        if (!mListener.poll(Poco::Timespan(timeoutMs * 1000L), Poco::Net::Socket::SELECT_READ))
            return false;
        mReader = mListener.acceptConnection();
        return true;
    }

    // Exactly `count` bytes, or fewer when the time-out passes first.
    std::string read(size_t count, int timeoutMs = kEventTimeoutMs) {
        std::string bytes;
        mReader.setReceiveTimeout(Poco::Timespan(timeoutMs * 1000L));
        char buffer[65536];
        while (bytes.size() < count) {
            int n = 0;
            try {
                // Asking for no more than the missing bytes leaves anything behind them in the
                // socket for the next read(). The time-out applies to each receive, so a slow but
                // steady stream may take longer in total.
                n = mReader.receiveBytes(
                    buffer, static_cast<int>(std::min(sizeof buffer, count - bytes.size())));
            } catch (const Poco::TimeoutException&) {
                break;
            }
            // Zero means that the peer closed the connection; the caller then sees a short string.
            if (n <= 0) break;
            bytes.append(buffer, static_cast<size_t>(n));
        }
        return bytes;
    }

    Poco::TemporaryFile mConfPath;
    Poco::Net::ServerSocket mListener;
    Poco::Net::StreamSocket mReader;
    // Declared last so that it is destroyed first, while the sockets and the configuration file
    // still exist. Assigning a new channel or nullptr releases the fixture's reference to the old
    // one.
    Poco::AutoPtr<CSocketChannel> mChannel;
};

TEST_F(logfwd_Channel, SendsConfigurationThenVersionsThenEveryMessageInOrder) {
    // Five digits, one more than the padded length field holds.
    const std::string large(12345, 'x');
    mChannel->log(message("abc"));
    mChannel->log(message(large));
    mChannel->run();
    ASSERT_TRUE(accept());
    mChannel->log(message("after the connection"));

    const std::string expected = confRecords() + kVersionRecords + record("abc") + record(large) +
                                 record("after the connection");
    EXPECT_EQ(read(expected.size()), expected);
    // The layout spelled out: a 53-byte header below 10000 bytes, the digits alone above.
    EXPECT_EQ(record("abc"), "payloadLength:    3 messageType: TARGET_AGENT_MESSAGEabc");
    EXPECT_EQ(record(large).substr(0, 54),
              "payloadLength: 12345 messageType: TARGET_AGENT_MESSAGE");
}

TEST_F(logfwd_Channel, MissingConfigurationFileStillSendsTheVersions) {
    mChannel = new CSocketChannel(mListener.address(), 0, mConfPath.path() + ".missing");
    mChannel->run();
    ASSERT_TRUE(accept());
    EXPECT_EQ(read(kVersionRecords.size()), kVersionRecords);
}

TEST_F(logfwd_Channel, FullQueueIsDroppedAsAWhole) {
    // The 101st message finds 100 queued, and those are discarded together. Messages 101 to 150
    // remain, which gives the 50 below.
    for (int i = 1; i <= 150; ++i) mChannel->log(message("message " + std::to_string(i)));
    EXPECT_EQ(mChannel->queuedMessages(), 50);
    mChannel->run();
    ASSERT_TRUE(accept());
    std::string expected = confRecords() + kVersionRecords;
    for (int i = 101; i <= 150; ++i) expected += record("message " + std::to_string(i));
    mChannel->log(message("last"));
    expected += record("last");
    EXPECT_EQ(read(expected.size()), expected);
}

TEST_F(logfwd_Channel, WithoutReaderForwardingStaysOffAndLoggingGoesOn) {
    // Taken before the close, so that the channel gets a port on which nothing listens any more.
    const Poco::Net::SocketAddress nobody = mListener.address();
    mListener.close();
    mChannel = new CSocketChannel(nobody, 0, mConfPath.path());
    mChannel->run();
    for (int i = 0; i < 250; ++i) mChannel->log(message("queued " + std::to_string(i)));
    // 250 messages overflow the queue twice, at the 101st and the 201st, leaving 201 to 250.
    EXPECT_EQ(mChannel->queuedMessages(), 50);
    mChannel = nullptr;  // the destructor has nothing to wait for
}

TEST_F(logfwd_Channel, ReaderThatClosesItsEndDoesNotDisturbLogging) {
    mChannel->run();
    ASSERT_TRUE(accept());
    const std::string start = confRecords() + kVersionRecords;
    ASSERT_EQ(read(start.size()), start);
    mReader.close();
    // Writing to the closed connection must neither raise SIGPIPE nor block.
    const std::string line(1000, 'y');
    for (int i = 0; i < 2000; ++i) mChannel->log(message(line));
    mChannel = nullptr;
}

TEST_F(logfwd_Channel, StalledReaderHoldsUpNeitherLoggingNorShutdown) {
    mChannel->run();
    ASSERT_TRUE(accept());
    // Far more than the socket buffers hold: the forwarding thread blocks in a send.
    const std::string line(10000, 'z');
    // About 30 MB in total. Once the sender is stuck the queue keeps filling and being dropped, so
    // its length depends on timing and only the upper bound can be checked.
    for (int i = 0; i < 3000; ++i) mChannel->log(message(line));
    EXPECT_LE(mChannel->queuedMessages(), 100);
    // The reader never reads, so a shutdown that waited for the blocked send to finish would hang
    // the test here.
    mChannel = nullptr;
}

TEST_F(logfwd_Channel, ChannelReleasedDuringTheStartUpDelayEndsTheStartUp) {
    mChannel = new CSocketChannel(mListener.address(), 60000, mConfPath.path());
    Poco::Thread startUp;
    startUp.start(*mChannel);
    // Released only once run() is inside the delay: a channel released before run() begins
    // would be gone under it (the agent joins the start-up before it lets the channel go).
    ASSERT_TRUE(TargetAgent::Testing::waitUntil([&] { return mChannel->startUpDelaying(); }));
    const auto before = std::chrono::steady_clock::now();
    mChannel = nullptr;
    startUp.join();
    // The bound is far shorter than the start-up delay, so sitting out the delay would fail.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
    // The interrupted start-up must not go on to connect.
    EXPECT_FALSE(accept(200));
}

// The sample log reader's parser against the stream the channel writes.
TEST(logfwd_RecordParser, CutsTheStreamIntoPayloadsWhateverThePieces) {
    const std::vector<std::string> payloads = {"first", "", std::string(12345, 'q'), "x\ny"};
    std::string stream;
    for (const std::string& payload : payloads) stream += record(payload);
    // Single bytes split every field, 7 puts the cuts at shifting places, 53 is the header length
    // of a short record, and the full size delivers all records in one call.
    for (size_t pieceSize : {size_t(1), size_t(7), size_t(53), stream.size()}) {
        SCOPED_TRACE(pieceSize);
        LogRecordParser parser;
        std::vector<std::string> seen;
        std::string payload;
        for (size_t offset = 0; offset < stream.size(); offset += pieceSize) {
            parser.feed(stream.data() + offset, std::min(pieceSize, stream.size() - offset));
            while (parser.next(payload)) seen.push_back(payload);
        }
        EXPECT_EQ(seen, payloads);
        EXPECT_FALSE(parser.failed());
        EXPECT_EQ(parser.pending(), 0u);
    }
}

TEST(logfwd_RecordParser, RejectsWhatIsNotARecordStream) {
    // In turn: a foreign protocol, one blank too many before the length, a non-digit after it, a
    // length of eleven digits and a different message type. Each input is shorter than a full
    // header, so the parser must fail without waiting for more bytes.
    for (const std::string& bytes :
         {std::string("GET / HTTP/1.1\r\n"), std::string("payloadLength:     3 messageType"),
          std::string("payloadLength: 3x"), std::string("payloadLength: 99999999999 message"),
          std::string("payloadLength:    3 messageType: OTHER_MESSAGEabc")}) {
        SCOPED_TRACE(bytes);
        LogRecordParser parser;
        parser.feed(bytes.data(), bytes.size());
        std::string payload;
        EXPECT_FALSE(parser.next(payload));
        EXPECT_TRUE(parser.failed());
    }
}

}  // namespace
