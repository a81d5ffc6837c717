#ifndef TARGET_AGENT_COMMUNICATOR_C_SOCKET_BYTE_SOURCE_H
#define TARGET_AGENT_COMMUNICATOR_C_SOCKET_BYTE_SOURCE_H

#include <Poco/Net/StreamSocket.h>

#include "CByteSource.h"

namespace TargetAgent {
namespace Communicator {

// The host connection's socket as the frame reader's byte source. The socket's receive
// time-out becomes a kTimeout result; exceptions are logged here and reported as results,
// except those outside the Poco family, after which the same receive is tried again.
class CSocketByteSource : public CByteSource {
public:
    // The socket is not owned.
    explicit CSocketByteSource(Poco::Net::StreamSocket& socket);

    Result receive(unsigned char* buffer, int count) override;

private:
    Poco::Net::StreamSocket& mSocket;
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
