// The TLS byte layer of the host connection over a socket pair: what the batch writer hands the
// sink arrives intact, whatever the pieces, and a write cut short by the send time-out goes on
// with the rest of the pieces as if it had not been cut.
#include <Poco/Exception.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CTlsByteSink.h"
#include "CTlsByteSource.h"
#include "CTlsContext.h"
#include "CTlsSession.h"
#include "ScratchDir.h"

namespace TargetAgent {
namespace Communicator {
namespace {

using Testing::ScratchDir;

// Gives each test a finished TLS session over a socket pair, the agent as server and the host as
// client. Sockets and sessions work on the same two descriptors, so bytes sent on a socket
// directly would break into the TLS stream.
class TlsByteLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string pki = mDir.path() + "/pki";
        const std::string command =
            std::string(TA_MAKE_TEST_PKI) + " '" + pki + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        mAgentSocket = Poco::Net::StreamSocket(new Poco::Net::StreamSocketImpl(fds[0]));
        mHostSocket = Poco::Net::StreamSocket(new Poco::Net::StreamSocketImpl(fds[1]));
        mAgent.reset(new Tls::CTlsSession(
            Tls::CTlsContext::forServer({pki + "/agent.pem", pki + "/agent.key", "", {}}), fds[0]));
        Tls::ClientCredentials client;
        client.caFile = pki + "/ca.pem";
        client.serverName = "agent";
        mHost.reset(new Tls::CTlsSession(Tls::CTlsContext::forClient(client), fds[1]));
        // Each side of a handshake waits for the other's messages, so the host's runs on its own
        // thread. Its result is kept in a member and read only after the join.
        std::thread host([this] { mHostHandshake = mHost->handshake(10000); });
        ASSERT_TRUE(mAgent->handshake(10000)) << mAgent->failure();
        host.join();
        ASSERT_TRUE(mHostHandshake) << mHost->failure();
    }

    // Everything the host side receives until `size` bytes are there.
    std::string receiveAtHost(size_t size) {
        std::string bytes;
        char buffer[65536];
        // One receive may give less than was asked for, so the loop gathers. A time-out, failure
        // or close ends it early, and the caller sees a string that is too short.
        while (bytes.size() < size) {
            const int count = mHost->receive(buffer, sizeof buffer, 10000);
            if (count <= 0) break;
            bytes.append(buffer, static_cast<size_t>(count));
        }
        return bytes;
    }

    // The pieces only point into `parts`, which must stay alive and unchanged while they are in
    // use. Empty parts become pieces of length zero.
    static Poco::Net::SocketBufVec piecesOf(const std::vector<std::string>& parts) {
        Poco::Net::SocketBufVec pieces;
        for (const std::string& part : parts)
            pieces.push_back({const_cast<char*>(part.data()), part.size()});
        return pieces;
    }
    // The pieces after the first `count` bytes, as the batch writer keeps them.
    static void consume(Poco::Net::SocketBufVec& pieces, size_t count) {
        // With pieces of 100 and 50 bytes and a count of 120, the first is erased and the second
        // moves on by 20, leaving 30. An empty piece in front takes nothing but is erased, so the
        // loop still gets ahead.
        while (count > 0 && !pieces.empty()) {
            const size_t take = std::min(count, pieces.front().iov_len);
            pieces.front().iov_base = static_cast<char*>(pieces.front().iov_base) + take;
            pieces.front().iov_len -= take;
            count -= take;
            if (pieces.front().iov_len == 0) pieces.erase(pieces.begin());
        }
    }
    static std::string pattern(size_t size, char seed) {
        std::string text(size, '\0');
        // The i / 251 term keeps the text from repeating every 256 bytes: bytes that far apart
        // differ by 1 or 2, so a block that is lost or swapped shows up.
        for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(seed + i * 7 + i / 251);
        return text;
    }

