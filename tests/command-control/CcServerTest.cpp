/*
 * Drives a command-and-control server over loopback TCP and checks the requests it posts to a
 * queue, the log lines it writes and the connections it closes. The base fixture runs the reactor
 * on a second thread, while the test thread plays the clients and empties the queue. Because both
 * run at once, the helpers synchronise through the captured log and wait for a line before taking
 * the next step. Derived fixtures change the log level or the client limits through virtual
 * methods that SetUp calls. The last test needs no fixture and checks how a peer is named.
 */
#include <Poco/Logger.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketReactor.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Thread.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "CAgentClock.h"
#include "CCSocketAcceptor.h"
#include "CCommanControlServer.h"
#include "CControlReactor.h"
#include "CControlRequestFormat.h"
#include "CLogger.h"
#include "CMessage.h"
#include "CTimestampProvider.h"
#include "ConfigProvider.h"
#include "LogCapture.h"
#include "LogWriter.h"

using TargetAgent::Communicator::CCommanControlServer;
using TargetAgent::Communicator::CControlReactor;
using TargetAgent::Communicator::CCSocketAcceptor;
using TargetAgent::Communicator::CMessage;
using TargetAgent::Communicator::ControlClientLimits;
using TargetAgent::logger::LoggerId;
using TargetAgent::logger::LogWriter;
using TargetAgent::Protocol::CControlRequestFormat;
using TargetAgent::Testing::kEventTimeoutMs;
using TargetAgent::Testing::LogCapture;
using TargetAgent::Testing::waitUntil;

namespace {

// The constant differs from the 0 that the example request carries, so a timestamp copied from the
// client would show.
class FixedClock : public TargetAgent::PluginInterface::CTimestampProvider {
public:
    unsigned long long createTimestamp() const override { return 4242; }
};

// What a test compares of a posted message: its type and a copy of its payload, which stays valid
// after the message is deleted.
struct Posted {
    int type;
    std::string payload;
    bool operator==(const Posted& other) const {
        return type == other.type && payload == other.payload;
    }
};

// Lets GoogleTest print readable values when a comparison fails. It is found by argument-dependent
// lookup, so it has to stay in the namespace of Posted.
std::ostream& operator<<(std::ostream& out, const Posted& posted) {
    return out << "{type " << posted.type << ", \"" << posted.payload << "\"}";
}

const std::string kExampleHeader = "length: 5 type: 7 timestamp: 0 versionToken: 0";
// The prefix is the header length in three hexadecimal digits: 46 characters are 02e. With the
// separator and the payload the request has 3 + 46 + 1 + 5 = 55 bytes, the number the log test
// expects.
const std::string kExampleRequest = "02e" + kExampleHeader + "\n" + "hello";

std::string request(int type, const std::string& payload) {
    return CControlRequestFormat::encode(static_cast<uint32_t>(type), payload);
}

// Pads with blanks to reach an exact request size. The length must not be below the header's own
// size, or the unsigned subtraction wraps.
std::string paddedHeader(const std::string& header, size_t length) {
    return header + std::string(length - header.size(), ' ');
}

// The agent's log set-up, built once per process as the runtime builds it (with no output
// configured), so that the server's lines go where every component's lines go.
Poco::Logger& communicationLogger() {
    static TargetAgent::Configuration::ConfigProvider configuration;
    // Never deleted, so the set-up lasts until the process ends, whatever the order in which
    // static objects are destroyed.
    static TargetAgent::logger::CLogger* setUp = new TargetAgent::logger::CLogger(configuration);
    (void)setUp;
    return Poco::Logger::get(LogWriter::name(LoggerId::CommunicationHandler));
}

// A server on an ephemeral port with its own reactor thread and queue, as the controller
// runs it on port 1235.
class cc_Server : public ::testing::Test {
protected:
    // The clock, the log channel and the acceptor must be in place before the reactor thread
    // starts on the last line, because from then on that thread may use them. The virtual limits()
    // and logLevel() reach a derived fixture's versions here, which they would not do from the
    // base constructor.
    void SetUp() override {
        TargetAgent::PluginInterface::CAgentClock::install(
            Poco::SharedPtr<TargetAgent::PluginInterface::CTimestampProvider>(new FixedClock));
        mLog = new LogCapture;
        communicationLogger().setChannel(mLog);
        communicationLogger().setLevel(logLevel());
        // Port 0 lets the system pick a free port, so test runs do not collide; clients ask the
        // socket for the address it got.
        mServerSocket = Poco::Net::ServerSocket(Poco::Net::SocketAddress("127.0.0.1", 0), 64);
        mAcceptor.reset(new CCSocketAcceptor(mServerSocket, mReactor, &mQueue, limits()));
        mReactorThread.start(mReactor);
    }

