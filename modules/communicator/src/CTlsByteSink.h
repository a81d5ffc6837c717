#ifndef TARGET_AGENT_COMMUNICATOR_C_TLS_BYTE_SINK_H
#define TARGET_AGENT_COMMUNICATOR_C_TLS_BYTE_SINK_H

#include <Poco/Net/StreamSocket.h>

#include <vector>

#include "CByteSink.h"
#include "CTlsSession.h"

namespace TargetAgent {
namespace Communicator {

// The TLS session of the host connection as the batch writer's sink. The pieces of a batch are
// gathered into full records (16 KiB) before they are encrypted, so small frames cost one
// record per 16 KiB, not one per frame. It waits as long as the socket's send time-out for
// room; a time-out before any byte went out throws Poco::TimeoutException, like the socket.
class CTlsByteSink : public CByteSink {
public:
    // Neither is owned.
    CTlsByteSink(Tls::CTlsSession& session, Poco::Net::StreamSocket& socket);

    int send(const Poco::Net::SocketBufVec& pieces) override;
    int send(const unsigned char* data, int count) override;

private:
    static constexpr size_t kRecordBytes = 16384;
    // One record's bytes: the next pieces copied together, or a part of one large piece.
    const unsigned char* nextRecord(const Poco::Net::SocketBufVec& pieces, size_t& piece,
                                    size_t& offset, size_t& length);
    int finish(int result, int written) const;

    Tls::CTlsSession& mSession;
    Poco::Net::StreamSocket& mSocket;
    std::vector<unsigned char> mRecord;
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