    ScratchDir mDir;
    Poco::Net::StreamSocket mAgentSocket;
    Poco::Net::StreamSocket mHostSocket;
    // Declared after the sockets, the sessions are destroyed before the sockets close their
    // descriptors.
    std::unique_ptr<Tls::CTlsSession> mAgent;
    std::unique_ptr<Tls::CTlsSession> mHost;
    bool mHostHandshake = false;
};

TEST_F(TlsByteLayerTest, PiecesOfEverySizeArriveInOrder) {
    CTlsByteSink sink(*mAgent, mAgentSocket);
    // The sizes lie around 16384, the most plain text one TLS record carries: one below, equal,
    // one above, and 40000, which needs several records. Empty parts stand first, in the middle
    // and last.
    const std::vector<std::string> parts{"",
                                         pattern(1, 'a'),
                                         pattern(100, 'b'),
                                         "",
                                         pattern(16383, 'c'),
                                         pattern(16384, 'd'),
                                         pattern(40000, 'e'),
                                         pattern(3, 'f'),
                                         pattern(16385, 'g'),
                                         ""};
    std::string expected;
    for (const std::string& part : parts) expected += part;
    EXPECT_EQ(sink.send(piecesOf(parts)), static_cast<int>(expected.size()));
    const std::string single = pattern(70000, 'h');
    EXPECT_EQ(sink.send(reinterpret_cast<const unsigned char*>(single.data()),
                        static_cast<int>(single.size())),
              static_cast<int>(single.size()));
    // The host reads only now, so the 89256 bytes in pieces and the 70000 in one block must fit in
    // the socket pair's buffers.
    EXPECT_EQ(receiveAtHost(expected.size() + single.size()), expected + single);
}

TEST_F(TlsByteLayerTest, AWriteCutShortByTheTimeOutGoesOnWithTheRest) {
    mAgentSocket.setSendTimeout(Poco::Timespan(0, 50000));
    CTlsByteSink sink(*mAgent, mAgentSocket);
    // Far more than the socket pair holds while the host reads nothing.
    std::vector<std::string> parts;
    // Lengths run from 64 to at most 30063 bytes and come to about 4.4 MB in all.
    for (int i = 0; i < 300; ++i)
        parts.push_back(pattern(64 + (i * 977) % 30000, char('A' + i % 50)));
    std::string expected;
    for (const std::string& part : parts) expected += part;
    Poco::Net::SocketBufVec pieces = piecesOf(parts);

    const int first = sink.send(pieces);
    // The count must be a true part of the whole: with nothing or everything sent, the rest of the
    // test would have no cut to go on from.
    ASSERT_GT(first, 0);
    ASSERT_LT(static_cast<size_t>(first), expected.size());
    consume(pieces, static_cast<size_t>(first));
    // Nothing fits until the host reads: no byte at all is a time-out, as on a socket.
    EXPECT_THROW(sink.send(pieces), Poco::TimeoutException);

    std::string received;
    // Reading starts only after the time-out check above, which needs the buffers full. `received`
    // belongs to this thread until the join.
    std::thread host([&] { received = receiveAtHost(expected.size()); });
    size_t sent = static_cast<size_t>(first);
    while (sent < expected.size()) {
        int count = 0;
        try {
            count = sink.send(pieces);
        } catch (const Poco::TimeoutException&) {
            // A time-out means no byte was taken, so the same pieces are offered again unchanged.
            continue;
        }
        ASSERT_GT(count, 0);
        consume(pieces, static_cast<size_t>(count));
        sent += static_cast<size_t>(count);
    }
    host.join();
    EXPECT_EQ(received.size(), expected.size());
    // Compared as a bool, so a mismatch does not print both strings of several megabytes.
    EXPECT_TRUE(received == expected);
}

TEST_F(TlsByteLayerTest, TheSourceReportsTimeOutsAndTheEndOfTheSession) {
    // The host has sent nothing yet, so the first receive runs into these 20 ms.
    mAgentSocket.setReceiveTimeout(Poco::Timespan(0, 20000));
    CTlsByteSource source(*mAgent, mAgentSocket);
    unsigned char buffer[16];
    EXPECT_EQ(source.receive(buffer, sizeof buffer).outcome, CByteSource::Outcome::kTimeout);
    ASSERT_EQ(mHost->send("abc", 3, 1000), 3);
    const CByteSource::Result bytes = source.receive(buffer, sizeof buffer);
    EXPECT_EQ(bytes.outcome, CByteSource::Outcome::kBytes);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(bytes.count)),
              "abc");
    // The session is closed while its socket can still send; after shutdownSend nothing more could
    // go out.
    mHost->close();
    mHostSocket.shutdownSend();
    EXPECT_EQ(source.receive(buffer, sizeof buffer).outcome, CByteSource::Outcome::kClosed);
}

}  // namespace
}  // namespace Communicator
}  // namespace TargetAgent
