/*
 * Hands batches and single buffers to the socket and returns its result unchanged; MSG_NOSIGNAL
 * holds for one call, so both overloads pass it.
 */
#include "CSocketByteSink.h"

#include <sys/socket.h>

namespace TargetAgent {
namespace Communicator {

CSocketByteSink::CSocketByteSink(Poco::Net::StreamSocket& socket) : mSocket(socket) {}

int CSocketByteSink::send(const Poco::Net::SocketBufVec& pieces) {
    return mSocket.sendBytes(pieces, MSG_NOSIGNAL);
}

int CSocketByteSink::send(const unsigned char* data, int count) {
    return mSocket.sendBytes(data, count, MSG_NOSIGNAL);
}

}  // namespace Communicator
}  // namespace TargetAgent
