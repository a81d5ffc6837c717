/*
 * Holds the harnesses' common ground: a fixed clock, a check failure that aborts the process, and
 * a local socket pair. An input's first byte and its length alone decide how it is cut, so a saved
 * input replays with the same pieces.
 */
#include "FuzzSupport.h"

#include <Poco/Net/StreamSocketImpl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "ScopedTimestampSource.h"

namespace TargetAgent {
namespace Fuzzing {

void installTimestampSource() { static Testing::ScopedTimestampSource source(kFuzzNow); }

void fail(const std::string& what) {
    std::fprintf(stderr, "harness check failed: %s\n", what.c_str());
    std::abort();
}

std::string splitStream(const uint8_t* data, size_t size, std::vector<size_t>& pieces) {
    pieces.clear();
    if (size == 0) return std::string();
    const unsigned seed = data[0];
    std::string stream(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (seed == 0) {
        pieces.push_back(stream.size());
        return stream;
    }
    // Small pieces for small seeds; a linear congruential sequence varies them.
    unsigned state = seed;
    for (size_t covered = 0; covered < stream.size();) {
        state = state * 1103515245u + 12345u;
        // Sizes run from 1 to twice the seed: seed 3 gives 1 + 50515 % 6 = 2 first. The last piece
        // may reach past the stream's end, so whoever uses the pieces must clamp it.
        const size_t piece = 1 + (state >> 16) % (seed * 2);
        pieces.push_back(piece);
        covered += piece;
    }
    return stream;
}

SocketPair::SocketPair() : mPeer(-1) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw std::runtime_error("socketpair failed");
    // The Poco socket takes over fds[0] and closes it; only the peer end is left to the
    // destructor.
    mAgent = Poco::Net::StreamSocket(new Poco::Net::StreamSocketImpl(fds[0]));
    mPeer = fds[1];
}

SocketPair::~SocketPair() {
    if (mPeer >= 0) ::close(mPeer);
}

bool SocketPair::write(const char* data, size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a vanished agent end into an error return; SIGPIPE would otherwise
        // kill the process.
        const ssize_t written = ::send(mPeer, data, size, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

void SocketPair::closeWrite() { ::shutdown(mPeer, SHUT_WR); }

}  // namespace Fuzzing
}  // namespace TargetAgent