    // The order matters. Joining the reactor thread first means that nothing uses the acceptor
    // while it is destroyed and nothing is posted while the queue is drained. The leftovers need
    // release() because a queued event does not free its protocol message by itself. The log
    // channel is detached last, so lines written during the shutdown are still captured.
    void TearDown() override {
        stopReactor();
        mAcceptor.reset();
        while (Poco::Notification* left = mQueue.dequeueNotification()) release(left);
        communicationLogger().setChannel(nullptr);
    }

    virtual ControlClientLimits limits() const { return ControlClientLimits(); }
    virtual Poco::Message::Priority logLevel() const { return Poco::Message::PRIO_TRACE; }

    void stopReactor() {
        // Makes a second call harmless: some tests stop the reactor themselves and TearDown calls
        // this again.
        if (!mReactorThread.isRunning()) return;
        mReactor.stop();
        mReactorThread.join();
    }

    // The constructor of the client socket can return before the server has accepted, as the
    // kernel completes the handshake from the backlog. Waiting for one more connection line than
    // before closes that gap and ignores the lines of earlier clients. A refused client logs no
    // such line, so this helper suits only clients that are to be accepted.
    Poco::Net::StreamSocket connectClient() {
        const size_t connectionsBefore = mLog->count("Connection from ");
        Poco::Net::StreamSocket client(mServerSocket.address());
        // Without this, small pieces could be held back and merged, and the reads would no longer
        // match the pieces.
        client.setNoDelay(true);
        EXPECT_TRUE(mLog->waitFor("Connection from ", connectionsBefore + 1));
        return client;
    }

    // Sends one piece and waits until the server has read it, so that every piece is a read
    // of its own.
    void sendPiece(Poco::Net::StreamSocket& client, const std::string& piece) {
        // Counting first makes the wait depend on this piece rather than on an earlier one. The
        // line is a trace line, so the fixture at information level has to send its bytes
        // directly.
        const size_t readsBefore = mLog->count(" bytes received");
        client.sendBytes(piece.data(), static_cast<int>(piece.size()));
        ASSERT_TRUE(mLog->waitFor(" bytes received", readsBefore + 1));
    }

    // Whoever takes a notification from the queue owns it together with its protocol message. The
    // message goes first, because its pointer is read from the event; a notification of another
    // class has none and is just released.
    static void release(Poco::Notification* notification) {
        auto* event = dynamic_cast<CMessage*>(notification);
        if (event != nullptr) delete event->mProtocolMessage;
        notification->release();
    }

