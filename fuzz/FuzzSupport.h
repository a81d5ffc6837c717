#ifndef TARGET_AGENT_FUZZ_FUZZ_SUPPORT_H
#define TARGET_AGENT_FUZZ_FUZZ_SUPPORT_H

#include <Poco/Net/StreamSocket.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace TargetAgent {
namespace Fuzzing {

// The timestamp every record created while fuzzing carries when it is stamped "now".
const unsigned long long kFuzzNow = 123456789;

// Gives the runtime a timestamp source answering kFuzzNow (once per process).
void installTimestampSource();

// Stops the run with a report when a harness check fails (libFuzzer saves the input).
[[noreturn]] void fail(const std::string& what);
inline void check(bool condition, const std::string& what) {
    if (!condition) fail(what);
}

// How an input is cut into pieces: its first byte seeds the piece sizes (0: all at once).
// Returns the rest of the input, the stream.
std::string splitStream(const uint8_t* data, size_t size, std::vector<size_t>& pieces);

// A connected pair of local stream sockets: the agent end as a Poco socket, the peer end as
// a file descriptor the harness writes to.
class SocketPair {
public:
    SocketPair();
    ~SocketPair();
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;

    Poco::Net::StreamSocket& agent() { return mAgent; }
    // Writes all bytes (blocking); false when the agent end is gone.
    bool write(const char* data, size_t size);
    // No more bytes from the peer: the agent end reads the end of the stream.
    void closeWrite();

private:
    Poco::Net::StreamSocket mAgent;
    int mPeer;
};

}  // namespace Fuzzing
}  // namespace TargetAgent

#endif
