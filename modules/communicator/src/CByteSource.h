#ifndef TARGET_AGENT_COMMUNICATOR_C_BYTE_SOURCE_H
#define TARGET_AGENT_COMMUNICATOR_C_BYTE_SOURCE_H

namespace TargetAgent {
namespace Communicator {

// Where the frame reader takes the bytes of the host connection from: the socket in the agent,
// memory in tests and fuzzing.
class CByteSource {
public:
    enum class Outcome {
        kBytes,      // `count` bytes, at least one, arrived
        kClosed,     // the peer has closed the connection
        kReset,      // the connection was reset (already logged by the source)
        kTimeout,    // nothing arrived within the receive time-out
        kFailed,     // the receive failed in another way (already logged by the source)
        kReadError,  // the receive returned the negative `count`
    };

    struct Result {
        Outcome outcome;
        int count;
    };

    virtual ~CByteSource() = default;

    // Receives at most `count` (at least 1) bytes into `buffer`.
    virtual Result receive(unsigned char* buffer, int count) = 0;
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