    // The posted requests, in order, up to and including one of type `endType`.
    std::vector<Posted> postedUntil(int endType, int timeoutMs = kEventTimeoutMs) {
        std::vector<Posted> posted;
        while (true) {
            Poco::Notification* notification = mQueue.waitDequeueNotification(timeoutMs);
            if (notification == nullptr) {
                ADD_FAILURE() << "no request of type " << endType << " was posted";
                return posted;
            }
            auto* event = dynamic_cast<CMessage*>(notification);
            EXPECT_NE(event, nullptr);
            EXPECT_EQ(event->mEventId, TargetAgent::Communicator::EVT_MESSAGE_RECEIVED);
            const auto* message = event->mProtocolMessage;
            EXPECT_TRUE(message->isValid());
            EXPECT_FALSE(message->isUrgent());
            EXPECT_EQ(message->getTimestamp(), 4242u);  // stamped by the agent, not the client
            // The payload is copied by its length, not up to a terminator, and before release()
            // below deletes the message that holds it.
            posted.push_back(
                Posted{message->getMessageType(),
                       std::string(reinterpret_cast<const char*>(message->getPayloadData()),
                                   static_cast<size_t>(message->getMessageLength()))});
            release(notification);
            if (posted.back().type == endType) return posted;
        }
    }

    // An orderly close reads as 0 bytes, and a reset, which TCP sends when a socket is closed with
    // unread input, arrives as an exception. Both count as closed; a timeout or a received byte
    // does not. The timeout handler has to come first because its exception derives from the
    // general one.
    static bool closedByServer(Poco::Net::StreamSocket& client) {
        client.setReceiveTimeout(Poco::Timespan(kEventTimeoutMs / 1000, 0));
        char byte;
        try {
            return client.receiveBytes(&byte, 1) == 0;
        } catch (const Poco::TimeoutException&) {
            return false;  // still open
        } catch (const Poco::Exception&) {
            return true;  // reset
        }
    }

    // No case in the tables uses this type, so postedUntil() cannot stop at a request under test.
    static const int kMarkerType = 20;
    const std::string kMarker = request(kMarkerType, "end");
    const Posted kMarkerPosted{kMarkerType, "end"};

