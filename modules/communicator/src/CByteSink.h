#ifndef TARGET_AGENT_COMMUNICATOR_C_BYTE_SINK_H
#define TARGET_AGENT_COMMUNICATOR_C_BYTE_SINK_H

#include <Poco/Net/Socket.h>

namespace TargetAgent {
namespace Communicator {

// Where the batch writer puts the frames: the socket in the agent, a fake in tests. Like a
// socket's send, a call writes some of the bytes and returns how many, returns a negative
// count on an error, or throws a Poco::Exception.
class CByteSink {
public:
    virtual ~CByteSink() = default;

    virtual int send(const Poco::Net::SocketBufVec& pieces) = 0;
    virtual int send(const unsigned char* data, int count) = 0;
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
