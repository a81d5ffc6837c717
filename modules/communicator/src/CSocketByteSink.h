#ifndef TARGET_AGENT_COMMUNICATOR_C_SOCKET_BYTE_SINK_H
#define TARGET_AGENT_COMMUNICATOR_C_SOCKET_BYTE_SINK_H

#include <Poco/Net/StreamSocket.h>

#include "CByteSink.h"

namespace TargetAgent {
namespace Communicator {

// The host connection's socket as the batch writer's sink. A write to a connection the host
// has closed fails with an error instead of raising SIGPIPE.
class CSocketByteSink : public CByteSink {
public:
    // The socket is not owned.
    explicit CSocketByteSink(Poco::Net::StreamSocket& socket);

    int send(const Poco::Net::SocketBufVec& pieces) override;
    int send(const unsigned char* data, int count) override;

private:
    Poco::Net::StreamSocket& mSocket;
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