    Poco::AutoPtr<LogCapture> mLog;
    Poco::Net::ServerSocket mServerSocket;
    CControlReactor mReactor;
    Poco::NotificationQueue mQueue;
    Poco::Thread mReactorThread;
    // Declared last and so destroyed first, before the reactor and the queue it was given, even if
    // TearDown has not reset it.
    std::unique_ptr<CCSocketAcceptor> mAcceptor;
};

// Requests that are served: each piece is one read; a marker request afterwards proves that
// nothing else was posted and that the connection still works.
struct ServedCase {
    const char* name;
    std::vector<std::string> pieces;
    // Without the marker, which the test appends itself.
    std::vector<Posted> expected;
};

TEST_F(cc_Server, PostsEveryCompleteRequestInOrderWhateverTheReads) {
    const std::string a = request(7, "a");
    const std::string bc = request(8, "bc");
    // The split points follow from the example's layout: the prefix takes bytes 0 to 2, the header
    // 3 to 48, the separator is byte 49 and the payload starts at 50. Cutting at 20 and 52
    // therefore splits the header and leaves "llo" for the third read. The largest sizes come from
    // the limit of 1023 bytes: 3 + 1019 + 1 with no payload, or 3 + 1017 + 1 + 2. In the
    // blank-padded prefix, hexadecimal 11 is 17, the length of "length: 2 type: 9".
    const std::vector<ServedCase> cases = {
        {"example request", {kExampleRequest}, {{7, "hello"}}},
        {"split in the prefix", {"0", kExampleRequest.substr(1)}, {{7, "hello"}}},
        {"split in the header and in the payload",
         {kExampleRequest.substr(0, 20), kExampleRequest.substr(20, 32),
          kExampleRequest.substr(52)},
         {{7, "hello"}}},
        {"split after the separator",
         {kExampleRequest.substr(0, 50), kExampleRequest.substr(50)},
         {{7, "hello"}}},
        {"length zero is complete with the separator", {request(7, "")}, {{7, ""}}},
        {"two requests in one write", {a + bc}, {{7, "a"}, {8, "bc"}}},
        {"a request and the start of the next",
         {a + bc.substr(0, 10), bc.substr(10)},
         {{7, "a"}, {8, "bc"}}},
        {"timestamp and version token are optional",
         {CControlRequestFormat::frame("length: 2 type: 9", "ab")},
         {{9, "ab"}}},
        {"any white space where the format has a blank",
         {CControlRequestFormat::frame("length:   2\ttype:\t9", "ab")},
         {{9, "ab"}}},
        {"a blank-padded prefix", {" 11length: 2 type: 9\nab"}, {{9, "ab"}}},
        {"the largest header",
         {CControlRequestFormat::frame(paddedHeader("length: 0 type: 5", 1019), "")},
         {{5, ""}}},
        {"a request of exactly 1023 bytes",
         {CControlRequestFormat::frame(paddedHeader("length: 2 type: 5", 1017), "xy")},
         {{5, "xy"}}},
        // A message type that no plugin declares: the proxy finds none.
        {"a type no plugin declares", {request(19, "?")}, {{19, "?"}}},
    };
    for (const ServedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh connection, so bytes left over from one case cannot complete a
        // request of the next.
        Poco::Net::StreamSocket client = connectClient();
        for (const std::string& piece : c.pieces) sendPiece(client, piece);
        client.sendBytes(kMarker.data(), static_cast<int>(kMarker.size()));
        std::vector<Posted> expected = c.expected;
        expected.push_back(kMarkerPosted);
        // Posting keeps the order of arrival, so a surplus request would appear before the marker
        // and make the lists differ. Reading up to the marker also leaves the queue empty for the
        // next case.
        EXPECT_EQ(postedUntil(kMarkerType), expected);
    }
}

TEST_F(cc_Server, LogsTheStepsOfTheExampleRequest) {
    Poco::Net::StreamSocket client = connectClient();
    sendPiece(client, kExampleRequest);
    EXPECT_EQ(postedUntil(7), (std::vector<Posted>{{7, "hello"}}));
    EXPECT_EQ(mLog->count("55 bytes received"), 1u);
    EXPECT_EQ(mLog->count("successfulReads 1 headerLength 46"), 1u);
    EXPECT_EQ(mLog->count("received " + kExampleHeader + "\nhello"), 1u);
    // Four fields were read here: length, type, timestamp and version token. The test for a header
    // without a type sees 1, as only the length is there.
    EXPECT_EQ(mLog->count("successfulReads 4 payloadLength 5 cmdId 7 ts 0 ver 0"), 1u);
    EXPECT_EQ(mLog->count("received 55 / expected 55 "), 1u);
    EXPECT_EQ(mLog->count("payload hello"), 1u);
}

// The header announces five payload bytes, but none are sent. If the server still waited for them,
// it would swallow the start of the marker request; the marker arriving whole shows that the
// header was dropped and reading began afresh.
TEST_F(cc_Server, HeaderWithoutTheTypeIsDiscardedAndTheConnectionStays) {
    Poco::Net::StreamSocket client = connectClient();
    sendPiece(client, CControlRequestFormat::frame("length: 5", ""));
    EXPECT_TRUE(mLog->waitFor("invalid request; mandatory fields  not provided: length type 1"));
    EXPECT_TRUE(mLog->waitFor("successfulReads 1 payloadLength 5 cmdId 0 ts 0 ver 0"));
    sendPiece(client, kMarker);
    EXPECT_EQ(postedUntil(kMarkerType), std::vector<Posted>{kMarkerPosted});
}

// Requests that can never be served close the client connection with an error line; nothing
// is posted, and other clients are served as before.
struct RejectedCase {
    const char* name;
    std::string bytes;
    // A part of the expected log line, which may have more text around it.
    const char* logLine;
};

TEST_F(cc_Server, ClosesClientsWhoseRequestsCanNeverComplete) {
    // The size is prefix 3 + header + separator 1 + payload. Prefix 3fc is 1020, which gives 1024,
    // and fff is 4095, which gives 4099; both are refused before the announced header has arrived.
    // A 26-character header with length 4294967295 gives 4294967325, which 32 bits would wrap to
    // an acceptable 29. Likewise 2^32 + 5 and 2^32 + 7 would shrink to the valid values 5 and 7 if
    // they were cut to 32 bits. Types 21 and 98 are the two ends of a gap between valid types.
    const std::vector<RejectedCase> cases = {
        {"prefix is not hexadecimal", "zz1length: 1 type: 7\nx",
         "header length prefix 'zz1' is not a nonzero hexadecimal number"},
        {"prefix is zero", "000length: 1 type: 7\nx",
         "header length prefix '000' is not a nonzero hexadecimal number"},
        {"header longer than the buffer", "3fclength: 1", "request size 1024 exceeds 1023 bytes"},
        {"header of the largest prefix", "fff", "request size 4099 exceeds 1023 bytes"},
        {"payload longer than the buffer", CControlRequestFormat::frame("length: 2000 type: 7", ""),
         "request size 2024 exceeds 1023 bytes"},
        {"one byte too many",
         CControlRequestFormat::frame(paddedHeader("length: 3 type: 5", 1017), "xyz"),
         "request size 1024 exceeds 1023 bytes"},
        {"a length that wraps 32 bits",
         CControlRequestFormat::frame("length: 4294967295 type: 7", ""),
         "request size 4294967325 exceeds 1023 bytes"},
        {"a negative length", CControlRequestFormat::frame("length: -1 type: 7", ""),
         "invalid request; length -1 is out of range"},
        {"a length beyond 32 bits (2^32 + 5)",
         CControlRequestFormat::frame("length: 4294967301 type: 7", "hello"),
         "invalid request; length 4294967301 is out of range"},
        {"a type beyond 32 bits (2^32 + 7)",
         CControlRequestFormat::frame("length: 1 type: 4294967303", "x"),
         "invalid request; type 4294967303 is no message type"},
        {"a type above every message type",
         CControlRequestFormat::frame("length: 1 type: 1000", "x"),
         "invalid request; type 1000 is no message type"},
        {"a negative type", CControlRequestFormat::frame("length: 1 type: -1", "x"),
         "invalid request; type -1 is no message type"},
        {"the first type after the plugins' types",
         CControlRequestFormat::frame("length: 1 type: 21", "x"),
         "invalid request; type 21 is no message type"},
        {"the last type before the calibration",
         CControlRequestFormat::frame("length: 1 type: 98", "x"),
         "invalid request; type 98 is no message type"},
    };
    for (const RejectedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is shared by all cases, so the wait below asks for one disconnection more than
        // there were before this client.
        const size_t disconnects = mLog->count("Disconnecting ");
        Poco::Net::StreamSocket client = connectClient();
        client.sendBytes(c.bytes.data(), static_cast<int>(c.bytes.size()));
        EXPECT_TRUE(closedByServer(client));
        EXPECT_TRUE(mLog->waitFor(c.logLine));
        EXPECT_TRUE(mLog->waitFor("; closing the connection"));
        EXPECT_TRUE(mLog->waitFor("Disconnecting ", disconnects + 1));
        // A second client does two jobs: it shows that the server still serves others, and its
        // marker being the only posted request shows that nothing came from the refused one.
        Poco::Net::StreamSocket next = connectClient();
        sendPiece(next, kMarker);
        EXPECT_EQ(postedUntil(kMarkerType), std::vector<Posted>{kMarkerPosted});
    }
}

TEST_F(cc_Server, ServesSeveralClientsIndependently) {
    Poco::Net::StreamSocket slow = connectClient();
    Poco::Net::StreamSocket fast = connectClient();
    Poco::Net::StreamSocket third = connectClient();
    // A client that stops in the middle of its header holds up nobody.
    sendPiece(slow, kExampleRequest.substr(0, 30));
    sendPiece(fast, request(8, "fast"));
    sendPiece(third, request(9, "third"));
    // The order is fixed although the clients are independent, because sendPiece() returns only
    // after the server has read the piece. The slow client's first 30 bytes, the prefix and 27
    // header characters, must not appear here.
    EXPECT_EQ(postedUntil(9), (std::vector<Posted>{{8, "fast"}, {9, "third"}}));
    sendPiece(slow, kExampleRequest.substr(30));
    EXPECT_EQ(postedUntil(7), (std::vector<Posted>{{7, "hello"}}));
}

TEST_F(cc_Server, ClientThatClosesIsDisconnectedOnce) {
    {
        Poco::Net::StreamSocket client = connectClient();
        sendPiece(client, kExampleRequest.substr(0, 10));
        client.close();
    }
    EXPECT_TRUE(mLog->waitFor("Disconnecting 127.0.0.1:"));
    // Joining the reactor thread makes the log and the queue final, so a second disconnection or a
    // late post could not slip in after the checks.
    stopReactor();
    EXPECT_EQ(mLog->count("Disconnecting "), 1u);
    EXPECT_EQ(mQueue.size(), 0);
}

TEST_F(cc_Server, ReactorShutdownEndsEveryHandlerOnce) {
    std::vector<Poco::Net::StreamSocket> clients;
    for (int i = 0; i < 3; ++i) clients.push_back(connectClient());
    sendPiece(clients[0], kExampleRequest.substr(0, 10));
    stopReactor();
    // One client is in the middle of a request and two have sent nothing; each handler must log
    // its end exactly once.
    EXPECT_EQ(mLog->count("Disconnecting "), 3u);
    for (Poco::Net::StreamSocket& client : clients) EXPECT_TRUE(closedByServer(client));
}

// At the agent's usual level a request leaves no trace of its steps, only the connection.
class cc_ServerAtInformation : public cc_Server {
protected:
    Poco::Message::Priority logLevel() const override { return Poco::Message::PRIO_INFORMATION; }
};

TEST_F(cc_ServerAtInformation, LogsTheConnectionButNotTheStepsOfItsRequests) {
    {
        Poco::Net::StreamSocket client = connectClient();
        // Sent directly, since sendPiece() would wait for a line that this level suppresses.
        client.sendBytes(kExampleRequest.data(), static_cast<int>(kExampleRequest.size()));
        EXPECT_EQ(postedUntil(7), (std::vector<Posted>{{7, "hello"}}));
    }
    // The disconnection is the last line expected, so waiting for it makes the list below
    // complete: one line for the connection, one for its end.
    ASSERT_TRUE(mLog->waitFor("Disconnecting 127.0.0.1:"));
    const std::vector<std::string> lines = mLog->texts();
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0].rfind("Connection from 127.0.0.1:", 0), 0u) << lines[0];
}

// At most two clients at once.
class cc_CrowdedServer : public cc_Server {
protected:
    // The first value is the most clients at once, the second the idle time in seconds.
    ControlClientLimits limits() const override { return ControlClientLimits{2, 0}; }
};

TEST_F(cc_CrowdedServer, ClientsBeyondTheLimitAreClosedAtOnceWhileTheOthersAreServed) {
    Poco::Net::StreamSocket first = connectClient();
    Poco::Net::StreamSocket second = connectClient();
    for (int i = 0; i < 3; ++i) {
        // Opened without connectClient(), which would wait for a connection line that a refused
        // client never gets. Connecting still succeeds, because the kernel finishes the handshake
        // before the server decides.
        Poco::Net::StreamSocket beyond(mServerSocket.address());
        EXPECT_TRUE(closedByServer(beyond)) << "client " << i << " beyond the limit";
    }
    EXPECT_EQ(mLog->count("refused: 2 clients are connected, the most allowed (1 refused so far)"),
              1u);
    EXPECT_EQ(mLog->count("Connection from "), 2u);
    sendPiece(first, request(7, "first"));
    sendPiece(second, request(8, "second"));
    EXPECT_EQ(postedUntil(8), (std::vector<Posted>{{7, "first"}, {8, "second"}}));

    // A client that leaves makes room for the next.
    first.close();
    // Until the departure has been handled, the next client could still be counted as a third and
    // be refused.
    ASSERT_TRUE(mLog->waitFor("Disconnecting "));
    Poco::Net::StreamSocket next = connectClient();
    sendPiece(next, kMarker);
    EXPECT_EQ(postedUntil(kMarkerType), std::vector<Posted>{kMarkerPosted});
}

// Clients that send nothing for 2 s are closed.
class cc_IdleServer : public cc_Server {
protected:
    ControlClientLimits limits() const override { return ControlClientLimits{64, 2}; }
};

// Both clients connect at about the same time, so only their sending sets them apart. The
// condition passed to waitUntil() also does the work: each poll that finds no idle line sends one
// more byte, which keeps the active client's pauses short. The requests are sent in a cycle, with
// the remainder of the byte count as the position.
TEST_F(cc_IdleServer, ClosesTheIdleClientAndKeepsTheOneThatSends) {
    Poco::Net::StreamSocket idle = connectClient();
    Poco::Net::StreamSocket active = connectClient();
    // Half a request, then silence: idle all the same.
    sendPiece(idle, kExampleRequest.substr(0, 10));
    // The other one trickles requests, a byte at a time, until the idle one has been closed.
    const std::string trickled = request(8, "x");
    size_t sent = 0;
    ASSERT_TRUE(waitUntil([&] {
        if (mLog->count(": idle for 2 s") > 0) return true;
        active.sendBytes(&trickled[sent % trickled.size()], 1);
        ++sent;
        return false;
    }));
    EXPECT_TRUE(closedByServer(idle));
    // Exactly one such line means that the trickling client was not closed too.
    EXPECT_EQ(mLog->count("Closing command-and-control client 127.0.0.1:"), 1u);

    // The request it was in the middle of, completed.
    const size_t offset = sent % trickled.size();
    // A remainder of 0 means that the last request is already whole; otherwise its tail must go
    // out before the marker, which would be read as part of it.
    if (offset != 0)
        active.sendBytes(trickled.data() + offset, static_cast<int>(trickled.size() - offset));
    active.sendBytes(kMarker.data(), static_cast<int>(kMarker.size()));
    const std::vector<Posted> posted = postedUntil(kMarkerType);
    ASSERT_FALSE(posted.empty());
    // Rounds up to whole requests and adds the marker. If a request had 20 bytes and 45 were sent,
    // (45 + 19) / 20 = 3 requests and the marker make 4.
    EXPECT_EQ(posted.size(), (sent + trickled.size() - 1) / trickled.size() + 1);
    for (size_t i = 0; i + 1 < posted.size(); ++i) EXPECT_EQ(posted[i], (Posted{8, "x"}));
}

// The peer of an unnamed local socket (a socket pair) is named without Poco's formatting of
// local addresses, which reads past the address it copied; many times, so that a read past
// the copy shows under AddressSanitizer whatever happens to lie behind it.
TEST(cc_PeerAddress, ALocalPeerIsNamedLocalAndAnIpPeerByItsAddress) {
    for (int round = 0; round < 200; ++round) {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        // The socket object takes over the first descriptor and closes it when the round ends, so
        // only the other one is closed by hand.
        Poco::Net::StreamSocket agent(new Poco::Net::StreamSocketImpl(fds[0]));
        EXPECT_EQ(CCommanControlServer::peerAddressOf(agent), "local");
        ::close(fds[1]);
    }
    Poco::Net::ServerSocket listener(Poco::Net::SocketAddress("127.0.0.1", 0));
    // The kernel completes this connection from the listener's backlog, so one thread can connect
    // first and accept afterwards.
    Poco::Net::StreamSocket client(listener.address());
    Poco::Net::StreamSocket accepted = listener.acceptConnection();
    // The peer of the accepted socket is the client's own end, including its ephemeral port.
    EXPECT_EQ(CCommanControlServer::peerAddressOf(accepted), client.address().toString());
}

}  // namespace
